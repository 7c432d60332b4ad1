#pragma once
// What was made from files (their parse, their summary's buckets), kept for
// the readers that want it again. A kept thing is used only while its file's
// stamp (size, modification time, identity) is the one it was made with, so
// a file written again is read again. What is kept is bounded by a budget in
// the caller's unit (points, bytes); the least recently used go first. Safe
// on any thread.
#include "platform/files/Files.h"

#include <cstddef>
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vyr {

inline bool SameFileStamp(const TFileStamp& A, const TFileStamp& B) {
    return A.Size == B.Size && A.ModifiedNs == B.ModifiedNs && A.Id == B.Id;
}

template <typename TKey, typename TValue> class TStampedCache {
  public:
    explicit TStampedCache(std::size_t Budget) : FBudget(Budget) {}

    // True, with Value, when Key is kept with that stamp; one kept with
    // another stamp is forgotten.
    bool Find(const TKey& Key, const TFileStamp& Stamp, TValue& Value) {
        std::lock_guard<std::mutex> lock(FLock);
        const auto found = FByKey.find(Key);
        if (found == FByKey.end())
            return false;
        if (!SameFileStamp(found->second->Stamp, Stamp)) {
            Forget(found->second);
            return false;
        }
        FEntries.splice(FEntries.begin(), FEntries, found->second);
        Value = FEntries.front().Value;
        return true;
    }

    // Keeps Value, made while its file had that stamp (taken before it was
    // read), in place of what Key held, and pushes out the least recently
    // used beyond the budget. A value larger than the whole budget is not kept.
    void Keep(const TKey& Key, const TFileStamp& Stamp, TValue Value, std::size_t Size) {
        if (Size > FBudget)
            return;
        std::lock_guard<std::mutex> lock(FLock);
        if (const auto found = FByKey.find(Key); found != FByKey.end())
            Forget(found->second);
        FEntries.push_front({Key, Stamp, std::move(Value), Size});
        FByKey[Key] = FEntries.begin();
        FKept += Size;
        while (FKept > FBudget)
            Forget(std::prev(FEntries.end()));
    }

    // The sizes of what is kept, added.
    std::size_t Kept() {
        std::lock_guard<std::mutex> lock(FLock);
        return FKept;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(FLock);
        FEntries.clear();
        FByKey.clear();
        FKept = 0;
    }

  private:
    struct TEntry {
        TKey Key;
        TFileStamp Stamp;
        TValue Value;
        std::size_t Size;
    };
    using TEntries = std::list<TEntry>;

    void Forget(typename TEntries::iterator Entry) {
        FKept -= Entry->Size;
        FByKey.erase(Entry->Key);
        FEntries.erase(Entry);
    }

    const std::size_t FBudget;
    std::mutex FLock;
    TEntries FEntries; // most recently used first
    std::unordered_map<TKey, typename TEntries::iterator> FByKey;
    std::size_t FKept = 0;
};

} // namespace vyr
