#pragma once
// The samples of one monitor over a time range, read one day file at a time
// under a limit: what the graph renderers and the range summary read, so that
// every reader sees the same samples and stops at the same limit.
#include "datasvc/uDayFile.h"
#include "datasvc/uDayFileCache.h"
#include "datasvc/uDayFileRange.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>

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

// Raises ERenderCut when the limit is reached.
void CheckLimit(const TRenderLimit& Limit);

// Every day file of a monitor between Start and Ende, the days in order,
// with its place in that order (files that do not exist included). The limit
// is looked at before every day file.
template <class OnFileFn>
void ForEachDayFile(const std::string& Path, int32_t MIndex, TDateTime Start, TDateTime Ende,
                    const TRenderLimit& Limit, OnFileFn&& OnFile) {
    TDayFileRange range(Path, MIndex, Start, Ende);
    std::size_t place = 0;
    TDayFileRef file;
    while (range.Next(file)) {
        CheckLimit(Limit);
        OnFile(place++, file);
    }
}

// A day file read through, when every record is a sample (only such files
// are kept); nullptr otherwise.
std::shared_ptr<TParsedDayFile> ParseWholeDayFile(const std::string& Bytes);

// The samples of one day file in [Start, Ende], its first `Records` records
// at most; a missing file gives nothing, a damaged header raises. Bytes holds
// the file meanwhile (one buffer reused for every file). Files of days before
// today are kept parsed (TDayFileCache): the samples handed on carry the
// header's monitor index.
template <class OnSampleFn>
TDayFileExtent ReadDaySamples(const TDayFileRef& File, std::string& Bytes, int32_t Records, TDateTime Start,
                              TDateTime Ende, OnSampleFn&& OnSample) {
    TFileStamp stamp;
    const bool keepable = File.Day < DateOf(Now()) && FileSystem().FileStamp(File.Filename, stamp) &&
                          SettledSince(stamp.ModifiedNs);
    std::shared_ptr<const TParsedDayFile> parsed;
    if (keepable)
        parsed = TDayFileCache::Process().Find(File.Filename, stamp);
    if (!parsed) {
        // The stamp is taken before the read: a file written meanwhile is
        // kept with the older stamp and so is read again next time.
        if (!FileSystem().ReadWholeFile(File.Filename, Bytes))
            return {};
        if (keepable) {
            parsed = ParseWholeDayFile(Bytes);
            TDayFileCache::Process().Keep(File.Filename, stamp, parsed);
        }
    }
    if (!parsed) {
        TDayFileHeader header = ParseDayFileHeader(Bytes);
        header.Count = std::min(header.Count, Records);
        return ParseDayFileRecords(Bytes, header, [&](const TDaySample& sample) {
            if (sample.DateTime >= Start && sample.DateTime <= Ende)
                OnSample(sample);
        });
    }
    const std::size_t count = std::min(parsed->Points.size(), static_cast<std::size_t>(std::max(Records, 0)));
    TDaySample sample;
    sample.MIndex = parsed->Header.MIndex;
    for (std::size_t k = 0; k < count; ++k) {
        sample.DateTime = parsed->Points[k].DateTime;
        sample.Wert = parsed->Points[k].Wert;
        if (sample.DateTime >= Start && sample.DateTime <= Ende)
            OnSample(sample);
    }
    return {static_cast<int32_t>(count), DayFileHeaderSize};
}

// Every sample of MIndex in [Start, Ende], the day files in order.
template <class OnSampleFn>
void ForEachSampleInRange(const std::string& Path, int32_t MIndex, TDateTime Start, TDateTime Ende,
                          const TRenderLimit& Limit, std::string& Bytes, OnSampleFn&& OnSample) {
    ForEachDayFile(Path, MIndex, Start, Ende, Limit, [&](std::size_t, const TDayFileRef& file) {
        ReadDaySamples(file, Bytes, std::numeric_limits<int32_t>::max(), Start, Ende, OnSample);
    });
}

} // namespace vyr
