#pragma once
// One HTTP exchange as the code that answers it sees it: the request, the
// answer it fills in (whole, or streamed a piece at a time), and the helpers
// such code needs for dates, parameters and header text. Nothing here knows
// how the bytes travel; the server (HttpServer.h) does.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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

struct THttpResponse;

// Fills in the answer to a deferred request (THttpResponse::Defer), on a
// handler thread, with the request as the handler saw it.
using THttpDeferredWork = std::function<void(const THttpRequest& Request, THttpResponse& Response)>;

// Hands a deferred request back to the server, once, from any thread: the
// work runs on a handler thread (queued even when the handler queue is full,
// so the caller bounds how much such work there is) and its answer goes out.
// False when the request no longer waits (the server stops, or it was handed
// back before): the work is then destroyed unrun. When the last copy is
// destroyed without a call, the request is answered 503.
using THttpResume = std::function<bool(THttpDeferredWork Work)>;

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
    // Set by a handler whose answer must wait its turn (for a place to render
    // a graph, say), instead of waiting on its thread: right after the handler
    // returns, the server calls Defer once, on that thread, with the request's
    // THttpResume, and keeps the request without a thread until that is
    // called. The rest of this answer is not used.
    std::function<void(THttpResume Resume)> Defer;

    void AddHeader(std::string name, std::string value) {
        ExtraHeaders.emplace_back(std::move(name), std::move(value));
    }
};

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
// The moment of a date in that form (what If-Modified-Since carries);
// std::nullopt for anything else (the obsolete forms included).
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view Text);

// Removes CR, LF and every other control character (except TAB) from text
// that goes into a status line or a header.
std::string SanitizeHeaderText(std::string_view text);

} // namespace vyr
