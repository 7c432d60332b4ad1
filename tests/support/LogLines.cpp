/*
 * Cuts a captured log text into lines and counts or filters them by plain, case-sensitive
 * substring search.
 */
#include "support/LogLines.h"

#include <algorithm>
#include <sstream>

namespace vyr::test {

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no
// lines.
std::vector<std::string> LinesOf(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts lines, not occurrences: a line holding Fragment twice adds one.
int LinesWith(const std::string& Text, const std::string& Fragment) {
    const std::vector<std::string> lines = LinesOf(Text);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(Fragment) != std::string::npos;
    }));
}

std::vector<std::string> LinesWithNoneOf(const std::string& Text, const std::vector<std::string>& Fragments) {
    std::vector<std::string> rest;
    for (const std::string& line : LinesOf(Text))
        if (std::none_of(Fragments.begin(), Fragments.end(), [&](const std::string& fragment) {
                return line.find(fragment) != std::string::npos;
            }))
            rest.push_back(line);
    return rest;
}

} // namespace vyr::test
