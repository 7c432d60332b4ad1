#pragma once
// Internal to vyr_net (include it from src/platform/net only): the step
// between Beast's messages and the ones handlers see, in both directions,
// and the framing of a streamed body.
#include "platform/net/HttpMessage.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vyr::detail {

using TWireRequest = boost::beast::http::request<boost::beast::http::string_body>;
using TWireResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The request as handlers see it; std::nullopt when it has more parameters
// than a handler is given.
std::optional<THttpRequest> BuildRequest(const TWireRequest& req, const std::string& peer);

// Status and reason of an answer to a request that could not be read; false
// when there is nobody to answer.
bool AnswerForReadError(const boost::beast::error_code& ec, THttpResponse& response);

// A whole answer as it goes out (with its length; without its body for a
// HEAD request). Takes the body out of `response`.
TWireResponse BuildWireResponse(THttpResponse& response, bool headRequest, unsigned version);

// The head of a streamed answer as it goes out: chunked for HTTP/1.1, for
// HTTP/1.0 (which knows no chunks) without a length, the close ends it.
std::string StreamedHead(const THttpResponse& response, unsigned version);

// Appends one piece of a streamed body as it goes out (nothing for an
// empty piece, which would end a chunked body).
void AppendChunk(std::string& out, std::string_view piece, bool chunked);

} // namespace vyr::detail
