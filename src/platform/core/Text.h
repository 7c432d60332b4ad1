#pragma once
// ASCII case handling for switches, parameter names, file extensions and
// header names, and the white space of header values. Never locale-dependent: "I" must lower to "i" in every locale.
#include <string>
#include <string_view>

namespace vyr {

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Without the spaces and tabs around it (the optional white space of HTTP
// header values).
std::string_view TrimSpaces(std::string_view text);

} // namespace vyr
