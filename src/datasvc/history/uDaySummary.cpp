// Summaries of day files: made from the samples, and their bytes.
#include "datasvc/history/uDaySummary.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace vyr {

namespace {

constexpr char Magic[4] = {'V', 'Y', 'R', 'S'};
constexpr std::size_t HeaderSize = 40;
constexpr std::size_t LevelEntrySize = 8;
constexpr std::size_t BucketSize = 52;
constexpr std::size_t ChecksumSize = 4;
constexpr int32_t MsPerDay = 86400000;
constexpr uint32_t FlagNotUsable = 1;

void PutBits(std::string& Bytes, uint64_t Value, int Size) {
    for (int i = 0; i < Size; ++i)
        Bytes.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

void PutDouble(std::string& Bytes, double Value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &Value, sizeof bits);
    PutBits(Bytes, bits, 8);
}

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

void AddToBucket(TSummaryBucket& Bucket, int32_t Ms, double Wert) {
    if (Bucket.Count == 0) {
        Bucket = {1, Ms, Ms, Wert, Wert, Wert, Wert, Wert};
        return;
    }
    ++Bucket.Count;
    Bucket.LastMs = Ms;
    Bucket.Min = Wert < Bucket.Min ? Wert : Bucket.Min;
    Bucket.Max = Wert > Bucket.Max ? Wert : Bucket.Max;
    Bucket.Last = Wert;
    Bucket.Sum += Wert;
}

void PutBucket(std::string& Bytes, const TSummaryBucket& b) {
    PutBits(Bytes, b.Count, 4);
    PutBits(Bytes, static_cast<uint32_t>(b.FirstMs), 4);
    PutBits(Bytes, static_cast<uint32_t>(b.LastMs), 4);
    for (const double v : {b.Min, b.Max, b.First, b.Last, b.Sum})
        PutDouble(Bytes, v);
}

TSummaryBucket GetBucket(std::string_view Bytes, std::size_t At) {
    TSummaryBucket b;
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

} // namespace

long long TDaySummary::Count() const {
    long long count = 0;
    if (!Levels.empty())
        for (const TSummaryBucket& bucket : Levels.front().Buckets)
            count += bucket.Count;
    return count;
}

TDaySummary SummarizeDayFile(std::string_view Bytes, TDateTime Day, const TFileStamp& Stamp) {
    TDaySummary summary;
    summary.Stamp = Stamp;
    for (const int32_t seconds : DaySummaryBucketSeconds)
        summary.Levels.push_back(
            {seconds, std::vector<TSummaryBucket>(static_cast<std::size_t>(86400 / seconds))});
    const TDayFileHeader header = ParseDayFileHeader(Bytes);
    int32_t previousMs = 0;
    ParseDayFileRecords(Bytes, header, [&](const TDaySample& sample) {
        if (!summary.Usable)
            return;
        const double ms = std::round((sample.DateTime - Day) * MSecsPerDay);
        // Buckets follow the file's order of samples, which readers take:
        // only a day whose samples are in time order and within the day
        // puts each bucket's samples next to each other.
        if (!(ms >= previousMs && ms < MsPerDay)) {
            summary.Usable = false;
            return;
        }
        previousMs = static_cast<int32_t>(ms);
        for (TSummaryLevel& level : summary.Levels)
            AddToBucket(level.Buckets[static_cast<std::size_t>(previousMs / (level.BucketSeconds * 1000))],
                        previousMs, sample.Wert);
    });
    if (!summary.Usable)
        summary.Levels.clear();
    return summary;
}

std::string EncodeDaySummary(const TDaySummary& Summary) {
    std::string bytes(Magic, sizeof Magic);
    PutBits(bytes, DaySummaryVersion, 4);
    PutBits(bytes, static_cast<uint64_t>(Summary.Stamp.Size), 8);
    PutBits(bytes, static_cast<uint64_t>(Summary.Stamp.ModifiedNs), 8);
    PutBits(bytes, Summary.Stamp.Id, 8);
    PutBits(bytes, Summary.Usable ? 0 : FlagNotUsable, 4);
    PutBits(bytes, Summary.Levels.size(), 4);
    for (const TSummaryLevel& level : Summary.Levels) {
        PutBits(bytes, static_cast<uint32_t>(level.BucketSeconds), 4);
        PutBits(bytes, level.Buckets.size(), 4);
    }
    for (const TSummaryLevel& level : Summary.Levels)
        for (const TSummaryBucket& bucket : level.Buckets)
            PutBucket(bytes, bucket);
    PutBits(bytes, Checksum(bytes), 4);
    return bytes;
}

std::optional<TDaySummary> DecodeDaySummary(std::string_view Bytes, const TFileStamp& Stamp,
                                            int32_t BucketSeconds) {
    if (Bytes.size() < HeaderSize + ChecksumSize || std::memcmp(Bytes.data(), Magic, sizeof Magic) != 0 ||
        GetBits(Bytes, 4, 4) != DaySummaryVersion)
        return std::nullopt;
    const std::string_view body = Bytes.substr(0, Bytes.size() - ChecksumSize);
    if (GetBits(Bytes, body.size(), 4) != Checksum(body))
        return std::nullopt;
    TDaySummary summary;
    summary.Stamp.Size = static_cast<int64_t>(GetBits(Bytes, 8, 8));
    summary.Stamp.ModifiedNs = static_cast<int64_t>(GetBits(Bytes, 16, 8));
    summary.Stamp.Id = GetBits(Bytes, 24, 8);
    if (summary.Stamp.Size != Stamp.Size || summary.Stamp.ModifiedNs != Stamp.ModifiedNs ||
        summary.Stamp.Id != Stamp.Id)
        return std::nullopt;
    summary.Usable = (GetBits(Bytes, 32, 4) & FlagNotUsable) == 0;
    const uint64_t levels = GetBits(Bytes, 36, 4);
    if (levels > 16 || body.size() < HeaderSize + levels * LevelEntrySize)
        return std::nullopt;
    std::size_t at = HeaderSize + levels * LevelEntrySize;
    for (uint64_t i = 0; i < levels; ++i) {
        const auto seconds = static_cast<int32_t>(GetBits(Bytes, HeaderSize + i * LevelEntrySize, 4));
        const uint64_t count = GetBits(Bytes, HeaderSize + i * LevelEntrySize + 4, 4);
        if (seconds <= 0 || count != static_cast<uint64_t>(86400 / seconds) ||
            body.size() < at + count * BucketSize)
            return std::nullopt;
        if (BucketSeconds == 0 || BucketSeconds == seconds) {
            TSummaryLevel& level = summary.Levels.emplace_back();
            level.BucketSeconds = seconds;
            level.Buckets.reserve(count);
            for (uint64_t b = 0; b < count; ++b)
                level.Buckets.push_back(GetBucket(Bytes, at + b * BucketSize));
        }
        at += count * BucketSize;
    }
    if (at != body.size())
        return std::nullopt;
    return summary;
}

std::string DaySummaryFileName(const std::string& DayFileName) {
    static constexpr std::string_view Log = ".log";
    if (DayFileName.size() >= Log.size() &&
        DayFileName.compare(DayFileName.size() - Log.size(), Log.size(), Log) == 0)
        return DayFileName.substr(0, DayFileName.size() - Log.size()) + ".sum";
    return DayFileName + ".sum";
}

} // namespace vyr
