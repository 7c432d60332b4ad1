#pragma once
// Loopback probes for tests: is a TCP port answering, and a tiny HTTP/1.1
// client that sends any method and reads the answer until the server closes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr::test {

// True when a TCP connection to 127.0.0.1:port is accepted now.
bool TcpPortAnswers(std::uint16_t port);
// Polls until the port answers (true) or `timeout` passes (false).
bool WaitForTcpPort(std::uint16_t port, std::chrono::milliseconds timeout);
// Polls until the port refuses connections (true) or `timeout` passes (false).
bool WaitForTcpPortClosed(std::uint16_t port, std::chrono::milliseconds timeout);

struct THttpReply {
    int Status = 0;
    std::string Reason;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // Value of the first header with this name (any case); empty when missing.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// One request to 127.0.0.1:port with "Connection: close"; the answer is read
// until the server closes (HEAD: no body is expected). std::nullopt when the
// connection fails, the time runs out or the answer is not HTTP.
std::optional<THttpReply> HttpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                                      std::string_view body = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

inline std::optional<THttpReply> HttpGet(std::uint16_t port, std::string_view target = "/") {
    return HttpRequest(port, "GET", target);
}

} // namespace vyr::test
