/*
 * Finds placeholders in page text and reads their parts by plain substring search; a caller can
 * cut out the span FindPlaceholder gives, hand that text to the other two functions and pass End
 * as the next From.
 */
#include "shared/uPagePlaceholders.h"

#include "platform/core/NumberText.h"

namespace vyr {

std::optional<TPlaceholderSpan> FindPlaceholder(std::string_view Text, std::size_t From) {
    const std::size_t start = Text.find(PlaceholderOpen, From);
    if (start == std::string_view::npos)
        return std::nullopt;
    // An opening without its own close takes the close of a later placeholder, and the span then
    // covers both.
    const std::size_t close = Text.find(PlaceholderClose, start + PlaceholderOpen.size());
    if (close == std::string_view::npos)
        return std::nullopt;
    return TPlaceholderSpan{start, close + PlaceholderClose.size()};
}

std::optional<int> PlaceholderIndex(std::string_view Placeholder) {
    const std::size_t open = Placeholder.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = Placeholder.find(')', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    int index = 0;
    // In "#[Monitor(8)]#" open is 9 and close 11, so one character from position 10 is parsed.
    if (!TryStrToInt(Placeholder.substr(open + 1, close - open - 1), index))
        return std::nullopt;
    return index;
}

std::optional<std::string> PlaceholderField(std::string_view Placeholder) {
    const std::size_t lt = Placeholder.find('<');
    if (lt == std::string_view::npos)
        return std::nullopt;
    const std::size_t gt = Placeholder.find('>', lt + 1);
    return gt == std::string_view::npos ? std::string()
                                        : std::string(Placeholder.substr(lt + 1, gt - lt - 1));
}

} // namespace vyr
