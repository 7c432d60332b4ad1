// Walking the day files of a monitor over a time range.
#include "datasvc/uDayFileRange.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace vyr {

namespace {

// "<MIndex>_yyyy_mm_dd_Monitor.log": the day, when the name belongs to MIndex.
bool DayOfFileName(const std::string& Name, const std::string& Prefix, TDateTime& Day) {
    static constexpr std::string_view Suffix = "_Monitor.log";
    constexpr std::size_t DateLength = 10; // yyyy_mm_dd
    // The exact length is tested first, so the prefix, date and suffix positions below all lie
    // within the name.
    if (Name.size() != Prefix.size() + DateLength + Suffix.size() ||
        Name.compare(0, Prefix.size(), Prefix) != 0 ||
        Name.compare(Prefix.size() + DateLength, Suffix.size(), Suffix) != 0)
        return false;
    int year = 0, month = 0, day = 0;
    char tail = 0;
    const std::string date = Name.substr(Prefix.size(), DateLength);
    // The extra %c must find nothing: "2024_03_07" yields 3 fields, while "2024_03_7x" yields 4
    // and is refused.
    return std::sscanf(date.c_str(), "%4d_%2d_%2d%c", &year, &month, &day, &tail) == 3 &&
           TryEncodeDate(year, month, day, Day);
}

} // namespace

std::vector<TDayFileRef> ListDayFiles(const std::string& Path, int32_t MIndex, TDateTime FirstDay,
                                      TDateTime LastDay) {
    std::vector<TDayFileRef> files;
    // Path must end with a slash, as the subfolder is joined on directly.
    const std::string folder = Path + "Log/Monitor/";
    // With the underscore, monitor 1 does not match the files of monitor 12.
    const std::string prefix = std::to_string(MIndex) + "_";
    for (const std::string& name : FileSystem().ListFolder(folder)) {
        TDateTime day = 0;
        if (DayOfFileName(name, prefix, day) && day >= FirstDay && day <= LastDay)
            files.push_back({day, folder + name});
    }
    // ForEachDayFile numbers the files by their place here, so the order must follow the days, not
    // the folder listing.
    std::sort(files.begin(), files.end(),
              [](const TDayFileRef& a, const TDayFileRef& b) { return a.Day < b.Day; });
    return files;
}

void CheckLimit(const TRenderLimit& Limit) {
    // Tested first, so a stop is the reported reason when the deadline has passed too.
    if (Limit.Stop.stop_requested())
        throw ERenderCut("the service stops");
    if (std::chrono::steady_clock::now() >= Limit.Deadline)
        throw ERenderCut("past its deadline");
}

} // namespace vyr
