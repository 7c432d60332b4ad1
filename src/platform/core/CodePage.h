#pragma once
// Conversion between the fixed 8-bit code page of our files (Windows-1252) and
// UTF-8, the encoding of all text held in memory.
#include <string>
#include <string_view>

namespace vyr {

// Every byte becomes its Windows-1252 character in UTF-8. The five codes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control characters of the same value, so that no byte is ever lost.
std::string Cp1252ToUtf8(std::string_view bytes);

// Every character becomes its Windows-1252 byte; a character that has none
// (and every byte of a malformed UTF-8 sequence) becomes '?'.
std::string Utf8ToCp1252(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at pos, 0 when the
// bytes there are none (same rules as IsValidUtf8).
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t pos);

// How a text file's bytes were read. Pure ASCII is told apart because it
// reads the same in every one of them.
enum class TTextEncoding { teAscii, teUtf8, teUtf8Bom, teUtf16Le, teUtf16Be, teCp1252 };

// "ASCII", "UTF-8", "UTF-8 with byte order mark", "UTF-16 LE", "UTF-16 BE", "Windows-1252".
const char* TextEncodingName(TTextEncoding encoding);

// The text of a file's bytes as UTF-8: a UTF-8 byte order mark is skipped and
// the rest kept when it is valid UTF-8; UTF-16 LE/BE with a byte order mark is
// decoded; anything else is read as Windows-1252. Taken: how it was read.
std::string DecodeTextFileBytes(std::string_view bytes);
std::string DecodeTextFileBytes(std::string_view bytes, TTextEncoding& Taken);

} // namespace vyr
