#pragma once
// The samples of past days' files, parsed once and kept for the graphs that
// read them again: a month's graph reads thirty files per monitor on every
// request, and parsing them is most of its cost. A kept file is used only
// while its stamp (size, modification time, identity) is the one it was read
// with, so a file written again is parsed again. The points kept are bounded
// (Budget); the least recently used go first (uStampedCache.h). Safe on any
// thread.
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uStampedCache.h"
#include "platform/files/Files.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

// A file's modification time is kept in steps of the kernel's clock tick, so
// a write that does not change the size (a save's header) may leave the time
// as it was within one tick: only a file unmodified for SettleTime has a stamp
// that tells one content from another.
inline constexpr std::chrono::seconds SettleTime{2};
// True when a file modified at ModifiedNs (since the Unix epoch) is settled;
// never for an unknown time (0).
bool SettledSince(int64_t ModifiedNs);

// A day file read through: its header and the time and value of each record,
// every record a sample.
struct TParsedDayFile {
    struct TPoint {
        TDateTime DateTime;
        double Wert;
    };
    TDayFileHeader Header;
    std::vector<TPoint> Points;
    // The earliest and latest time among the points, so that a reader can
    // tell at once that all of them lie in its range; not a number when a
    // time is not one (no range then holds them all).
    TDateTime Earliest = std::numeric_limits<double>::infinity();
    TDateTime Latest = -std::numeric_limits<double>::infinity();
};

class TDayFileCache {
  public:
    // Points of all files kept at most (16 bytes each: 32 MB).
    static constexpr std::size_t Budget = 2 * 1024 * 1024;

    // The one cache of the process.
    static TDayFileCache& Process();

    // The file as kept with that stamp; nullptr when it is not kept or was
    // kept with another stamp.
    std::shared_ptr<const TParsedDayFile> Find(const std::string& Filename, const TFileStamp& Stamp);
    // Keeps the file as parsed while the file had that stamp (taken before it
    // was read), pushing out the least recently used beyond the budget. A
    // file larger than the budget is not kept.
    void Keep(const std::string& Filename, const TFileStamp& Stamp,
              std::shared_ptr<const TParsedDayFile> Parsed);
    std::size_t PointsKept();
    void Clear();

  private:
    TStampedCache<std::string, std::shared_ptr<const TParsedDayFile>> FKept{Budget};
};

} // namespace vyr
