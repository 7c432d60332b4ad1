#pragma once
// The tests' HTTP client, over IPv4 loopback: one request per connection,
// its answer read until the server closes the connection (the servers under
// test answer "Connection: close"). Whole requests with the answer taken
// apart (HttpRequest); the raw steps for tests of the server itself
// (connect from a chosen address, send bytes as they are, read to the
// close); and probes whether a port is answering.
//
// Time-outs, one rule for every call: a call has one deadline for all it
// does (connecting, sending, reading until the server closes). Running into
// it is never taken for the end of an answer, and nothing here throws for
// it: a raw read returns the bytes that arrived with TimedOut set, a whole
// request returns std::nullopt (as it does for a connection that is refused
// and for an answer that is no HTTP). A reset from the server ends an answer
// as a close does.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr::test {

// The deadline of a call that is given none.
inline constexpr std::chrono::milliseconds cHttpTestTimeout{5000};

// ---- Ports -------------------------------------------------------------------

// True when a TCP connection to 127.0.0.1:port is accepted within a second.
bool TcpPortAnswers(std::uint16_t port);
// Polls until the port answers (true) or `timeout` passes (false).
bool WaitForTcpPort(std::uint16_t port, std::chrono::milliseconds timeout);
// Polls until the port refuses connections (true) or `timeout` passes (false).
bool WaitForTcpPortClosed(std::uint16_t port, std::chrono::milliseconds timeout);

// ---- Raw steps -------------------------------------------------------------------

// A connection from `from` to `to`:port, both IPv4 loopback addresses (any
// 127.x.y.z serves as a client's address on Linux); -1 when it is refused or
// not made within `timeout`. The descriptor blocks (for the caller's own
// sends and reads) and is the caller's to close.
int ConnectLoopback(std::uint16_t port, const char* from = "127.0.0.1", const char* to = "127.0.0.1",
                    std::chrono::milliseconds timeout = cHttpTestTimeout);

// What a connection brought.
struct TReceived {
    bool Connected = true; // false: refused or not made in time, and nothing was sent
    bool TimedOut = false; // the deadline passed before the server closed the connection
    std::string Bytes;     // as they arrived, up to the close or the deadline
};

// Reads `fd` until the server closes (or resets) the connection, for at most
// `timeout`.
TReceived ReadUntilClosed(int fd, std::chrono::milliseconds timeout);

// Connects from `from` to `to`:port, sends `request` exactly as given (an
// empty one sends nothing) and reads until the server closes. A server that
// closes while the request is still being sent may have answered already:
// what it sent is read all the same.
TReceived ExchangeRaw(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds timeout = cHttpTestTimeout, const char* from = "127.0.0.1",
                      const char* to = "127.0.0.1");

// ---- Whole requests ----------------------------------------------------------------

struct THttpReply {
    int Status = 0;
    std::string Reason;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // Value of the first header with this name (any case); empty when missing.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// The answer in `raw` (status line, headers, and the rest as the body, not
// decoded); std::nullopt when it is no HTTP answer with a complete head.
std::optional<THttpReply> ParseHttpReply(std::string_view raw);

// One request from `from` to 127.0.0.1:port with Host and "Connection:
// close", and Content-Length when there is a body (always for POST and
// PUT); HEAD answers are read the same way (the server sends no body).
// std::nullopt when the connection fails, the time runs out or the answer is
// not HTTP.
std::optional<THttpReply> HttpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                                      std::string_view body = {},
                                      std::chrono::milliseconds timeout = cHttpTestTimeout,
                                      const char* from = "127.0.0.1");

inline std::optional<THttpReply> HttpGet(std::uint16_t port, std::string_view target = "/") {
    return HttpRequest(port, "GET", target);
}

} // namespace vyr::test
