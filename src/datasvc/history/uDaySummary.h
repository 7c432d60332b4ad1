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

// A bucket as kept in memory, 40 bytes: an hour's buckets of a year of
// sixteen monitors take 5.6 MB. Its count and the times of its first and
// last sample share one word.
class TSummaryBucket {
  public:
    // More samples in one bucket than this and the day is not put in buckets.
    static constexpr uint32_t MaxCount = 1023;

    double Min = 0, Max = 0, First = 0, Last = 0;

    uint32_t Count() const { return static_cast<uint32_t>(FPacked & CountMask); }
    // Milliseconds since the day's midnight of the first and last sample.
    int32_t FirstMs() const { return static_cast<int32_t>((FPacked >> CountBits) & MsMask); }
    int32_t LastMs() const { return static_cast<int32_t>((FPacked >> (CountBits + MsBits)) & MsMask); }
    // False when Count exceeds MaxCount or a time lies outside the day.
    bool SetCountAndTimes(uint32_t Count, int32_t FirstMs, int32_t LastMs);

  private:
    static constexpr int CountBits = 10;
    static constexpr int MsBits = 27; // a day's milliseconds
    static constexpr uint64_t CountMask = (uint64_t{1} << CountBits) - 1;
    static constexpr uint64_t MsMask = (uint64_t{1} << MsBits) - 1;
    uint64_t FPacked = 0;
};

// One width's buckets of a day, every bucket of the day in order (empty ones
// with Count 0), and the sum of all their samples' values.
struct TSummaryLevel {
    int32_t BucketSeconds = 0;
    std::vector<TSummaryBucket> Buckets;
    // Each bucket's sum is in the file; a level keeps their total (added in
    // order), which is what whole days need.
    double Sum = 0;
    long long Count() const;
    // The times of the day's first and last sample in milliseconds since its
    // midnight; Latest < Earliest when it has none.
    int32_t EarliestMs = 0, LatestMs = -1;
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

// A bucket as the summary file holds it, its sum included: the sums are read
// from the file when they are needed (the CSV's hour rows), never kept.
struct TSummedBucket {
    uint32_t Count = 0;
    int32_t FirstMs = 0, LastMs = 0;
    double Min = 0, Max = 0, First = 0, Last = 0, Sum = 0;
    // The next sample, in the day file's order, taken at Ms since midnight.
    // Whoever sums samples as a summary does adds them through here, so the
    // two sums are the same to the last bit.
    void Add(int32_t Ms, double Wert);
};

// True when every sample of a day's level lies in [Start, Ende]: only then
// does it stand for them. Times are kept to the millisecond: one to spare.
bool LevelWithin(const TSummaryLevel& Level, TDateTime Day, TDateTime Start, TDateTime Ende);

// The bytes of the summary file of a day file's bytes (header and records as
// readers take them) while the file had that stamp. A damaged header raises.
std::string MakeDaySummaryFile(std::string_view DayBytes, TDateTime Day, const TFileStamp& Stamp);

// The summary in a file's bytes: nothing when they are not a summary of
// this version (torn, cut, another version, a checksum that does not match)
// or were made from a day file with another stamp. With BucketSeconds only
// that level is decoded, and the bytes need to reach only to its end
// (DaySummaryBytesUpTo); with 0 every level, and the bytes must be the
// whole file.
std::optional<TDaySummary> DecodeDaySummary(std::string_view Bytes, const TFileStamp& Stamp,
                                            int32_t BucketSeconds = 0);
// The hour buckets of a summary file's bytes (as DecodeDaySummary takes them;
// the bytes need to reach only to the hour level's end) with their sums,
// every hour of the day in order: nothing when the bytes are not a current
// summary of a day file with that stamp; no buckets when the day's samples
// do not go into buckets.
std::optional<std::vector<TSummedBucket>> DecodeDaySummaryHourSums(std::string_view Bytes,
                                                                   const TFileStamp& Stamp);
// How many bytes from the start of a summary file hold its level of
// BucketSeconds (the whole file for any other width).
std::size_t DaySummaryBytesUpTo(int32_t BucketSeconds);

// "<day file without .log>.sum".
std::string DaySummaryFileName(const std::string& DayFileName);

} // namespace vyr
