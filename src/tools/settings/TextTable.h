#pragma once
// Columns for the terminal, aligned by what a terminal shows rather than by
// bytes: "ü" is two bytes of UTF-8 but one column.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// The columns `Text` takes on a terminal: one per character, none for a
// combining mark or a zero-width character, two for a wide (East Asian)
// one; a byte that is no UTF-8 counts one.
std::size_t DisplayWidth(std::string_view Text);

class TTextTable {
  public:
    // Control characters in a cell (a line break in a name) become blanks,
    // so that a row stays one line.
    void AddRow(std::vector<std::string> Cells);
    // Every cell padded to its column's widest (by display width), two
    // blanks between columns, no blanks at the end of a line; LF line ends.
    std::string Text() const;

  private:
    std::vector<std::vector<std::string>> FRows;
};

} // namespace vyr
