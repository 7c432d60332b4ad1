#pragma once
// The stamp of the day files an answer reads, for its validators (ETag,
// Last-Modified).
#include "datasvc/history/uRenderLimit.h"
#include "platform/core/DateTime.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyr {

// What the day files of Monitors between Start and Ende were like: a
// fingerprint of each file's name, size, modification time and identity (a
// missing file counts too), and the latest modification time of those that
// exist. A reader of these files (a graph) gives the same answer from the
// same parameters as long as the fingerprint stays the same. Looks at the
// files that such a reader would read, no more; raises ERenderCut at the
// limit.
struct TDayFilesStamp {
    uint64_t Fingerprint = 0;
    std::optional<std::chrono::system_clock::time_point> LastModified;
    // No file was modified in the last SettleTime: a file's modification time
    // is kept in steps of the kernel's clock tick, so a write that does not
    // change the size (a save's header) may leave the time as it was within
    // one tick. Only a settled stamp tells one content from another.
    bool Settled = true;
};
TDayFilesStamp StampDayFiles(const std::string& Path, const std::vector<int32_t>& Monitors, TDateTime Start,
                             TDateTime Ende, const TRenderLimit& Limit = {});

} // namespace vyr
