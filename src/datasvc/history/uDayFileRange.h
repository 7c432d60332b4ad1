#pragma once
// Which day files a time range of one monitor covers: the graph renderer and
// the CSV export walk them day by day.
#include "platform/core/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyr {

struct TDayFileRef {
    TDateTime Day;
    std::string Filename;
};

// The day files of monitor MIndex below Path between Start and Ende, the days
// in order. Up to MaxDaysProbedOneByOne days every day is named (its file
// need not exist); a longer range lists the folder once instead and names
// only the files there are, so that a request for centuries costs no more
// than the files that exist. A range that is not finite names nothing.
class TDayFileRange {
  public:
    static constexpr double MaxDaysProbedOneByOne = 1000;

    TDayFileRange(std::string Path, int32_t MIndex, TDateTime Start, TDateTime Ende);

    // The next day's file; false after the last.
    bool Next(TDayFileRef& File);

  private:
    std::string FPath;
    int32_t FMIndex;
    TDateTime FDay = 0;
    TDateTime FLastDay = -1;
    bool FListed = false;
    std::vector<TDayFileRef> FFiles; // when listed
    std::size_t FNextFile = 0;
};

} // namespace vyr
