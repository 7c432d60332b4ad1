/*
 * Lays out rows of UTF-8 text in aligned columns. AddRow cleans and stores the cells; Text then
 * goes over the rows twice, first to find each column's widest cell and then to pad, measuring
 * both times with DisplayWidth.
 */
#include "tools/settings/TextTable.h"

#include "platform/core/CodePage.h"

#include <algorithm>

namespace vyr {

namespace {

// The code point of a well-formed sequence of `length` bytes at `pos`.
char32_t CodePointAt(std::string_view text, std::size_t pos, std::size_t length) {
    // Indexed by sequence length, 1 to 4; the mask strips the length bits of the lead byte. For
    // "ü" (C3 BC), C3 gives 3, and 3 shifted by six bits plus 3C gives U+00FC.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(text[pos]) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return cp;
}

bool IsZeroWidth(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF;
}

bool IsWide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

std::string OneLine(std::string cell) {
    for (char& c : cell) {
        // Bytes of multi-byte characters are 0x80 or above and stay intact; without the cast a
        // signed char would make them negative and blank them.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return cell;
}

} // namespace

std::size_t DisplayWidth(std::string_view Text) {
    std::size_t width = 0;
    std::size_t pos = 0;
    while (pos < Text.size()) {
        const std::size_t length = Utf8SequenceLength(Text, pos);
        if (length == 0) {
            // Stepping a single byte keeps the loop moving and lets it pick up at the next valid
            // sequence.
            ++width;
            ++pos;
            continue;
        }
        const char32_t cp = CodePointAt(Text, pos, length);
        width += IsZeroWidth(cp) ? 0 : IsWide(cp) ? 2 : 1;
        pos += length;
    }
    return width;
}

void TTextTable::AddRow(std::vector<std::string> Cells) {
    for (std::string& cell : Cells)
        cell = OneLine(std::move(cell));
    FRows.push_back(std::move(Cells));
}

std::string TTextTable::Text() const {
    std::vector<std::size_t> widths;
    for (const auto& row : FRows) {
        // Rows may differ in length, so the list only grows, and new columns start at 0.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string text;
    for (const auto& row : FRows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The width is the column's maximum, so the subtraction cannot wrap: a one-column cell
            // in a column of 5 gets 5 - 1 + 2 = 6 blanks.
            if (c + 1 < row.size())
                line.append(widths[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        // An empty last cell leaves padding behind. For a line of blanks only, npos + 1 wraps to 0
        // and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    return text;
}

} // namespace vyr
