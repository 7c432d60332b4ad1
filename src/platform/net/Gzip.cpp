/*
 * Decides from an Accept-Encoding value whether gzip may be used, and compresses a block of bytes
 * in one zlib pass. AcceptsGzip splits the value at commas and leaves each item's parameters to
 * QValue. Gzip is independent of that answer, so callers ask first, and it keeps no state between
 * calls.
 */
#include "platform/net/Gzip.h"

#include "platform/core/Errors.h"
#include "platform/core/Text.h"

#include <zlib.h>

#include <limits>
#include <optional>

namespace vyr {

namespace {

// The q-value of one list item's parameters ("q=0.5"); 1 without one, and
// nothing when it is no q-value at all (the item is then not understood).
std::optional<double> QValue(std::string_view params) {
    // Parameters with other names are skipped, and of several q-values the last one counts. The
    // digits are summed by hand: 0.5 is 0 plus 5 times 0.1, and a q of 0.000 comes out as exactly
    // 0, which the caller's test for more than 0 needs.
    double q = 1;
    while (!params.empty()) {
        const std::size_t semicolon = params.find(';');
        const std::string_view param = TrimSpaces(params.substr(0, semicolon));
        // The parameter is cut off before any continue, so every round shortens the rest and the
        // loop ends.
        params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
        const std::size_t equals = param.find('=');
        if (equals == std::string_view::npos || !EqualsNoCase(TrimSpaces(param.substr(0, equals)), "q"))
            continue;
        const std::string_view value = TrimSpaces(param.substr(equals + 1));
        // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
        if (value.empty() || value.size() > 5 || (value[0] != '0' && value[0] != '1') ||
            (value.size() > 1 && value[1] != '.'))
            return std::nullopt;
        q = value[0] - '0';
        double place = 0.1;
        for (std::size_t i = 2; i < value.size(); ++i, place /= 10) {
            if (value[i] < '0' || value[i] > '9')
                return std::nullopt;
            q += (value[i] - '0') * place;
        }
        // 1.000 passes, while 1.001 has the right form but exceeds 1 and is refused.
        if (q > 1)
            return std::nullopt;
    }
    return q;
}

} // namespace

bool AcceptsGzip(std::string_view AcceptEncoding) {
    // Left empty until an item names them, so that "not listed" differs from "listed with q=0".
    // With "gzip;q=0, *" named is false and star is true, and the answer is false; "*" alone gives
    // true, an empty value false.
    std::optional<bool> named, star;
    while (!AcceptEncoding.empty()) {
        const std::size_t comma = AcceptEncoding.find(',');
        const std::string_view item = AcceptEncoding.substr(0, comma);
        AcceptEncoding =
            comma == std::string_view::npos ? std::string_view() : AcceptEncoding.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string coding = ToLowerAscii(TrimSpaces(item.substr(0, semicolon)));
        const std::optional<double> q =
            QValue(semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1));
        if (!q)
            continue;
        if (coding == "gzip" || coding == "x-gzip")
            named = named.value_or(false) || *q > 0;
        else if (coding == "*")
            star = star.value_or(false) || *q > 0;
    }
    return named ? *named : star.value_or(false);
}

std::string Gzip(std::string_view Bytes) {
    // zlib counts the input in a uInt, so a longer size would be cut off in the cast below.
    if (Bytes.size() > std::numeric_limits<uInt>::max())
        throw EVyrError("gzip: " + std::to_string(Bytes.size()) + " bytes are more than one pass takes");
    // Zeroed allocator fields make zlib use its own default allocation.
    z_stream stream{};
    // 15 window bits + 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EVyrError("gzip: zlib could not start");
    // Asked after deflateInit2, so the bound includes the gzip wrapper. With that much room a
    // single deflate call with Z_FINISH can complete the stream, and no loop is needed.
    std::string out(deflateBound(&stream, static_cast<uLong>(Bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
    stream.avail_in = static_cast<uInt>(Bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd releases the stream, and the result is tested after it,
    // so a failed pass releases zlib's memory too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw EVyrError("gzip: zlib could not compress " + std::to_string(Bytes.size()) + " bytes");
    return out;
}

} // namespace vyr
