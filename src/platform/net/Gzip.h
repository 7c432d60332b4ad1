#pragma once
// The gzip content coding of HTTP answers: whether a client takes it, and
// the coding itself. Text pictures (SVG) shrink to a quarter or less.
#include <string>
#include <string_view>

namespace vyr {

// True when an Accept-Encoding header value accepts gzip: "gzip" (or its
// old name "x-gzip") or "*" with a q-value above 0, unless gzip itself is
// listed with q=0.
bool AcceptsGzip(std::string_view AcceptEncoding);

// The bytes as a gzip member (RFC 1952). Throws EVyrError when zlib fails
// (out of memory).
std::string Gzip(std::string_view Bytes);

} // namespace vyr
