/*
 * Inflates a gzip member in 16 KiB pieces and accepts the result only when the stream has ended
 * and its input is used up.
 */
#include "support/Gunzip.h"

#include <zlib.h>

#include <stdexcept>

namespace vyr::test {

std::string Gunzip(std::string_view Gzipped) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) // gzip only
        throw std::runtime_error("inflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Gzipped.data()));
    stream.avail_in = static_cast<uInt>(Gzipped.size());
    std::string out;
    int result = Z_OK;
    while (result == Z_OK) {
        char piece[16384];
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the space inflate left unused: with 16000 left of 16384, only 384 bytes are
        // appended.
        out.append(piece, sizeof piece - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break; // cut short
    }
    // Z_STREAM_END also means that zlib found the trailer's checksum and length right.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole)
        throw std::runtime_error("not one whole gzip member");
    return out;
}

} // namespace vyr::test
