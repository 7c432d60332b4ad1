// Summaries of day files: made from the samples, and their bytes.
#include "datasvc/history/uDaySummary.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace vyr {

namespace {

constexpr char Magic[4] = {'V', 'Y', 'R', 'S'};
// Magic 4, version 4, the day file's size 8, modification time 8 and identity 8, flags 4, number
// of levels 4: 40 bytes. The offsets in DecodeSummary follow this order.
constexpr std::size_t HeaderSize = 40;
constexpr std::size_t LevelEntrySize = 8;
// Three fields of 4 bytes and five doubles of 8: 12 + 40. PutBucket and GetBucket must keep the
// same order.
constexpr std::size_t BucketSize = 52;
constexpr std::size_t ChecksumSize = 4;
constexpr int32_t MsPerDay = 86400000;
constexpr uint32_t FlagNotUsable = 1;

// Low byte first whatever the machine's own order: 0x01020304 in 4 bytes is written as 04 03 02
// 01.
void PutBits(std::string& Bytes, uint64_t Value, int Size) {
    for (int i = 0; i < Size; ++i)
        Bytes.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

void PutDouble(std::string& Bytes, double Value) {
    uint64_t bits = 0;
    // The bit pattern is copied, not converted, so a value comes back exactly as it was.
    std::memcpy(&bits, &Value, sizeof bits);
    PutBits(Bytes, bits, 8);
}

// Does not check bounds: callers make sure first that At + Size lies within Bytes. The step
// through unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bits.
uint64_t GetBits(std::string_view Bytes, std::size_t At, int Size) {
    uint64_t value = 0;
    for (int i = 0; i < Size; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(Bytes[At + i])) << (8 * i);
    return value;
}

double GetDouble(std::string_view Bytes, std::size_t At) {
    const uint64_t bits = GetBits(Bytes, At, 8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t Checksum(std::string_view Bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uInt>(Bytes.size())));
}

void PutBucket(std::string& Bytes, const TSummedBucket& b) {
    PutBits(Bytes, b.Count, 4);
    PutBits(Bytes, static_cast<uint32_t>(b.FirstMs), 4);
    PutBits(Bytes, static_cast<uint32_t>(b.LastMs), 4);
    for (const double v : {b.Min, b.Max, b.First, b.Last, b.Sum})
        PutDouble(Bytes, v);
}

TSummedBucket GetBucket(std::string_view Bytes, std::size_t At) {
    TSummedBucket b;
    b.Count = static_cast<uint32_t>(GetBits(Bytes, At, 4));
    b.FirstMs = static_cast<int32_t>(GetBits(Bytes, At + 4, 4));
    b.LastMs = static_cast<int32_t>(GetBits(Bytes, At + 8, 4));
    b.Min = GetDouble(Bytes, At + 12);
    b.Max = GetDouble(Bytes, At + 20);
    b.First = GetDouble(Bytes, At + 28);
    b.Last = GetDouble(Bytes, At + 36);
    b.Sum = GetDouble(Bytes, At + 44);
    return b;
}

// Keeps a file's bucket in a level; false when it cannot stand for samples
// (too many, times outside the day, its times or the buckets' out of order).
bool KeepBucket(TSummaryLevel& Level, const TSummedBucket& b) {
    // Added before any check, so that an empty bucket keeps its place and the index still tells
    // the time of day. After a false return a half-filled bucket is left behind, and the caller
    // has to drop the whole level.
    TSummaryBucket& kept = Level.Buckets.emplace_back();
    if (b.Count == 0)
        return true;
    if (!kept.SetCountAndTimes(b.Count, b.FirstMs, b.LastMs) || b.FirstMs > b.LastMs ||
        b.FirstMs < Level.LatestMs)
        return false;
    kept.Min = b.Min;
    kept.Max = b.Max;
    kept.First = b.First;
    kept.Last = b.Last;
    Level.Sum += b.Sum;
    // True only at the first bucket with samples, as a level starts with Earliest 0 and Latest -1.
    // It must be tested before LatestMs is set below.
    if (Level.LatestMs < Level.EarliestMs)
        Level.EarliestMs = b.FirstMs;
    Level.LatestMs = b.LastMs;
    return true;
}

} // namespace

void TSummedBucket::Add(int32_t Ms, double Wert) {
    if (Count == 0) {
        *this = {1, Ms, Ms, Wert, Wert, Wert, Wert, Wert};
        return;
    }
    ++Count;
    LastMs = Ms;
    // A NaN after the first sample compares false and leaves Min and Max alone, though it does
    // turn Sum into NaN.
    Min = Wert < Min ? Wert : Min;
    Max = Wert > Max ? Wert : Max;
    Last = Wert;
    Sum += Wert;
}

bool TSummaryBucket::SetCountAndTimes(uint32_t Count, int32_t FirstMs, int32_t LastMs) {
    if (Count > MaxCount || FirstMs < 0 || LastMs < 0 || FirstMs >= MsPerDay || LastMs >= MsPerDay)
        return false;
    // Count takes bits 0 to 9, FirstMs 10 to 36, LastMs 37 to 63, which fills the word. The checks
    // above keep the fields from running into each other: the largest time, 86399999, is below
    // 2^27 = 134217728.
    FPacked = Count | (static_cast<uint64_t>(FirstMs) << CountBits) |
              (static_cast<uint64_t>(LastMs) << (CountBits + MsBits));
    return true;
}

long long TSummaryLevel::Count() const {
    long long count = 0;
    for (const TSummaryBucket& bucket : Buckets)
        count += bucket.Count();
    return count;
}

bool LevelWithin(const TSummaryLevel& Level, TDateTime Day, TDateTime Start, TDateTime Ende) {
    // An empty level lies within any range. The spare millisecond errs towards refusing: with a
    // sample exactly at midnight, a range that starts at that midnight does not take the level.
    return Level.LatestMs < Level.EarliestMs || (Day + (Level.EarliestMs - 1) / MSecsPerDay >= Start &&
                                                 Day + (Level.LatestMs + 1) / MSecsPerDay <= Ende);
}

long long TDaySummary::Count() const {
    // The levels hold the same samples in different widths, so one of them gives the count.
    return Levels.empty() ? 0 : Levels.front().Count();
}

// Sorts each sample into one bucket per width in a single pass, then writes header, level table
// and levels, each block followed by its checksum. A day that does not fit into buckets still gets
// a file, with the flag set and no levels, so that readers learn this without making the summary
// again.
std::string MakeDaySummaryFile(std::string_view DayBytes, TDateTime Day, const TFileStamp& Stamp) {
    std::vector<std::vector<TSummedBucket>> levels;
    for (const int32_t seconds : DaySummaryBucketSeconds)
        levels.emplace_back(static_cast<std::size_t>(86400 / seconds));
    const TDayFileHeader header = ParseDayFileHeader(DayBytes);
    bool usable = true;
    int32_t previousMs = 0;
    ParseDayFileRecords(DayBytes, header, [&](const TDaySample& sample) {
        if (!usable)
            return;
        const double ms = std::round((sample.DateTime - Day) * MSecsPerDay);
        // Buckets follow the file's order of samples, which readers take:
        // only a day whose samples are in time order and within the day
        // puts each bucket's samples next to each other.
        if (!(ms >= previousMs && ms < MsPerDay)) {
            usable = false;
            return;
        }
        previousMs = static_cast<int32_t>(ms);
        for (std::size_t l = 0; l < levels.size(); ++l) {
            // A sample at 01:30 has ms 5400000: hour bucket 5400000 / 3600000 = 1, five-minute
            // bucket 5400000 / 300000 = 18.
            TSummedBucket& bucket =
                levels[l][static_cast<std::size_t>(previousMs / (DaySummaryBucketSeconds[l] * 1000))];
            bucket.Add(previousMs, sample.Wert);
            // One bucket with 1024 samples makes the whole day unusable, not just its level,
            // because the packed count has no room for more.
            usable = usable && bucket.Count <= TSummaryBucket::MaxCount;
        }
    });

    std::string bytes(Magic, sizeof Magic);
    PutBits(bytes, DaySummaryVersion, 4);
    PutBits(bytes, static_cast<uint64_t>(Stamp.Size), 8);
    PutBits(bytes, static_cast<uint64_t>(Stamp.ModifiedNs), 8);
    PutBits(bytes, Stamp.Id, 8);
    PutBits(bytes, usable ? 0 : FlagNotUsable, 4);
    // The number of levels must be 0 exactly when the flag is set; DecodeSummary rejects a file
    // where the two disagree.
    if (!usable)
        levels.clear();
    PutBits(bytes, levels.size(), 4);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        PutBits(bytes, static_cast<uint32_t>(DaySummaryBucketSeconds[l]), 4);
        PutBits(bytes, levels[l].size(), 4);
    }
    // The checksum is computed before PutBits appends it, so it covers the header and the table
    // but not itself.
    PutBits(bytes, Checksum(bytes), 4);
    // Each level checked on its own, so that a reader of the coarsest reads
    // the start of the file only.
    for (const auto& level : levels) {
        const std::size_t from = bytes.size();
        for (const TSummedBucket& bucket : level)
            PutBucket(bytes, bucket);
        PutBits(bytes, Checksum(std::string_view(bytes).substr(from)), 4);
    }
    return bytes;
}

namespace {

// DecodeDaySummary; with Summed, the buckets of the level of BucketSeconds
// also as the file holds them.
std::optional<TDaySummary> DecodeSummary(std::string_view Bytes, const TFileStamp& Stamp,
                                         int32_t BucketSeconds, std::vector<TSummedBucket>* Summed) {
    // The size is tested first, so that the fixed offsets of the header can be read.
    if (Bytes.size() < HeaderSize || std::memcmp(Bytes.data(), Magic, sizeof Magic) != 0 ||
        GetBits(Bytes, 4, 4) != DaySummaryVersion)
        return std::nullopt;
    const uint64_t levels = GetBits(Bytes, 36, 4);
    const std::size_t tableEnd = HeaderSize + levels * LevelEntrySize;
    // The order of these tests matters: the count is limited and the size checked before the
    // checksum behind the table is read.
    if (levels > 16 || Bytes.size() < tableEnd + ChecksumSize ||
        GetBits(Bytes, tableEnd, 4) != Checksum(Bytes.substr(0, tableEnd)))
        return std::nullopt;
    TDaySummary summary;
    summary.Stamp.Size = static_cast<int64_t>(GetBits(Bytes, 8, 8));
    summary.Stamp.ModifiedNs = static_cast<int64_t>(GetBits(Bytes, 16, 8));
    summary.Stamp.Id = GetBits(Bytes, 24, 8);
    if (summary.Stamp.Size != Stamp.Size || summary.Stamp.ModifiedNs != Stamp.ModifiedNs ||
        summary.Stamp.Id != Stamp.Id)
        return std::nullopt;
    summary.Usable = (GetBits(Bytes, 32, 4) & FlagNotUsable) == 0;
    if (summary.Usable == (levels == 0))
        return std::nullopt;
    std::size_t at = tableEnd + ChecksumSize;
    // A day that is not usable has no level to find, so it counts as found and gives a summary
    // without levels.
    bool found = BucketSeconds == 0 || !summary.Usable;
    for (uint64_t i = 0; i < levels; ++i) {
        const auto seconds = static_cast<int32_t>(GetBits(Bytes, HeaderSize + i * LevelEntrySize, 4));
        const uint64_t count = GetBits(Bytes, HeaderSize + i * LevelEntrySize + 4, 4);
        if (seconds <= 0 || 86400 % seconds != 0 || count != static_cast<uint64_t>(86400 / seconds))
            return std::nullopt;
        // A level that was not asked for is stepped over by its size alone, without reading or
        // checking it. This is what lets the bytes end right after the wanted level.
        const std::size_t end = at + count * BucketSize;
        if (BucketSeconds == 0 || BucketSeconds == seconds) {
            if (Bytes.size() < end + ChecksumSize ||
                GetBits(Bytes, end, 4) != Checksum(Bytes.substr(at, end - at)))
                return std::nullopt;
            TSummaryLevel& level = summary.Levels.emplace_back();
            level.BucketSeconds = seconds;
            level.Buckets.reserve(count);
            for (uint64_t b = 0; b < count; ++b) {
                const TSummedBucket bucket = GetBucket(Bytes, at + b * BucketSize);
                if (!KeepBucket(level, bucket))
                    return std::nullopt;
                if (Summed)
                    Summed->push_back(bucket);
            }
            found = true;
        }
        at = end + ChecksumSize;
    }
    // The whole file is read for all levels: it must end where they do.
    if (!found || (BucketSeconds == 0 && at != Bytes.size()))
        return std::nullopt;
    return summary;
}

} // namespace

std::optional<TDaySummary> DecodeDaySummary(std::string_view Bytes, const TFileStamp& Stamp,
                                            int32_t BucketSeconds) {
    return DecodeSummary(Bytes, Stamp, BucketSeconds, nullptr);
}

std::optional<std::vector<TSummedBucket>> DecodeDaySummaryHourSums(std::string_view Bytes,
                                                                   const TFileStamp& Stamp) {
    // Stays empty for a day that is not usable, which callers can tell from the nullopt of a file
    // that does not match.
    std::vector<TSummedBucket> hours;
    if (!DecodeSummary(Bytes, Stamp, 3600, &hours))
        return std::nullopt;
    return hours;
}

std::size_t DaySummaryBytesUpTo(int32_t BucketSeconds) {
    // Header, table and their checksum take 40 + 2 * 8 + 4 = 60 bytes. The hour level adds 24 * 52
    // + 4 = 1252, so 3600 gives 1312; 300 adds another 288 * 52 + 4 = 14980 and gives 16292.
    std::size_t bytes = HeaderSize + DaySummaryBucketSeconds.size() * LevelEntrySize + ChecksumSize;
    for (const int32_t seconds : DaySummaryBucketSeconds) {
        bytes += static_cast<std::size_t>(86400 / seconds) * BucketSize + ChecksumSize;
        if (seconds == BucketSeconds)
            break;
    }
    return bytes;
}

std::string DaySummaryFileName(const std::string& DayFileName) {
    static constexpr std::string_view Log = ".log";
    if (DayFileName.size() >= Log.size() &&
        DayFileName.compare(DayFileName.size() - Log.size(), Log.size(), Log) == 0)
        return DayFileName.substr(0, DayFileName.size() - Log.size()) + ".sum";
    return DayFileName + ".sum";
}

} // namespace vyr
