/*
 * Keeps parsed day files for the whole process, found by name and stamp, and decides when a
 * modification time is old enough to rely on.
 */
#include "datasvc/history/uDayFileCache.h"

namespace vyr {

// With the clock at 10 s, a file modified at 8 s is settled; one modified at 9 s, or in the
// future, is not.
bool SettledSince(int64_t ModifiedNs) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A file system that keeps no times (0) cannot tell two writes of one size apart.
    return ModifiedNs > 0 && ModifiedNs <= (now - SettleTime).count();
}

TDayFileCache& TDayFileCache::Process() {
    static TDayFileCache cache;
    return cache;
}

std::shared_ptr<const TParsedDayFile> TDayFileCache::Find(const std::string& Filename,
                                                          const TFileStamp& Stamp) {
    std::shared_ptr<const TParsedDayFile> parsed;
    return FKept.Find(Filename, Stamp, parsed) ? parsed : nullptr;
}

void TDayFileCache::Keep(const std::string& Filename, const TFileStamp& Stamp,
                         std::shared_ptr<const TParsedDayFile> Parsed) {
    if (!Parsed)
        return;
    // Counted before the call, because the move into its argument may empty Parsed first.
    const std::size_t points = Parsed->Points.size();
    FKept.Keep(Filename, Stamp, std::move(Parsed), points);
}

std::size_t TDayFileCache::PointsKept() {
    return FKept.Kept();
}

void TDayFileCache::Clear() {
    FKept.Clear();
}

} // namespace vyr
