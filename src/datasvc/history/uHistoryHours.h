#pragma once
// The history of several monitors as hour rows: per local hour each
// monitor's lowest, highest and mean value. Past days' whole hours come from
// their kept summaries, everything else from the samples; both give the same
// numbers to the last bit.
#include "datasvc/history/uDayFileRange.h"
#include "datasvc/history/uDaySummary.h"
#include "platform/core/DateTime.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vyr {

// One monitor's samples of one hour.
struct THourValues {
    uint32_t Count = 0;
    double Min = 0, Max = 0, Sum = 0;
    double Mean() const { return Sum / Count; }
};

struct THistoryHourRow {
    // The local wall-clock time the hour starts at and its UTC offset
    // (seconds east); for the hour that repeats when summer time ends, the
    // first pass's offset.
    TDateTime Wall = 0;
    int UtcOffset = 0;
    // One per column: the monitor's values, nothing when it has no sample.
    std::vector<std::optional<THourValues>> Values;
};

// The samples of the columns' monitors in [Start, Ende] (local wall-clock
// times, as the day files hold them), one row per local hour that holds a
// sample of any of them, the hours in order.
//
// An hour is a wall-clock hour of a day file's day, as a summary's hour
// bucket is: the hour that repeats when summer time ends holds both passes.
// A past day's hour bucket whose samples all lie in the range is taken from
// the day's summary (made and written first when the day has none); an hour
// cut by Start or Ende, today, a day owed samples or one whose summary is
// unusable is summed from the samples, in the day file's order, as the
// summary sums them. A sample a day file holds of another day goes to that
// day's hour (after that hour's row was given, in a row of its own).
//
// Memory: one day file at a time and the hours of about a day. Damaged
// records are skipped as the renderer skips them; a day file whose header is
// damaged raises (EReadError, EConvertError); the stop raises EHistoryCut.
// Both are looked at before every day file.
class THistoryHours {
  public:
    THistoryHours(std::string Path, const std::vector<int32_t>& Columns, TDateTime Start, TDateTime Ende,
                  std::stop_token Stop = {});

    // The next row; false after the last.
    bool Next(THistoryHourRow& Row);

  private:
    struct TMonitorDays {
        TDayFileRange Days;
        std::optional<TDayFileRef> Next; // the next day file not yet read
    };
    // Hours since 1899-12-30 00:00 wall-clock time.
    using THourKey = int64_t;
    using THourOfMonitors = std::vector<std::optional<THourValues>>;

    // Reads the earliest day that any monitor has left; false when none has.
    bool ReadNextDay();
    void ReadDay(std::size_t Monitor, const TDayFileRef& File);
    // The hours the day's summary stands for, added; the hours to sum from
    // the samples marked. False when the day has no usable current summary.
    bool AddSummaryHours(std::size_t Monitor, const TDayFileRef& File, std::vector<bool>& FromSamples);
    // The samples of the day file in the range, of the marked hours only when
    // Only is given (a day in buckets: none lies outside it).
    void AddSampleHours(std::size_t Monitor, const TDayFileRef& File, const std::vector<bool>* Only);
    void Add(THourKey Hour, std::size_t Monitor, const TSummedBucket& Part);

    TDateTime FStart;
    TDateTime FEnde;
    std::stop_token FStop;
    std::vector<TMonitorDays> FMonitors;
    std::vector<std::size_t> FMonitorOfColumn;
    std::map<THourKey, THourOfMonitors> FHours; // read, not yet given
    THourKey FCompleteBelow = INT64_MIN;        // no day left to read holds these hours
    std::string FBytes;                         // one file at a time
};

} // namespace vyr
