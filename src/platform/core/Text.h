#pragma once
// ASCII case handling for switches, parameter names, file extensions and
// header names. Never locale-dependent: "I" must lower to "i" in every locale.
#include <string>
#include <string_view>

namespace vyr {

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace vyr
