#pragma once
// The summaries of past day files, found, made and kept: read from their
// files beside the day files, made from the day file (and written) when a
// day has none or one of another stamp, and the levels in use kept in memory
// within a budget, the least recently used going first. Safe on any thread.
#include "datasvc/history/uDayFileRange.h"
#include "datasvc/history/uDaySummary.h"
#include "datasvc/history/uStampedCache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vyr {

// The width of the buckets that a graph of Span days drawn in Columns pixel
// columns draws whole days from: the coarsest narrower than half a column
// (taken over the picture's whole width, a little narrower than a plot's);
// 0 when none is, and the samples are drawn.
int32_t SummaryBucketSeconds(TDateTime Span, int Columns);

class TDaySummaryStore {
  public:
    // Bytes of kept buckets at most: an hour's buckets of a year of sixteen
    // monitors (5.6 MB and what it takes to find them) fit.
    static constexpr std::size_t Budget = 8 * 1024 * 1024;

    static TDaySummaryStore& Process();

    // The buckets of BucketSeconds (one of DaySummaryBucketSeconds) of a day
    // file of a day before today that has settled and is owed no samples;
    // nullptr for any other file, a missing one, one whose header is damaged,
    // or one whose samples do not go into buckets (readers take the samples
    // then). A day without a summary of its file's current stamp gets one,
    // written beside it (a write that fails is told once and the summary is
    // kept in memory all the same).
    std::shared_ptr<const TSummaryLevel> Level(const TDayFileRef& File, int32_t BucketSeconds);

    // The level, when every sample of the day lies in [Start, Ende] (so that
    // it stands for the day's samples a reader of that range takes) and the
    // day is owed no samples; nullptr otherwise.
    std::shared_ptr<const TSummaryLevel> LevelIn(const TDayFileRef& File, int32_t BucketSeconds,
                                                 TDateTime Start, TDateTime Ende);

    // Writes the summary of a day file that is complete (a past day's file
    // after its last save) unless it has a current one; false when it could
    // not be made or written (told once).
    bool WriteFor(const TDayFileRef& File);

    std::size_t BytesKept();
    void Clear();
    // How many summaries this process has made from day files (written or not).
    long long Made() const { return FMade.load(); }

  private:
    // The day's summary from its file, or made and written; nothing when the
    // day file is missing or damaged.
    std::optional<TDaySummary> LoadOrMake(const TDayFileRef& File, const TFileStamp& Stamp,
                                          int32_t BucketSeconds);
    bool Write(const TDayFileRef& File, const std::string& Summary);

    // Levels by a fingerprint of the file's name and the width: two files
    // that shared one would only push each other out, as their stamps
    // (identity included) differ. A null level: no buckets for that day.
    TStampedCache<uint64_t, std::shared_ptr<const TSummaryLevel>> FKept{Budget};
    std::mutex FWriteLock;
    bool FWriteFailing = false;
    std::atomic<long long> FMade{0};
};

} // namespace vyr
