#pragma once
// The samples of one monitor over a time range, read one day file at a time
// under a limit: what the graph renderers and the range summary read, so that
// every reader sees the same samples and stops at the same limit.
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uDayFileCache.h"
#include "datasvc/history/uDayFileRange.h"
#include "datasvc/history/uRenderLimit.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

namespace vyr {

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

// The stamp of a file of a day before today that has settled and is owed no
// samples: only such a file's parse and summary are kept.
bool KeepableDayFileStamp(const TDayFileRef& File, TFileStamp& Stamp);

// A day file read through, when every record is a sample (only such files
// are kept); nullptr otherwise.
std::shared_ptr<TParsedDayFile> ParseWholeDayFile(const std::string& Bytes);

// A day file as read for its samples: its kept parse when it has one, or
// else its bytes (in the caller's buffer).
struct TDayFileRead {
    // false: there is no such file.
    bool Found = false;
    // Files of days before today are kept parsed (TDayFileCache); nullptr
    // when this one is not, and its bytes are in the buffer.
    std::shared_ptr<const TParsedDayFile> Parsed;
};

// Reads a day file into Bytes (one buffer reused for every file) unless its
// kept parse is there, and keeps it parsed if it may be.
TDayFileRead ReadDayFile(const TDayFileRef& File, std::string& Bytes);

// The kept parse of a day file, without reading it; nullptr when there is none.
std::shared_ptr<const TParsedDayFile> FindKeptDayFile(const TDayFileRef& File);

// True when every point of the kept parse lies in [Start, Ende].
inline bool AllPointsIn(const TParsedDayFile& Parsed, TDateTime Start, TDateTime Ende) {
    return Parsed.Earliest >= Start && Parsed.Latest <= Ende;
}

// The largest value of the points, Floor if none is larger: what std::max
// taken point by point gives, in independent lanes.
double LargestWert(std::span<const TParsedDayFile::TPoint> Points, double Floor);

// The first `Records` points of a kept parse at most.
inline std::span<const TParsedDayFile::TPoint> KeptPoints(const TParsedDayFile& Parsed, int32_t Records) {
    return {Parsed.Points.data(),
            std::min(Parsed.Points.size(), static_cast<std::size_t>(std::max(Records, 0)))};
}

// The samples of a day file read by ReadDayFile in [Start, Ende], its first
// `Records` records at most; a damaged header raises. The samples of a kept
// parse carry the header's monitor index.
template <class OnSampleFn>
TDayFileExtent ForEachDaySample(const TDayFileRead& Read, const std::string& Bytes, int32_t Records,
                                TDateTime Start, TDateTime Ende, OnSampleFn&& OnSample) {
    if (!Read.Found)
        return {};
    if (!Read.Parsed) {
        TDayFileHeader header = ParseDayFileHeader(Bytes);
        header.Count = std::min(header.Count, Records);
        return ParseDayFileRecords(Bytes, header, [&](const TDaySample& sample) {
            if (sample.DateTime >= Start && sample.DateTime <= Ende)
                OnSample(sample);
        });
    }
    const auto points = KeptPoints(*Read.Parsed, Records);
    TDaySample sample;
    sample.MIndex = Read.Parsed->Header.MIndex;
    for (const TParsedDayFile::TPoint& point : points) {
        sample.DateTime = point.DateTime;
        sample.Wert = point.Wert;
        if (sample.DateTime >= Start && sample.DateTime <= Ende)
            OnSample(sample);
    }
    return {static_cast<int32_t>(points.size()), DayFileHeaderSize};
}

// The samples of one day file in [Start, Ende], its first `Records` records
// at most; a missing file gives nothing, a damaged header raises.
template <class OnSampleFn>
TDayFileExtent ReadDaySamples(const TDayFileRef& File, std::string& Bytes, int32_t Records, TDateTime Start,
                              TDateTime Ende, OnSampleFn&& OnSample) {
    return ForEachDaySample(ReadDayFile(File, Bytes), Bytes, Records, Start, Ende, OnSample);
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
