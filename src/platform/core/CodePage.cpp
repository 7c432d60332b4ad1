/*
 * Converts text between Windows-1252, UTF-16 and the UTF-8 used in memory, and finds out which
 * encoding a file's bytes have. DecodeUtf8At holds the rules for well-formed UTF-8, and
 * validation, length queries and the conversion to Windows-1252 go through it, so they agree on
 * what is malformed. Decoding does not fail: bytes or characters without a counterpart become a
 * replacement character or '?'. DecodeTextFileBytes tries the encodings from the most to the least
 * recognizable and ends with Windows-1252, which accepts any bytes.
 */
#include "platform/core/CodePage.h"

#include <array>
#include <cstdint>

namespace vyr {

namespace {

// Code points of the bytes 0x80..0x9F. The five bytes that Windows-1252 leaves
// undefined keep their own value (C1 controls) so that they survive a round trip.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Stands in for broken UTF-16 input. It has no Windows-1252 byte, so it turns into '?' if the text
// is later written in that code page.
constexpr char32_t kReplacement = 0xFFFD;

// Writes the shortest form for the code point and checks nothing, so callers must keep surrogates
// and values above 0x10FFFF away. For example, U+20AC takes the three-byte branch and becomes E2
// 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one well-formed UTF-8 sequence at `pos`. Returns its length, or 0
// when the bytes there are not a well-formed sequence.
std::size_t DecodeUtf8At(std::string_view s, std::size_t pos, char32_t& cp) {
    // The cast is needed because a plain char may be signed, and the mask tests and shifts below
    // expect 0 to 255.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    std::size_t len;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // Each branch keeps the payload bits of the lead byte and notes the smallest code point
        // that needs this length, for the overlong check at the end.
        len = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to len bytes without looking at the end of the
    // text.
    if (pos + len > s.size())
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Rejects what the bit patterns alone let through: C0 80 gives 0, which is below the minimum
    // 0x80 for two bytes; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000. cp has
    // been changed by then, so callers must go by the returned length.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Returns an int so that -1, no such byte, stays distinct from 0xFF. U+0152 is found at index 12
// of the table and gives 0x8C.
int Cp1252ByteOf(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == cp)
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t u = 0; u < units; ++u) {
        const char16_t c = unit(u * 2);
        // A high surrogate needs a low one after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, and the extra ++u skips the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && u + 1 < units) {
            const char16_t low = unit((u + 1) * 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00));
                ++u;
                continue;
            }
        }
        // A surrogate without its partner becomes one replacement character. The unit after it has
        // not been consumed and is decoded on its own.
        AppendUtf8(out, (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : static_cast<char32_t>(c));
    }
    // A cut-off last byte leaves a visible mark in the text and is not dropped silently.
    if (bytes.size() % 2 != 0)
        AppendUtf8(out, kReplacement);
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr shortens the length at the end of the text, so a text shorter than the prefix simply
    // compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

bool IsAscii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Exact for ASCII; other bytes grow to two or three, and the string then reallocates.
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else if (b < 0xA0)
            AppendUtf8(out, kHighControls[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8At(text, pos, cp);
        if (len == 0) {
            out += '?';
            ++pos;
            continue;
        }
        const int b = Cp1252ByteOf(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
        pos += len;
    }
    return out;
}

std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t pos) {
    char32_t cp = 0;
    // The range check belongs here because DecodeUtf8At reads the byte at pos without checking.
    return pos < bytes.size() ? DecodeUtf8At(bytes, pos, cp) : 0;
}

// Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8At(bytes, pos, cp);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

const char* TextEncodingName(TTextEncoding encoding) {
    switch (encoding) {
    case TTextEncoding::teAscii:
        return "ASCII";
    case TTextEncoding::teUtf8:
        return "UTF-8";
    case TTextEncoding::teUtf8Bom:
        return "UTF-8 with byte order mark";
    case TTextEncoding::teUtf16Le:
        return "UTF-16 LE";
    case TTextEncoding::teUtf16Be:
        return "UTF-16 BE";
    case TTextEncoding::teCp1252:
        return "Windows-1252";
    }
    // Reached for a value outside the enumeration. Without a default label, compilers can warn
    // when a new encoding is not handled above.
    return "?";
}

std::string DecodeTextFileBytes(std::string_view bytes) {
    TTextEncoding taken = TTextEncoding::teAscii;
    return DecodeTextFileBytes(bytes, taken);
}

std::string DecodeTextFileBytes(std::string_view bytes, TTextEncoding& Taken) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
    constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
    // Marks are checked before the plain UTF-8 test, because a file that starts with EF BB BF is
    // valid UTF-8 too and would otherwise keep the mark in its text.
    if (StartsWith(bytes, kUtf8Bom)) {
        const std::string_view rest = bytes.substr(kUtf8Bom.size());
        if (IsValidUtf8(rest)) {
            Taken = TTextEncoding::teUtf8Bom;
            return std::string(rest);
        }
        // The mark did not hold its promise, so the whole input is read as Windows-1252, with the
        // three mark bytes kept as characters.
        Taken = TTextEncoding::teCp1252;
        return Cp1252ToUtf8(bytes);
    }
    if (StartsWith(bytes, kUtf16LeBom)) {
        Taken = TTextEncoding::teUtf16Le;
        return Utf16ToUtf8(bytes.substr(2), false);
    }
    if (StartsWith(bytes, kUtf16BeBom)) {
        Taken = TTextEncoding::teUtf16Be;
        return Utf16ToUtf8(bytes.substr(2), true);
    }
    // Tried before Windows-1252, since that fallback never refuses anything. The bytes "caf" E9
    // fail here, because E9 announces two more bytes, and are then read as "café". Empty input
    // passes and is reported as ASCII.
    if (IsValidUtf8(bytes)) {
        Taken = IsAscii(bytes) ? TTextEncoding::teAscii : TTextEncoding::teUtf8;
        return std::string(bytes);
    }
    Taken = TTextEncoding::teCp1252;
    return Cp1252ToUtf8(bytes);
}

} // namespace vyr
