/*
 * Probes loopback ports and sends minimal HTTP/1.1 requests over a non-blocking socket. A request
 * connects, sends, receives until the peer closes and then parses, with one deadline shared by the
 * network steps. The port waits repeat short connection attempts until the wanted state shows or
 * the time runs out.
 */
#include "support/HttpProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <thread>

namespace vyr::test {

namespace {

using TClock = std::chrono::steady_clock;

// Cut down to whole milliseconds and never negative: 0.9 ms left gives 0, which WaitFor takes as
// expired. A negative timeout would make poll wait without limit.
int MillisecondsLeft(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Owns one descriptor and closes it on destruction; copying is deleted because two owners would
// close it twice. If socket() failed, FFd is negative and Connect returns false, so Connect must
// succeed before the other calls.
class TSocket {
  public:
    TSocket() : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~TSocket() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    bool Connect(std::uint16_t port, TClock::time_point deadline) {
        if (FFd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return true;
        // A non-blocking connect normally reports EINPROGRESS and goes on in the background; other
        // errors are final.
        if (errno != EINPROGRESS)
            return false;
        if (!WaitFor(POLLOUT, deadline))
            return false;
        // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the errno, such as ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    bool SendAll(std::string_view bytes, TClock::time_point deadline) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would
            // end the test process.
            const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                // send may take only part: if 4 of 10 bytes went out, the next round sends the
                // other 6.
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (!WaitFor(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // Everything until the peer closes; false when the time runs out first.
    bool ReceiveAll(std::string& received, TClock::time_point deadline) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0)
                return true;
            // A reset after some bytes counts as the end of the answer; a reset before the first
            // byte is a failure.
            if (errno == ECONNRESET)
                return !received.empty();
            if (errno != EAGAIN && errno != EINTR)
                return false;
            if (!WaitFor(POLLIN, deadline))
                return false;
        }
    }

  private:
    // False when no time is left, when poll times out and when poll fails. True can also mean an
    // error or hang-up on the socket, which the caller learns from its next system call.
    bool WaitFor(short events, TClock::time_point deadline) {
        pollfd p{FFd, events, 0};
        const int left = MillisecondsLeft(deadline);
        return left > 0 && ::poll(&p, 1, left) > 0;
    }

    int FFd;
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, so bytes above 127 go through unsigned char
        // first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Splits at the first empty line into head and body. "HTTP/1.1 404 Not Found" has blanks at 8 and
// 12, giving Status 404 and Reason "Not Found"; without a second blank the reason stays empty.
std::optional<THttpReply> ParseReply(const std::string& raw) {
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        return std::nullopt;
    THttpReply reply;
    std::size_t lineEnd = raw.find("\r\n");
    const std::string statusLine = raw.substr(0, lineEnd);
    const std::size_t firstBlank = statusLine.find(' ');
    if (firstBlank == std::string::npos)
        return std::nullopt;
    reply.Status = std::atoi(statusLine.c_str() + firstBlank + 1);
    const std::size_t secondBlank = statusLine.find(' ', firstBlank + 1);
    if (secondBlank != std::string::npos)
        reply.Reason = statusLine.substr(secondBlank + 1);
    std::size_t pos = lineEnd + 2;
    // The last header line ends at headEnd itself, so pos then becomes headEnd + 2 and the loop
    // stops. With no headers pos starts there and the loop is skipped.
    while (pos < headEnd) {
        lineEnd = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, lineEnd - pos);
        const std::size_t colon = line.find(':');
        // Lines without a colon are dropped. Blanks before the value are skipped, those after it
        // are kept.
        if (colon != std::string::npos) {
            std::size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ')
                ++valueStart;
            reply.Headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
        }
        pos = lineEnd + 2;
    }
    // The body is taken as received: Content-Length is not compared and a chunked body keeps its
    // chunk framing.
    reply.Body = raw.substr(headEnd + 4);
    return reply;
}

} // namespace

std::string THttpReply::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (EqualNoCase(key, name))
            return value;
    }
    return {};
}

// Tells a header with an empty value from a missing one; Header returns an empty string for both.
bool THttpReply::HasHeader(std::string_view name) const {
    for (const auto& header : Headers) {
        if (EqualNoCase(header.first, name))
            return true;
    }
    return false;
}

bool TcpPortAnswers(std::uint16_t port) {
    TSocket socket;
    return socket.Connect(port, TClock::now() + std::chrono::seconds(1));
}

bool WaitForTcpPort(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    // The port is tried before the clock is checked, so even a zero timeout gets one attempt. An
    // attempt has its own limit of one second and may run past the deadline.
    for (;;) {
        if (TcpPortAnswers(port))
            return true;
        if (TClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool WaitForTcpPortClosed(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        // A connection attempt that fails for another reason, such as its one-second limit, counts
        // as closed too.
        if (!TcpPortAnswers(port))
            return true;
        if (TClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<THttpReply> HttpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                                      std::string_view body, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    TSocket socket;
    if (!socket.Connect(port, deadline))
        return std::nullopt;
    std::string request;
    request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "Connection: close\r\n";
    // An empty POST or PUT still announces a length of 0, so the server knows that no body
    // follows.
    if (!body.empty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request.append(body);
    std::string raw;
    // An answer cut off by the deadline is discarded, even when its head had already arrived.
    if (!socket.SendAll(request, deadline) || !socket.ReceiveAll(raw, deadline))
        return std::nullopt;
    return ParseReply(raw);
}

} // namespace vyr::test
