#pragma once
// A small HTTP/1.1 server: connections are served by an event loop on a few
// I/O threads, handlers run on a bounded pool of their own (or on the I/O
// threads, for handlers that never wait), one answer per connection
// ("Connection: close"). Caps on live connections overall and per client
// address, deadlines for the request head, its body and the answer, and size
// limits keep one client from locking out the others. The handler sees every
// method (GET, HEAD, POST and others); HEAD answers are sent without their
// body. An answer may also be streamed: its body is produced a piece at a
// time while it is sent (THttpResponse::BodyProducer).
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

// Appends the next piece of a streamed body to Chunk (empty on each call)
// and returns false when that was the last one. May throw: the answer is then
// cut (the head has gone out, so the status cannot change) and one line
// tells the cause.
using THttpBodyProducer = std::function<bool(std::string& Chunk)>;

struct THttpResponse {
    int Status = 200;
    std::string Reason;                                            // empty: the standard phrase of Status
    std::string ContentType;                                       // empty with a body: "text/html"
    std::string Body;                                              // bytes as they go out
    std::vector<std::pair<std::string, std::string>> ExtraHeaders; // e.g. Content-Disposition
    // When set, the answer is streamed: Body (when any) goes out first, then
    // the producer's pieces, with chunked transfer encoding (to an HTTP/1.0
    // client without it, the close ends the body). The producer runs on a
    // handler thread, one call at a time, the next only after the previous
    // piece has been written, so one piece per answer is in memory; it is
    // never called for a HEAD request, nor after the server began to stop.
    // Its pieces should stay small (tens of kilobytes): each must be taken
    // within WriteTimeout of the last progress.
    THttpBodyProducer BodyProducer;

    void AddHeader(std::string name, std::string value) {
        ExtraHeaders.emplace_back(std::move(name), std::move(value));
    }
};

using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// Connections over a cap are answered 503 and closed at once, without
// reading them; one log line names the address for each run of refusals. A
// client that misses a deadline is cut without an answer.
struct THttpServerOptions {
    std::string BindAddress;                      // a numeric IPv4 or IPv6 address; empty: every address
    std::size_t MaxConnections = 512;             // live connections of the server
    std::size_t MaxConnectionsPerAddress = 32;    // live connections from one client address
    std::chrono::milliseconds HeadTimeout{5000};  // from the connect to the end of the request head
    std::chrono::milliseconds BodyTimeout{10000}; // from the end of the head to the end of the body
    // For the whole answer; a streamed answer has it for every step of
    // progress instead (a client that reads slowly but steadily is served to
    // the end, one that stops reading is cut).
    std::chrono::milliseconds WriteTimeout{10000};
    std::size_t HeaderLimit = 8 * 1024;  // over it: 431
    std::size_t BodyLimit = 1024 * 1024; // over it: 413
    std::size_t IoThreads = 0;           // 0: one per core
    // Handlers run on this many threads of their own, and at most
    // HandlerQueue requests wait for one; past that a request is answered 503.
    // 0: handlers run on the I/O threads, which suits only handlers that
    // neither wait nor compute for long (a slow one delays other connections).
    std::size_t HandlerThreads = 4;
    std::size_t HandlerQueue = 64;
    // Streamed answers at once (each holds its producer's state); a handler
    // that answers with a producer past this is answered 503 instead.
    std::size_t MaxStreams = 8;
};

// Throws EConvertError ("<name> must be a numeric IPv4 or IPv6 address:
// "<text>"") when `text` is not one, i.e. not what BindAddress takes.
void CheckListenAddress(const std::string& text, std::string_view name);

// True when a server listening on `bindAddress` (as BindAddress takes it)
// answers clients that connect to 127.0.0.1.
bool AnswersOn127001(const std::string& bindAddress);

// Decodes %XX escapes (an invalid escape stays as it is); with plusAsBlank,
// "+" becomes a blank.
std::string UrlDecode(std::string_view text, bool plusAsBlank);

// Appends one "name=value" entry per "&"-separated piece of a query or form
// body ("+" -> blank, escapes decoded). Empty pieces are skipped. False (the
// rest left out) when `params` would hold more than MaxRequestParams.
bool AppendParams(std::string_view query, std::vector<std::string>& params);

// The time in the form of HTTP's Date header ("Sun, 06 Nov 1994 08:49:37
// GMT"), whatever the process locale.
std::string HttpDate(std::chrono::system_clock::time_point When);

// Removes CR, LF and every other control character (except TAB) from text
// that goes into a status line or a header.
std::string SanitizeHeaderText(std::string_view text);

class THttpServer {
  public:
    explicit THttpServer(THttpHandler handler, THttpServerOptions options = {});
    ~THttpServer(); // Stop()
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens on the options' BindAddress, or on every address (IPv6 and
    // IPv4; IPv4 only where there is no IPv6). Port 0 picks a free port.
    // Throws EOSError when the address or port cannot be bound.
    void Start(std::uint16_t port);

    // Stops listening, cuts connections that are still reading their request
    // and streamed answers (after the piece being produced), answers 503 to
    // requests still waiting for a handler thread, and waits until running
    // handlers have ended and their answers are written (or their write
    // deadline has passed). Idempotent; never called from a handler.
    void Stop();

    bool Active() const;
    std::uint16_t Port() const; // the bound port; 0 when not active
    std::size_t LiveConnections() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vyr
