/*
 * Opens a batch of connections that each stop in the middle of a request head, and counts how many
 * the server leaves waiting. The constructor first makes room for the descriptors, then connects
 * one by one; FFds owns the sockets until the destructor closes them. Counting polls without
 * reading, so an answer or a close stays visible and a connection once counted as gone is not
 * counted again.
 */
#include "support/SlowClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vyr::test {

namespace {

// Descriptors the process has open besides the ones asked for (the test
// framework, the server under test, its files).
constexpr rlim_t cHeadroom = 256;

bool RaiseOpenFileLimit(std::size_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // For 1000 connections this asks for 1256. The soft limit is raised, not lowered, and stays
    // raised afterwards.
    const rlim_t wanted = static_cast<rlim_t>(count) + cHeadroom;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            return false;
        limit.rlim_cur = wanted;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    return true;
}

} // namespace

// Not a mere query: the limit is raised on the way.
bool CanOpenMoreFiles(std::size_t count) {
    return RaiseOpenFileLimit(count);
}

TSlowClients::TSlowClients(std::uint16_t port, std::size_t count, const std::string& from) {
    if (!RaiseOpenFileLimit(count))
        throw std::runtime_error("the open-files limit does not allow " + std::to_string(count) + " more");
    // The port stays 0, so the system picks a free one for each bind.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + from);
    // The blank line that would end the head is left out, so the server has to wait for more.
    static const char kStart[] = "GET / HTTP/1.1\r\nHost: x\r\n";
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                throw std::runtime_error("socket failed after " + std::to_string(i) + " connections");
            // Stored before bind and connect, so the handler below closes this one too if they
            // fail.
            FFds.push_back(fd);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
                throw std::runtime_error("connection " + std::to_string(i) + " from " + from + " failed");
            (void)::send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the sockets are closed here.
        for (const int fd : FFds)
            ::close(fd);
        throw;
    }
}

TSlowClients::~TSlowClients() {
    for (const int fd : FFds)
        ::close(fd);
}

std::size_t TSlowClients::StillOpen() const {
    std::size_t open = 0;
    for (const int fd : FFds) {
        pollfd p{fd, POLLIN, 0};
        // A refused connection has its 503 or its end waiting to be read.
        if (::poll(&p, 1, 0) == 0)
            ++open;
    }
    return open;
}

std::size_t TSlowClients::HeldOnceSettled(std::size_t atMost) const {
    using namespace std::chrono_literals;
    std::size_t held = StillOpen();
    // 50 unchanged rounds of 10 ms make the half second, 1000 rounds the ten seconds. With atMost
    // 100 and a count stuck at 120, all rounds run and 120 is returned, so the caller sees the
    // excess.
    for (int i = 0, still = 0; i < 1000 && (still < 50 || held > atMost); ++i) {
        std::this_thread::sleep_for(10ms);
        const std::size_t open = StillOpen();
        still = open == held ? still + 1 : 0;
        held = open;
    }
    return held;
}

} // namespace vyr::test
