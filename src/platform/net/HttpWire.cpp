/*
 * Turns parsed Beast requests into the plain structs handlers work on, and handler answers into
 * wire form, keeping no state between calls. Whole and streamed answers share one head builder,
 * which cleans header text, bounds status and version and announces the close. A whole answer then
 * gets its length and body, while a streamed one has its head rendered to text and its pieces
 * framed one by one.
 */
#include "platform/net/HttpWire.h"

#include "platform/core/Text.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <utility>

namespace vyr::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header names are tokens; anything else is dropped so a name can never end
// the header line or start a new one.
std::string SanitizeHeaderName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (IsTokenChar(static_cast<unsigned char>(c)))
            out.push_back(c);
    }
    // Bad bytes are removed, not replaced: "X Bad:" becomes "XBad". A name without a single token
    // character comes back empty, and BuildWireHead then skips that header.
    return out;
}

bool IsFormPost(const TWireRequest& req) {
    if (req.method() != http::verb::post)
        return false;
    const std::string_view type = req[http::field::content_type];
    // Parameters don't count: "application/x-www-form-urlencoded; charset=UTF-8" still matches.
    // Without a semicolon, find gives npos and substr keeps the whole value.
    const std::string_view mediaType = type.substr(0, type.find(';'));
    std::string_view trimmed = mediaType;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
    return EqualsNoCase(trimmed, "application/x-www-form-urlencoded");
}

// Status line and headers; the body's framing is the caller's.
TWireResponse BuildWireHead(const THttpResponse& response, unsigned version) {
    TWireResponse wire;
    wire.version(version == 10 ? 10 : 11);
    // Beast's result() throws for codes above 999, and a negative status would turn into a huge
    // unsigned number, so both go out as 500.
    const int status = (response.Status >= 100 && response.Status <= 999) ? response.Status : 500;
    wire.result(static_cast<unsigned>(status));
    const std::string reason = SanitizeHeaderText(response.Reason);
    if (!reason.empty())
        wire.reason(reason);
    std::string contentType = SanitizeHeaderText(response.ContentType);
    // The default type depends on the body, so the head must be built while the body is still in
    // the response.
    if (contentType.empty() && !response.Body.empty())
        contentType = "text/html";
    if (!contentType.empty())
        wire.set(http::field::content_type, contentType);
    // insert, unlike set, keeps repeated names, so several Set-Cookie headers all go out.
    for (const auto& [name, value] : response.ExtraHeaders) {
        const std::string cleanName = SanitizeHeaderName(name);
        if (!cleanName.empty())
            wire.insert(cleanName, SanitizeHeaderText(value));
    }
    // Clients learn the server's clock from it (the dashboard tells the age
    // of the values by it, not by the browser's clock).
    if (wire.find(http::field::date) == wire.end())
        wire.set(http::field::date, HttpDate(std::chrono::system_clock::now()));
    // For HTTP/1.1 this writes "Connection: close"; for HTTP/1.0 it only removes keep-alive, hence
    // the explicit header below.
    wire.keep_alive(false);
    if (wire.version() == 10)
        wire.set(http::field::connection, "close");
    return wire;
}

} // namespace

std::optional<THttpRequest> BuildRequest(const TWireRequest& req, const std::string& peer) {
    THttpRequest request;
    request.Method = std::string(req.method_string());
    request.Target = std::string(req.target());
    const std::size_t question = request.Target.find('?');
    request.Document = UrlDecode(std::string_view(request.Target).substr(0, question), false);
    // Form parameters go in before those of the query. For a POST to "/a?b=1" with body "c=2",
    // Document comes from "/a" and Params receives c, then b.
    if (IsFormPost(req) && !AppendParams(req.body(), request.Params))
        return std::nullopt;
    if (question != std::string::npos &&
        !AppendParams(std::string_view(request.Target).substr(question + 1), request.Params))
        return std::nullopt;
    for (const auto& field : req)
        request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.Body = req.body();
    request.PeerAddress = peer;
    return request;
}

bool AnswerForReadError(const beast::error_code& ec, THttpResponse& response) {
    if (ec == http::error::header_limit) {
        response.Status = 431;
        response.Reason = "Request Header Fields Too Large";
    } else if (ec == http::error::body_limit) {
        response.Status = 413;
        response.Reason = "Payload Too Large";
    } else if (ec == beast::error::timeout || ec == net::error::operation_aborted ||
               ec == http::error::end_of_stream || ec == net::error::eof ||
               ec == net::error::connection_reset) {
        return false; // nobody to answer, or the client was too slow
    } else {
        // Every error not listed above counts as a malformed request.
        response.Status = 400;
        response.Reason = "Bad Request";
    }
    return true;
}

TWireResponse BuildWireResponse(THttpResponse& response, bool headRequest, unsigned version) {
    TWireResponse wire = BuildWireHead(response, version);
    // These answers have no body, and a length would speak of the body they
    // stand for (304), or is not allowed at all.
    const unsigned status = wire.result_int();
    if (status == 304 || status == 204 || status < 200) {
        response.Body.clear();
        return wire;
    }
    // Set before the body is moved out, and for HEAD too, so the client learns the size a GET
    // would bring.
    wire.content_length(response.Body.size());
    if (!headRequest)
        wire.body() = std::move(response.Body);
    return wire;
}

std::string StreamedHead(const THttpResponse& response, unsigned version) {
    TWireResponse wire = BuildWireHead(response, version);
    if (wire.version() == 11)
        wire.chunked(true);
    std::ostringstream head;
    // Printing only the header part gives the status line, the fields and the closing blank line,
    // so body pieces can follow directly.
    head << wire.base();
    return head.str();
}

void AppendChunk(std::string& out, std::string_view piece, bool chunked) {
    if (piece.empty())
        return;
    if (!chunked) {
        out.append(piece);
        return;
    }
    // The size line is hexadecimal: 26 bytes give "1a". Sixteen digits, CRLF and the terminating
    // null need 19 characters at most.
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out.append(size);
    out.append(piece);
    out.append("\r\n");
}

} // namespace vyr::detail
