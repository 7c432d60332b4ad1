#pragma once
// Walking the day files of one monitor over a time range, one file at a time:
// what the graph renderers and the range summary read, so that every reader
// sees the same samples and stops at the same limit.
#include "datasvc/uDayFile.h"
#include "datasvc/uMonLogFiles.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

namespace vyr {

// How long a render may go on: until the deadline, and not after a stop
// has been requested. Looked at before every day file.
struct TRenderLimit {
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    std::stop_token Stop;
};

// A render that gave up at its limit; the message says which.
class ERenderCut : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// Up to this many days the day files are looked for one by one; a longer
// range lists the folder once instead, so that a request for centuries costs
// no more than the files that exist.
inline constexpr double MaxDaysProbedOneByOne = 1000;

struct TDayFileRef {
    TDateTime Day;
    std::string Filename;
};

// The day files of MIndex below Path that exist between the two days, in order.
std::vector<TDayFileRef> ListDayFiles(const std::string& Path, int32_t MIndex, TDateTime FirstDay,
                                      TDateTime LastDay);

// Raises ERenderCut when the limit is reached.
void CheckLimit(const TRenderLimit& Limit);

// Every day file of a monitor between Start and Ende, the days in order,
// with its place in that order (files that do not exist included). The limit
// is looked at before every day file.
template <class OnFileFn>
void ForEachDayFile(const std::string& Path, int32_t MIndex, TDateTime Start, TDateTime Ende,
                    const TRenderLimit& Limit, OnFileFn&& OnFile) {
    if (!std::isfinite(Start) || !std::isfinite(Ende))
        return;
    // Day files exist only for the days a date can name.
    const TDateTime firstDay = DateOf(std::max(Start, EncodeDate(1, 1, 1)));
    const TDateTime lastDay = DateOf(std::min(Ende, EncodeDate(9999, 12, 31)));
    if (lastDay < firstDay)
        return;
    std::size_t place = 0;
    if (lastDay - firstDay > MaxDaysProbedOneByOne) {
        for (const TDayFileRef& file : ListDayFiles(Path, MIndex, firstDay, lastDay)) {
            CheckLimit(Limit);
            OnFile(place++, file);
        }
        return;
    }
    for (TDateTime day = firstDay; day <= lastDay; day += 1) {
        CheckLimit(Limit);
        OnFile(place++, TDayFileRef{day, DayFileName(Path, MIndex, day)});
    }
}

// The samples of one day file in [Start, Ende], its first `Records` records
// at most; a missing file gives nothing, a damaged header raises. Bytes holds
// the file meanwhile (one buffer reused for every file).
template <class OnSampleFn>
TDayFileExtent ReadDaySamples(const std::string& Filename, std::string& Bytes, int32_t Records,
                              TDateTime Start, TDateTime Ende, OnSampleFn&& OnSample) {
    if (!FileSystem().ReadWholeFile(Filename, Bytes))
        return {};
    TDayFileHeader header = ParseDayFileHeader(Bytes);
    header.Count = std::min(header.Count, Records);
    return ParseDayFileRecords(Bytes, header, [&](const TDaySample& sample) {
        if (sample.DateTime >= Start && sample.DateTime <= Ende)
            OnSample(sample);
    });
}

// Every sample of MIndex in [Start, Ende], the day files in order.
template <class OnSampleFn>
void ForEachSampleInRange(const std::string& Path, int32_t MIndex, TDateTime Start, TDateTime Ende,
                          const TRenderLimit& Limit, std::string& Bytes, OnSampleFn&& OnSample) {
    ForEachDayFile(Path, MIndex, Start, Ende, Limit, [&](std::size_t, const TDayFileRef& file) {
        ReadDaySamples(file.Filename, Bytes, std::numeric_limits<int32_t>::max(), Start, Ende, OnSample);
    });
}

} // namespace vyr
