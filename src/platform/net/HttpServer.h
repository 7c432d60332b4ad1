#pragma once
// A small HTTP/1.1 server: one thread per connection, one answer per
// connection ("Connection: close"), a cap on live connections, deadlines and
// size limits. The handler sees every method (GET, HEAD, POST and others); HEAD
// answers are sent without their body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Parameters of one request (query and form fields together); a request with
// more is answered 400 without reaching the handler.
inline constexpr std::size_t MaxRequestParams = 256;

struct THttpRequest {
    std::string Method;              // as sent, e.g. "GET"
    std::string Target;              // raw request target, e.g. "/a%20b.html?x=1"
    std::string Document;            // percent-decoded path without the query
    std::vector<std::string> Params; // "name=value" entries: form fields first, then the query's
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::string PeerAddress;

    // Value of the first header with that name (any case); empty when missing.
    std::string Header(std::string_view name) const;
};

struct THttpResponse {
    int Status = 200;
    std::string Reason;                                            // empty: the standard phrase of Status
    std::string ContentType;                                       // empty with a body: "text/html"
    std::string Body;                                              // bytes as they go out
    std::vector<std::pair<std::string, std::string>> ExtraHeaders; // e.g. Content-Disposition

    void AddHeader(std::string name, std::string value) {
        ExtraHeaders.emplace_back(std::move(name), std::move(value));
    }
};

using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

struct THttpServerOptions {
    std::size_t MaxConnections = 64;               // over the cap: 503 and close
    std::chrono::milliseconds ReadTimeout{10000};  // for the whole request
    std::chrono::milliseconds WriteTimeout{10000}; // for the whole answer
    std::size_t HeaderLimit = 8 * 1024;            // over it: 431
    std::size_t BodyLimit = 1024 * 1024;           // over it: 413
};

// Decodes %XX escapes (an invalid escape stays as it is); with plusAsBlank,
// "+" becomes a blank.
std::string UrlDecode(std::string_view text, bool plusAsBlank);

// Appends one "name=value" entry per "&"-separated piece of a query or form
// body ("+" -> blank, escapes decoded). Empty pieces are skipped. False (the
// rest left out) when `params` would hold more than MaxRequestParams.
bool AppendParams(std::string_view query, std::vector<std::string>& params);

// Removes CR, LF and every other control character (except TAB) from text
// that goes into a status line or a header.
std::string SanitizeHeaderText(std::string_view text);

class THttpServer {
  public:
    explicit THttpServer(THttpHandler handler, THttpServerOptions options = {});
    ~THttpServer(); // Stop()
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens on every address (IPv6 and IPv4; IPv4 only where there is no
    // IPv6). Port 0 picks a free port. Throws EOSError when the port cannot be
    // bound.
    void Start(std::uint16_t port);

    // Stops listening, cuts connections that are still reading their request,
    // and waits until every connection thread has ended. Idempotent.
    void Stop();

    bool Active() const;
    std::uint16_t Port() const; // the bound port; 0 when not active
    std::size_t LiveConnections() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vyr
