/*
 * Talks to a server on loopback as raw bytes or as whole HTTP requests, and checks whether a port
 * answers. HttpRequest builds the text, ExchangeRaw connects, sends and reads until the peer
 * closes, and ParseHttpReply splits what came back. One deadline, fixed at the start of an
 * exchange, covers its network steps. Connected descriptors are in blocking mode, so the loops
 * here pair MSG_DONTWAIT with poll to keep to that deadline.
 */
#include "support/HttpTestClient.h"

#include "support/Deadline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace vyr::test {

namespace {

using TClock = std::chrono::steady_clock;

// False when the deadline passes first.
bool WaitFor(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // Computed afresh in each round, so a wait interrupted by a signal goes on with the
        // remaining time only.
        const int left = MillisecondsLeft(deadline);
        if (left <= 0)
            return false;
        const int ready = ::poll(&p, 1, left);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK changes.
bool SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Returns a connected descriptor that the caller must close, or -1. The source port stays 0, so
// the system picks one while `from` fixes the address the server sees.
int Connect(std::uint16_t port, const char* from, const char* to, TClock::time_point deadline) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // Both addresses must be numeric IPv4; they are checked before the socket exists, so this
    // return has nothing to close.
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 || ::inet_pton(AF_INET, to, &target.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    bool connected = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    // EINPROGRESS means that connect goes on in the background. Once the socket is writable the
    // attempt is over, and SO_ERROR says whether it succeeded.
    if (!connected && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    // Non-blocking mode was needed only to put a time limit on connect; callers get an ordinary
    // blocking descriptor.
    if (!connected || !SetBlocking(fd, true)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps a peer that stopped taking data apart from a deadline that passed, because ExchangeRaw
// still reads an answer in the first case.
enum class TSent { seAll, seClosed, seTimedOut };

TSent SendAll(int fd, std::string_view bytes, TClock::time_point deadline) {
    while (!bytes.empty()) {
        // The descriptor is blocking, so MSG_DONTWAIT is what keeps a full send buffer from
        // holding the call past the deadline. MSG_NOSIGNAL makes a closed peer an error instead of
        // a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return TSent::seClosed;
        if (!WaitFor(fd, POLLOUT, deadline))
            return TSent::seTimedOut;
    }
    return TSent::seAll;
}

// Bytes read before the deadline are kept and TimedOut is set beside them. A close and a reset
// both end the reading without that mark.
TReceived ReadUntil(int fd, TClock::time_point deadline) {
    TReceived received;
    char buffer[65536];
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) {
            received.TimedOut = true;
            return received;
        }
        // poll can report a socket ready and recv still find nothing; with MSG_DONTWAIT that leads
        // back to the timed wait instead of blocking.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            received.Bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return received; // closed, or reset
    }
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts keep bytes above 127 from reaching tolower as negative values, for which it is
        // undefined.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Serves both port waits; `answering` is the state to wait for. The port is tried before the clock
// is checked, so a zero timeout still gets one attempt, and an attempt may outlast the deadline by
// up to its own second.
bool WaitForPort(std::uint16_t port, bool answering, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        if (TcpPortAnswers(port) == answering)
            return true;
        if (TClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// ---- Ports -------------------------------------------------------------------

bool TcpPortAnswers(std::uint16_t port) {
    const int fd = ConnectLoopback(port, "127.0.0.1", "127.0.0.1", std::chrono::seconds(1));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool WaitForTcpPort(std::uint16_t port, std::chrono::milliseconds timeout) {
    return WaitForPort(port, true, timeout);
}

bool WaitForTcpPortClosed(std::uint16_t port, std::chrono::milliseconds timeout) {
    return WaitForPort(port, false, timeout);
}

// ---- Raw steps -------------------------------------------------------------------

int ConnectLoopback(std::uint16_t port, const char* from, const char* to, std::chrono::milliseconds timeout) {
    return Connect(port, from, to, TClock::now() + timeout);
}

// Leaves `fd` open: closing it stays with the caller.
TReceived ReadUntilClosed(int fd, std::chrono::milliseconds timeout) {
    return ReadUntil(fd, TClock::now() + timeout);
}

TReceived ExchangeRaw(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout,
                      const char* from, const char* to) {
    const auto deadline = TClock::now() + timeout;
    const int fd = Connect(port, from, to, deadline);
    if (fd < 0) {
        TReceived none;
        none.Connected = false;
        // Without a connection, time used up means a timeout; time left over means that the
        // attempt itself failed, for example because it was refused.
        none.TimedOut = MillisecondsLeft(deadline) == 0;
        return none;
    }
    TReceived received;
    // After seClosed the answer is still read: a server may reject a request early, reply and
    // close before taking all of it. After a timeout no time is left to read.
    if (SendAll(fd, request, deadline) == TSent::seTimedOut)
        received.TimedOut = true;
    else
        received = ReadUntil(fd, deadline);
    ::close(fd);
    return received;
}

// ---- Whole requests ----------------------------------------------------------------

std::string THttpReply::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (EqualNoCase(key, name))
            return value;
    }
    return {};
}

// Needed beside Header, which returns an empty string both for a missing header and for one with
// an empty value.
bool THttpReply::HasHeader(std::string_view name) const {
    for (const auto& header : Headers) {
        if (EqualNoCase(header.first, name))
            return true;
    }
    return false;
}

// The reply copies what it keeps, so `raw` need not outlive it. For "HTTP/1.1 200 OK" the blanks
// are at 8 and 12, so Status is 200 and Reason "OK".
std::optional<THttpReply> ParseHttpReply(std::string_view raw) {
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string_view::npos || raw.substr(0, 5) != "HTTP/")
        return std::nullopt;
    THttpReply reply;
    std::size_t lineEnd = raw.find("\r\n");
    const std::string statusLine(raw.substr(0, lineEnd));
    const std::size_t firstBlank = statusLine.find(' ');
    if (firstBlank == std::string::npos)
        return std::nullopt;
    reply.Status = std::atoi(statusLine.c_str() + firstBlank + 1);
    const std::size_t secondBlank = statusLine.find(' ', firstBlank + 1);
    if (secondBlank != std::string::npos)
        reply.Reason = statusLine.substr(secondBlank + 1);
    std::size_t pos = lineEnd + 2;
    // headEnd is where the last header line ends, so after that line pos is headEnd + 2 and the
    // loop stops; a head without headers starts at that position.
    while (pos < headEnd) {
        lineEnd = raw.find("\r\n", pos);
        const std::string_view line = raw.substr(pos, lineEnd - pos);
        const std::size_t colon = line.find(':');
        // A line without a colon is passed over instead of failing the whole reply.
        if (colon != std::string_view::npos) {
            std::size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ')
                ++valueStart;
            reply.Headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
        }
        pos = lineEnd + 2;
    }
    // No transfer coding is undone: a chunked body still contains its chunk sizes.
    reply.Body = raw.substr(headEnd + 4);
    return reply;
}

std::optional<THttpReply> HttpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                                      std::string_view body, std::chrono::milliseconds timeout,
                                      const char* from) {
    std::string request;
    request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "Connection: close\r\n";
    // A POST or PUT without a body sends "Content-Length: 0"; other methods send the header only
    // with a body.
    if (!body.empty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request.append(body);
    const TReceived received = ExchangeRaw(port, request, timeout, from);
    // Stricter than ExchangeRaw: bytes that arrived before a timeout are dropped, since the answer
    // may be incomplete.
    if (!received.Connected || received.TimedOut)
        return std::nullopt;
    return ParseHttpReply(received.Bytes);
}

} // namespace vyr::test
