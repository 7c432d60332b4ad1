#include "datasvc/history/uDayFileCache.h"

namespace vyr {

bool SettledSince(int64_t ModifiedNs) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A file system that keeps no times (0) cannot tell two writes of one size apart.
    return ModifiedNs > 0 && ModifiedNs <= (now - SettleTime).count();
}

namespace {

bool SameStamp(const TFileStamp& a, const TFileStamp& b) {
    return a.Size == b.Size && a.ModifiedNs == b.ModifiedNs && a.Id == b.Id;
}

} // namespace

TDayFileCache& TDayFileCache::Process() {
    static TDayFileCache cache;
    return cache;
}

std::shared_ptr<const TParsedDayFile> TDayFileCache::Find(const std::string& Filename,
                                                          const TFileStamp& Stamp) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto found = FByName.find(Filename);
    if (found == FByName.end())
        return nullptr;
    if (!SameStamp(found->second->Stamp, Stamp)) {
        Forget(found->second);
        return nullptr;
    }
    FEntries.splice(FEntries.begin(), FEntries, found->second);
    return FEntries.front().Parsed;
}

void TDayFileCache::Keep(const std::string& Filename, const TFileStamp& Stamp,
                         std::shared_ptr<const TParsedDayFile> Parsed) {
    if (!Parsed || Parsed->Points.size() > Budget)
        return;
    std::lock_guard<std::mutex> lock(FLock);
    if (const auto found = FByName.find(Filename); found != FByName.end())
        Forget(found->second);
    FPoints += Parsed->Points.size();
    FEntries.push_front({Filename, Stamp, std::move(Parsed)});
    FByName[Filename] = FEntries.begin();
    while (FPoints > Budget)
        Forget(std::prev(FEntries.end()));
}

std::size_t TDayFileCache::PointsKept() {
    std::lock_guard<std::mutex> lock(FLock);
    return FPoints;
}

void TDayFileCache::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.clear();
    FByName.clear();
    FPoints = 0;
}

void TDayFileCache::Forget(std::list<TEntry>::iterator entry) {
    FPoints -= entry->Parsed->Points.size();
    FByName.erase(entry->Filename);
    FEntries.erase(entry);
}

} // namespace vyr
