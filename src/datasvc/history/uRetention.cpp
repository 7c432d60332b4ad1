/*
 * Deletes day files older than a given day, going by the date in their names and not by file
 * times. The folder listing is walked once, and a name that does not parse, or whose day is kept,
 * is skipped. The summary file of a day is removed along with it.
 */
#include "datasvc/history/uRetention.h"

#include "datasvc/history/uDaySummary.h"

#include "platform/files/Files.h"

#include <charconv>
#include <string_view>

namespace vyr {

namespace {

// Digits only, the whole text.
bool ParseDigits(std::string_view text, int& value) {
    // Nine digits reach 999999999 at most, which an int holds.
    if (text.empty() || text.size() > 9)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<TDateTime> DayOfDayFileName(const std::string& Name) {
    constexpr std::string_view suffix = "_Monitor.log";
    // "<index>_yyyy_mm_dd_Monitor.log": the date is the 10 characters before the suffix.
    if (Name.size() < suffix.size() + 12 ||
        Name.compare(Name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    // "12_2026_12_14_Monitor.log" gives the stem "12_2026_12_14", the date "2026_12_14" and the
    // index "12".
    const std::string_view stem(Name.data(), Name.size() - suffix.size());
    const std::string_view date = stem.substr(stem.size() - 10);
    const std::string_view index = stem.substr(0, stem.size() - 11);
    int year = 0, month = 0, day = 0, monitor = 0;
    TDateTime result = 0;
    if (stem[stem.size() - 11] != '_' || date[4] != '_' || date[7] != '_' || !ParseDigits(index, monitor) ||
        !ParseDigits(date.substr(0, 4), year) || !ParseDigits(date.substr(5, 2), month) ||
        !ParseDigits(date.substr(8, 2), day) || !TryEncodeDate(year, month, day, result))
        return std::nullopt;
    return result;
}

int RemoveDayFilesBefore(const std::string& Folder, TDateTime FirstKept) {
    int removed = 0;
    for (const std::string& name : FileSystem().ListFolder(Folder)) {
        const std::optional<TDateTime> day = DayOfDayFileName(name);
        // DateOf drops the time of day, so the day of FirstKept itself is kept whole.
        if (!day || *day >= DateOf(FirstKept))
            continue;
        // Joined as they stand, so Folder must end with its separator.
        const std::string path = Folder + name;
        // The removal gives no result here, so the count rests on the file being gone afterwards.
        FileSystem().RemoveFileQuietly(path);
        if (!FileSystem().Exists(path))
            ++removed;
        // A summary goes with its day file (it is made again should the day come back).
        FileSystem().RemoveFileQuietly(DaySummaryFileName(path));
    }
    return removed;
}

} // namespace vyr
