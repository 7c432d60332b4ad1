/*
 * Merges the day files of several monitors into rows by repeatedly taking the earliest sample not
 * yet given. The constructor only sets up one file range per distinct monitor; files are read when
 * Next asks Head for a monitor's first unread sample and its current day is used up. ReadDay turns
 * wall times into moments, which are what gets compared, since wall times repeat when summer time
 * ends. Next then spreads the values per monitor over the columns.
 */
#include "datasvc/history/uHistoryRows.h"

#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uPendingSamples.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <utility>

namespace vyr {

namespace {

// Samples of one poll lie within this of its first one.
constexpr int64_t PollSpreadMs = 1000;

// The UTC offset of the wall time `Wall`; in the repeated hour the one that
// keeps the samples in the order they were taken after `LastMoment`.
int OffsetOf(TDateTime Wall, int64_t WallMs, int64_t LastMoment) {
    // With offsets 7200 and 3600, a wall time of 02:10 after a sample at 02:50 would give 00:10
    // UTC, before the last moment 00:50, so the second offset applies and gives 01:10.
    int offsets[2];
    if (LocalUtcOffsets(Wall, offsets) == 2 && WallMs - offsets[0] * 1000LL < LastMoment)
        return offsets[1];
    return offsets[0];
}

// The one offset of the whole day, when its offset does not change.
std::optional<int> OffsetOfDay(TDateTime Day) {
    int first[2];
    int last[2];
    // Compares the first and the last second of the day; a day with a change gets nothing, and its
    // samples are looked up one by one.
    if (LocalUtcOffsets(Day, first) == 1 && LocalUtcOffsets(Day + 86399.0 / 86400.0, last) == 1 &&
        first[0] == last[0])
        return first[0];
    return std::nullopt;
}

} // namespace

std::vector<int32_t> DistinctMonitors(const std::vector<int32_t>& Columns,
                                      std::vector<std::size_t>& MonitorOfColumn) {
    std::vector<int32_t> monitors;
    MonitorOfColumn.clear();
    for (const int32_t index : Columns) {
        const auto known = std::find(monitors.begin(), monitors.end(), index);
        // For a monitor not seen yet this is the current size, the place it gets just below:
        // columns 7, 3, 7 give monitors 7, 3 and places 0, 1, 0.
        MonitorOfColumn.push_back(static_cast<std::size_t>(known - monitors.begin()));
        if (known == monitors.end())
            monitors.push_back(index);
    }
    return monitors;
}

THistoryRows::THistoryRows(std::string Path, const std::vector<int32_t>& Columns, TDateTime Start,
                           TDateTime Ende, std::stop_token Stop)
    : FStart(Start), FEnde(Ende), FStop(std::move(Stop)) {
    for (const int32_t index : DistinctMonitors(Columns, FMonitorOfColumn))
        FMonitors.push_back(TMonitorSamples{TDayFileRange(Path, index, Start, Ende), {}, 0, INT64_MIN});
}

void THistoryRows::ReadDay(TMonitorSamples& M, const TDayFileRef& File) {
    M.Day.clear();
    M.Next = 0;
    if (FStop.stop_requested())
        throw EHistoryCut("the service stops");
    // The day stays empty then, and Head goes on to the next file.
    if (!ReadDayFileWithPending(File.Filename, FBytes))
        return;
    const TDayFileHeader header = ParseDayFileHeader(FBytes);
    const std::optional<int> dayOffset = OffsetOfDay(File.Day);
    ParseDayFileRecords(FBytes, header, [&](const TDaySample& sample) {
        // Written as a negation so that a time that is NaN is dropped too.
        if (!(sample.DateTime >= FStart && sample.DateTime <= FEnde))
            return;
        const int64_t wallMs = WallMilliseconds(sample.DateTime);
        const int offset = dayOffset && DateOf(sample.DateTime) == File.Day
                               ? *dayOffset
                               : OffsetOf(sample.DateTime, wallMs, M.LastMoment);
        const int64_t moment = wallMs - offset * 1000LL;
        // Kept across day files, and taken in file order, before the sort.
        M.LastMoment = moment;
        M.Day.push_back({moment, sample.DateTime, offset, sample.Wert});
    });
    // A clock set back leaves a file out of order; the merge needs it in order.
    std::stable_sort(M.Day.begin(), M.Day.end(),
                     [](const TSample& a, const TSample& b) { return a.Moment < b.Moment; });
    FBytes = std::string(); // a large file's memory goes now
}

const THistoryRows::TSample* THistoryRows::Head(TMonitorSamples& M) {
    TDayFileRef file;
    // A loop, because a day file may hold no sample in the range.
    while (M.Next >= M.Day.size()) {
        if (!M.Days.Next(file)) {
            M.Day = {};
            return nullptr;
        }
        ReadDay(M, file);
    }
    return &M.Day[M.Next];
}

bool THistoryRows::Next(THistoryRow& Row) {
    const TSample* first = nullptr;
    for (TMonitorSamples& m : FMonitors) {
        const TSample* head = Head(m);
        if (head && (!first || head->Moment < first->Moment))
            first = head;
    }
    if (!first)
        return false;
    Row.Wall = first->Wall;
    Row.UtcOffset = first->UtcOffset;
    const int64_t rowEnd = first->Moment + PollSpreadMs;
    std::vector<std::optional<double>> values(FMonitors.size());
    for (std::size_t i = 0; i < FMonitors.size(); ++i) {
        TMonitorSamples& m = FMonitors[i];
        // Takes at most one sample per monitor: with the first at 5000 ms, one at 5999 joins the
        // row and one at 6000 waits for a later row.
        if (m.Next < m.Day.size() && m.Day[m.Next].Moment < rowEnd)
            values[i] = m.Day[m.Next++].Value;
    }
    Row.Values.assign(FMonitorOfColumn.size(), std::nullopt);
    for (std::size_t column = 0; column < FMonitorOfColumn.size(); ++column)
        Row.Values[column] = values[FMonitorOfColumn[column]];
    return true;
}

} // namespace vyr
