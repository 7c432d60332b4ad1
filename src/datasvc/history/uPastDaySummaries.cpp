/*
 * Lists the day files dated before today, oldest first, and prepares the summary of one file per
 * call.
 */
#include "datasvc/history/uPastDaySummaries.h"

#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uRetention.h"
#include "platform/files/Files.h"

#include <algorithm>

namespace vyr {

std::vector<TDayFileRef> PastDayFiles(const std::string& Folder, TDateTime Today) {
    std::vector<TDayFileRef> files;
    for (const std::string& name : FileSystem().ListFolder(Folder))
        if (const std::optional<TDateTime> day = DayOfDayFileName(name); day && *day < DateOf(Today))
            files.push_back({*day, Folder + name});
    std::sort(files.begin(), files.end(), [](const TDayFileRef& a, const TDayFileRef& b) {
        // The name decides between files of the same day, so the order does not hang on how the
        // folder lists them.
        return a.Day != b.Day ? a.Day < b.Day : a.Filename < b.Filename;
    });
    return files;
}

void PreparePastDaySummary(const TDayFileRef& File, TDateTime Today) {
    // With today at day 1000, days 634 to 999 get their buckets through Level; day 633 and older
    // go to WriteFor.
    if (File.Day >= DateOf(Today) - PastDaysKeptAtStart)
        TDaySummaryStore::Process().Level(File, DaySummaryBucketSeconds.front());
    else
        TDaySummaryStore::Process().WriteFor(File);
}

} // namespace vyr
