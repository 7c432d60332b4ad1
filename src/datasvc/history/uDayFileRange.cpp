/*
 * Hands out the day files of one monitor between two times, one per call of Next and in order of
 * day. A short range is walked by computing each day's name; a longer one is listed from the
 * folder once, in the constructor, so that Next need not go through every empty day.
 */
#include "datasvc/history/uDayFileRange.h"

#include "datasvc/history/uMonLogFiles.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

namespace vyr {

namespace {

// "<MIndex>_yyyy_mm_dd_Monitor.log": the day, when the name belongs to MIndex.
bool DayOfFileName(const std::string& Name, const std::string& Prefix, TDateTime& Day) {
    // The prefix ends in an underscore, so monitor 1 does not pick up the files of monitor 12.
    static constexpr std::string_view Suffix = "_Monitor.log";
    constexpr std::size_t DateLength = 10; // yyyy_mm_dd
    if (Name.size() != Prefix.size() + DateLength + Suffix.size() ||
        Name.compare(0, Prefix.size(), Prefix) != 0 ||
        Name.compare(Prefix.size() + DateLength, Suffix.size(), Suffix) != 0)
        return false;
    int year = 0, month = 0, day = 0;
    char tail = 0;
    const std::string date = Name.substr(Prefix.size(), DateLength);
    // Exactly three conversions means nothing follows the day: "2024_5_3_x" has the right length
    // but also fills tail, giving four, and is refused.
    return std::sscanf(date.c_str(), "%4d_%2d_%2d%c", &year, &month, &day, &tail) == 3 &&
           TryEncodeDate(year, month, day, Day);
}

std::vector<TDayFileRef> ListDayFiles(const std::string& Path, int32_t MIndex, TDateTime FirstDay,
                                      TDateTime LastDay) {
    std::vector<TDayFileRef> files;
    const std::string folder = Path + "Log/Monitor/";
    const std::string prefix = std::to_string(MIndex) + "_";
    for (const std::string& name : FileSystem().ListFolder(folder)) {
        TDateTime day = 0;
        if (DayOfFileName(name, prefix, day) && day >= FirstDay && day <= LastDay)
            files.push_back({day, folder + name});
    }
    // Gives the listed files the same ascending order as the day-by-day walk.
    std::sort(files.begin(), files.end(),
              [](const TDayFileRef& a, const TDayFileRef& b) { return a.Day < b.Day; });
    return files;
}

} // namespace

TDayFileRange::TDayFileRange(std::string Path, int32_t MIndex, TDateTime Start, TDateTime Ende)
    : FPath(std::move(Path)), FMIndex(MIndex) {
    if (!std::isfinite(Start) || !std::isfinite(Ende))
        return;
    // Day files exist only for the days a date can name.
    FDay = DateOf(std::max(Start, EncodeDate(1, 1, 1)));
    FLastDay = DateOf(std::min(Ende, EncodeDate(9999, 12, 31)));
    if (FLastDay - FDay > MaxDaysProbedOneByOne) {
        FListed = true;
        FFiles = ListDayFiles(FPath, FMIndex, FDay, FLastDay);
    }
}

bool TDayFileRange::Next(TDayFileRef& File) {
    if (FListed) {
        if (FNextFile >= FFiles.size())
            return false;
        File = std::move(FFiles[FNextFile++]);
        return true;
    }
    if (FDay > FLastDay)
        return false;
    // Nothing here checks that the file exists, so the caller must expect names of days without
    // one. The last day is included.
    File = TDayFileRef{FDay, DayFileName(FPath, FMIndex, FDay)};
    FDay += 1;
    return true;
}

} // namespace vyr
