// Finding, making and keeping the summaries of past day files.
#include "datasvc/history/uDaySummaryStore.h"

#include "datasvc/history/uPendingSamples.h"
#include "datasvc/history/uRangeSamples.h"
#include "platform/core/Errors.h"
#include "platform/core/Fingerprint.h"
#include "platform/core/Log.h"

#include <algorithm>

namespace vyr {

namespace {

uint64_t KeyOf(const TDayFileRef& File, int32_t BucketSeconds) {
    // The width is part of the key, so the two levels of one day file are kept as separate
    // entries.
    return TFingerprint().Add(File.Filename).Add(static_cast<uint64_t>(BucketSeconds)).Value();
}

// A kept level with its entry and its list and map nodes, roughly.
std::size_t KeptBytes(const TSummaryLevel* Level) {
    // A null level has a cost too, so days without buckets also count towards the budget.
    std::size_t bytes = sizeof(uint64_t) + sizeof(TFileStamp) + sizeof(Level) * 2 + 64;
    if (Level)
        bytes += sizeof(TSummaryLevel) + Level->Buckets.capacity() * sizeof(TSummaryBucket);
    return bytes;
}

} // namespace

int32_t SummaryBucketSeconds(TDateTime Span, int Columns) {
    // With 1000 columns, a year has 31536 s per column and takes hours (3600 < 15768); a week has
    // 604.8 s and takes five minutes (300 < 302.4); a day has 86.4 s and gets 0. The lower bound
    // of 1 column avoids a division by zero.
    const double columnSeconds = Span * 86400.0 / std::max(Columns, 1);
    for (const int32_t seconds : DaySummaryBucketSeconds)
        if (seconds < columnSeconds / 2)
            return seconds;
    return 0;
}

TDaySummaryStore& TDaySummaryStore::Process() {
    static TDaySummaryStore store;
    return store;
}

// The stamp is taken first and goes with both the lookup and the entry, so a level made from an
// earlier content of the file is not returned. No lock is held while a summary is loaded or made:
// two threads that miss together may both make it.
std::shared_ptr<const TSummaryLevel> TDaySummaryStore::Level(const TDayFileRef& File, int32_t BucketSeconds) {
    TFileStamp stamp;
    if (!KeepableDayFileStamp(File, stamp))
        return nullptr;
    const uint64_t key = KeyOf(File, BucketSeconds);
    std::shared_ptr<const TSummaryLevel> level;
    if (FKept.Find(key, stamp, level))
        return level;
    std::optional<TDaySummary> summary = LoadOrMake(File, stamp, BucketSeconds);
    if (!summary)
        return nullptr;
    for (TSummaryLevel& found : summary->Levels)
        if (found.BucketSeconds == BucketSeconds)
            level = std::make_shared<const TSummaryLevel>(std::move(found));
    // For a day that does not fit into buckets this keeps a null level, which saves reading its
    // files again. A missing or damaged day file has returned above and is tried again at each
    // call.
    FKept.Keep(key, stamp, level, KeptBytes(level.get()));
    return level;
}

std::shared_ptr<const TSummaryLevel> TDaySummaryStore::LevelIn(const TDayFileRef& File, int32_t BucketSeconds,
                                                               TDateTime Start, TDateTime Ende) {
    // The cheap tests come before any file is read. A day that ends exactly at Start is out, one
    // that begins exactly at Ende is still in.
    if (BucketSeconds <= 0 || File.Day + 1 <= Start || File.Day > Ende ||
        TPendingSamples::Process().Owes(File.Filename))
        return nullptr;
    auto level = Level(File, BucketSeconds);
    return level && LevelWithin(*level, File.Day, Start, Ende) ? level : nullptr;
}

bool TDaySummaryStore::WriteFor(const TDayFileRef& File) {
    TFileStamp stamp;
    if (File.Day >= DateOf(Now()) || !FileSystem().FileStamp(File.Filename, stamp))
        return false;
    std::string bytes;
    // Decoding without a width checks every level and the end of the file, so a summary that is
    // intact only in its hour level is made again.
    if (FileSystem().ReadWholeFile(DaySummaryFileName(File.Filename), bytes) &&
        DecodeDaySummary(bytes, stamp))
        return true;
    try {
        if (!FileSystem().ReadWholeFile(File.Filename, bytes))
            return false;
        const std::string summary = MakeDaySummaryFile(bytes, File.Day, stamp);
        ++FMade;
        return Write(File, summary);
    } catch (const EVyrError&) {
        return false; // a damaged day file: readers tell it
    }
}

std::optional<TDaySummary> TDaySummaryStore::LoadOrMake(const TDayFileRef& File, const TFileStamp& Stamp,
                                                        int32_t BucketSeconds) {
    std::string bytes;
    // Reads no further than the wanted level: 1312 bytes for hours.
    if (FileSystem().ReadFileStart(DaySummaryFileName(File.Filename), DaySummaryBytesUpTo(BucketSeconds),
                                   bytes))
        if (auto summary = DecodeDaySummary(bytes, Stamp, BucketSeconds))
            return summary;
    // None, torn, of another version or made from another content of the day
    // file: made again from the samples. The stamp was taken before the
    // read, so a file written meanwhile gets its summary again next time.
    try {
        if (!FileSystem().ReadWholeFile(File.Filename, bytes))
            return std::nullopt;
        const std::string summary = MakeDaySummaryFile(bytes, File.Day, Stamp);
        ++FMade;
        // The result is ignored on purpose: the level is decoded from the bytes in memory, so a
        // folder that cannot be written to costs only the making.
        Write(File, summary);
        return DecodeDaySummary(summary, Stamp, BucketSeconds);
    } catch (const EVyrError&) {
        return std::nullopt; // a damaged day file: the samples' reader tells it
    }
}

bool TDaySummaryStore::Write(const TDayFileRef& File, const std::string& Summary) {
    const std::string name = DaySummaryFileName(File.Filename);
    try {
        FileSystem().ReplaceFile(name, Summary);
    } catch (const EVyrError& e) {
        // The lock guards only the flag; the file is replaced outside it. The flag is shared by
        // all files: the first failure is logged, further ones are silent, and any write that
        // succeeds arms the warning again.
        std::lock_guard<std::mutex> lock(FWriteLock);
        if (!FWriteFailing)
            LogWarning(QuotedName(name),
                       std::string("summary not written, made again when read: ") + e.what());
        FWriteFailing = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(FWriteLock);
    FWriteFailing = false;
    return true;
}

std::size_t TDaySummaryStore::BytesKept() {
    return FKept.Kept();
}

void TDaySummaryStore::Clear() {
    FKept.Clear();
}

} // namespace vyr
