/*
 * Opens a TCP connection, writes one request with no body, collects bytes until the peer closes
 * and splits them into a TRawResponse. RawRequest drives the sequence: it owns the socket, hands
 * it to ReadAll and closes it before ParseRawResponse sees the text. The end of the answer is the
 * end of the connection, which is why the request carries "Connection: close"; Content-Length is
 * not consulted. Failures of the socket calls, the deadline or an incomplete head surface as
 * std::runtime_error.
 */
#pragma once
// A bare HTTP/1.1 client for tests: sends one request over loopback and
// returns the status line, headers and body exactly as they arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vyrtest {

// Headers is a vector, not a map, so order, spelling and repeated names stay visible to a test.
struct TRawResponse {
    int Status = 0;
    std::string Reason;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // First header of that name (any case); empty when missing.
    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : Headers) {
            // Sizes are compared first because this form of std::equal reads as many characters
            // from name as key has.
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    // std::tolower is undefined for negative values, hence the cast of a possibly
                    // signed char.
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return value;
        }
        return {};
    }
};

inline std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
    std::string data;
    // One deadline covers the whole answer, so a server that trickles bytes cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("HTTP answer did not end in time");
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time decides
        // whether to throw.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

inline TRawResponse ParseRawResponse(const std::string& data) {
    TRawResponse response;
    const std::size_t headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        throw std::runtime_error("No complete HTTP head in: " + data);
    std::size_t lineEnd = data.find("\r\n");
    const std::string statusLine = data.substr(0, lineEnd);
    const std::size_t firstBlank = statusLine.find(' ');
    const std::size_t secondBlank = statusLine.find(' ', firstBlank + 1);
    // For "HTTP/1.1 200 OK" the blanks are at 8 and 12, so three characters from 9 give 200.
    // Without a second blank the length becomes huge and substr stops at the end of the line.
    response.Status = std::stoi(statusLine.substr(firstBlank + 1, secondBlank - firstBlank - 1));
    response.Reason = secondBlank == std::string::npos ? std::string() : statusLine.substr(secondBlank + 1);
    std::size_t pos = lineEnd + 2;
    // The last header's line end is headEnd itself, so pos then lands at headEnd + 2 and the loop
    // ends; a head without headers never enters it.
    while (pos < headEnd) {
        lineEnd = data.find("\r\n", pos);
        const std::string line = data.substr(pos, lineEnd - pos);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        // A value of nothing but blanks gives npos here, and erase then empties it.
        value.erase(0, value.find_first_not_of(' '));
        response.Headers.emplace_back(line.substr(0, colon), value);
        pos = lineEnd + 2;
    }
    // Nothing is decoded: chunk sizes of a chunked answer would still be in Body.
    response.Body = data.substr(headEnd + 4);
    return response;
}

// Sends `method target` to 127.0.0.1:port and reads the answer to its end.
// `from` is the client's address (any 127.x.y.z works on Linux loopback).
inline TRawResponse RawRequest(std::uint16_t port, const std::string& target,
                               const std::string& method = "GET",
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000),
                               const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // The source port stays 0, so the kernel picks a free one; binding before connect is what
    // makes the server see `from` as the peer.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot bind the client to ") + from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server already closed into an error here instead of a
    // SIGPIPE that would end the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        throw std::runtime_error("send failed");
    }
    std::string data;
    try {
        data = ReadAll(fd, timeout);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return ParseRawResponse(data);
}

} // namespace vyrtest
