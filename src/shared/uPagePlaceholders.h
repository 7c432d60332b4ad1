#pragma once
// The placeholders of the web folder's text pages, as the data service fills
// them and the catalogue check reads them: "#[Monitor" ... "]#", naming a
// monitor by "(index)" and a field by "<word>", in any order. Kept apart from
// the filling so that the settings tool reads pages the way the service does.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

inline constexpr std::string_view PlaceholderOpen = "#[Monitor";
inline constexpr std::string_view PlaceholderClose = "]#";

// Where a placeholder stands in a text: from its opening up to and including
// the first "]#" after it.
struct TPlaceholderSpan {
    std::size_t Start = 0;
    std::size_t End = 0; // one past the "]#"
};

// The first placeholder whose opening stands at or after From; nothing when
// no opening follows or no "]#" closes the first that does.
std::optional<TPlaceholderSpan> FindPlaceholder(std::string_view Text, std::size_t From = 0);

// The monitor index a placeholder names: the text between its first "(" and
// the next ")", a whole number (optional sign) that fits 32 bits; nothing
// otherwise.
std::optional<int> PlaceholderIndex(std::string_view Placeholder);

// The field word: the text between the first "<" and the next ">" (empty
// without a ">"); nothing without a "<".
std::optional<std::string> PlaceholderField(std::string_view Placeholder);

} // namespace vyr
