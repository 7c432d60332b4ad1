#pragma once
// The history of several monitors as rows: their day files read day by day
// and merged by time, one row per poll, one column per monitor.
#include "datasvc/history/uDayFileRange.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vyr {

// Reading gave up because the service stops.
class EHistoryCut : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// The distinct monitors of Columns in the order they first come, and for
// each column the place of its monitor among them: a monitor asked for in
// two columns is read once.
std::vector<int32_t> DistinctMonitors(const std::vector<int32_t>& Columns,
                                      std::vector<std::size_t>& MonitorOfColumn);

struct THistoryRow {
    // The local wall-clock time of the row's first sample and the UTC offset
    // (seconds east) it was taken at.
    TDateTime Wall = 0;
    int UtcOffset = 0;
    // One per column: the monitor's value, nothing when it has no sample.
    std::vector<std::optional<double>> Values;
};

// The samples of the columns' monitors in [Start, Ende] (local wall-clock
// times, as the day files hold them), in the order they were taken.
//
// A poll stamps each monitor's sample on its own, so the samples of one poll
// lie a little apart: a row takes the earliest sample there is and, of every
// other monitor, its next sample when that lies less than a second later.
// A monitor without one has an empty column in that row.
//
// The day files hold local times without their offset. The offset is that of
// the time zone at that wall time; in the hour that repeats when summer time
// ends, a file's records are in the order they were taken, so a time earlier
// than the monitor's previous sample belongs to the second pass (standard
// time). Samples are ordered by the moment that gives.
//
// Memory: one day file per monitor at a time (a monitor repeated in the
// columns is read once). Damaged records are skipped as the renderer skips
// them; a day file whose header is damaged raises (EReadError,
// EConvertError); the stop raises EHistoryCut. Both are looked at before
// every day file.
class THistoryRows {
  public:
    THistoryRows(std::string Path, const std::vector<int32_t>& Columns, TDateTime Start, TDateTime Ende,
                 std::stop_token Stop = {});

    // The next row; false after the last.
    bool Next(THistoryRow& Row);

  private:
    struct TSample {
        int64_t Moment; // milliseconds since the epoch
        TDateTime Wall;
        int UtcOffset;
        double Value;
    };
    struct TMonitorSamples {
        TDayFileRange Days;
        std::vector<TSample> Day; // of the current day file
        std::size_t Next = 0;
        int64_t LastMoment = INT64_MIN;
    };

    const TSample* Head(TMonitorSamples& M);
    void ReadDay(TMonitorSamples& M, const TDayFileRef& File);

    TDateTime FStart;
    TDateTime FEnde;
    std::stop_token FStop;
    std::vector<TMonitorSamples> FMonitors;
    std::vector<std::size_t> FMonitorOfColumn;
    std::string FBytes; // one day file at a time
};

} // namespace vyr
