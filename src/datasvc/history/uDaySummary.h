#pragma once
// The summary of one past day file: per fixed bucket of the day (an hour and
// five minutes) how many samples it holds, their lowest, highest, first and
// last value, the times of the first and last, and their sum. Long ranges are
// drawn and summed from these instead of every sample: a year's graph would
// otherwise read three million samples per monitor. Kept in a file of its own
// beside the day file ("…_Monitor.sum"), which it never changes; the bytes are
// described in docs/day-files.md.
#include "datasvc/history/uDayFile.h"
#include "platform/files/Files.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

inline constexpr uint32_t DaySummaryVersion = 1;

// The bucket widths a summary holds, coarsest first (the order of the file).
inline constexpr std::array<int32_t, 2> DaySummaryBucketSeconds = {3600, 300};

struct TSummaryBucket {
    uint32_t Count = 0;
    // Milliseconds since the day's midnight of the first and last sample.
    int32_t FirstMs = 0, LastMs = 0;
    double Min = 0, Max = 0, First = 0, Last = 0, Sum = 0;
};

// One width's buckets of a day, every bucket of the day in order (empty ones
// with Count 0).
struct TSummaryLevel {
    int32_t BucketSeconds = 0;
    std::vector<TSummaryBucket> Buckets;
};

struct TDaySummary {
    // The stamp of the day file the summary was made from.
    TFileStamp Stamp;
    // False when the day's samples cannot be put in buckets (a time outside
    // the day, or times not in order): readers then take the samples.
    bool Usable = true;
    std::vector<TSummaryLevel> Levels; // as DaySummaryBucketSeconds; none when not usable
    long long Count() const;
};

// The summary of a day file's bytes (header and records as readers take
// them), made while the file had that stamp. A damaged header raises.
TDaySummary SummarizeDayFile(std::string_view Bytes, TDateTime Day, const TFileStamp& Stamp);

// The bytes of a summary file.
std::string EncodeDaySummary(const TDaySummary& Summary);
// The summary in a file's bytes: nothing when they are not a whole summary
// of this version (torn, cut, another version, a checksum that does not
// match) or were made from a day file with another stamp. Only the level of
// BucketSeconds is decoded (all of them with 0).
std::optional<TDaySummary> DecodeDaySummary(std::string_view Bytes, const TFileStamp& Stamp,
                                            int32_t BucketSeconds = 0);

// "<day file without .log>.sum".
std::string DaySummaryFileName(const std::string& DayFileName);

} // namespace vyr
