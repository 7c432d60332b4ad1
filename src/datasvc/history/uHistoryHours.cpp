/*
 * Merges the day files of several monitors into hour rows, in time order. Next reads days until
 * the earliest collected hour can get no more values, then hands it out and erases it, so the
 * object is walked once, forwards. ReadDay takes an hour from the day's summary where it lies
 * wholly in the range and from the samples elsewhere; both ways end in Add, which merges into
 * FHours. FBytes is a buffer shared by the reading methods and emptied after use to free its
 * memory.
 */
#include "datasvc/history/uHistoryHours.h"

#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uHistoryRows.h"
#include "datasvc/history/uPendingSamples.h"
#include "datasvc/history/uRangeSamples.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vyr {

namespace {

constexpr int32_t HourSeconds = 3600;
constexpr double MsPerHour = HourSeconds * 1000.0;

// Hours are numbered through from day 0, 24 to a day, so hours of different days sort and compare
// as plain integers.
int64_t FirstHourOf(TDateTime Day) {
    return static_cast<int64_t>(std::floor(Day)) * 24;
}

TDateTime WallOfHour(int64_t Hour) {
    // Rounds down for negative hours as well, where plain division would round towards zero: hour
    // -1 gives day -1 and hour 23, not day 0 and hour -1.
    const int64_t day = Hour >= 0 ? Hour / 24 : -((-Hour + 23) / 24);
    return static_cast<TDateTime>(day) + EncodeTime(static_cast<int>(Hour - day * 24), 0, 0, 0);
}

// The offset the hour starts with; of the repeated hour its first pass's.
int UtcOffsetOfHour(TDateTime Wall) {
    int offsets[2];
    LocalUtcOffsets(Wall, offsets);
    return offsets[0];
}

} // namespace

THistoryHours::THistoryHours(std::string Path, const std::vector<int32_t>& Columns, TDateTime Start,
                             TDateTime Ende, std::stop_token Stop)
    : FStart(Start), FEnde(Ende), FStop(std::move(Stop)) {
    for (const int32_t index : DistinctMonitors(Columns, FMonitorOfColumn))
        FMonitors.push_back(TMonitorDays{TDayFileRange(Path, index, Start, Ende), std::nullopt});
}

bool THistoryHours::Next(THistoryHourRow& Row) {
    // An hour at or above FCompleteBelow may still get values from a file not yet read, so it has
    // to wait.
    while (FHours.empty() || FHours.begin()->first >= FCompleteBelow) {
        if (!ReadNextDay()) {
            // With no files left every collected hour is complete, and the following calls hand
            // out the rest.
            FCompleteBelow = INT64_MAX;
            break;
        }
    }
    if (FHours.empty())
        return false;
    const auto first = FHours.begin();
    Row.Wall = WallOfHour(first->first);
    Row.UtcOffset = UtcOffsetOfHour(Row.Wall);
    Row.Values.assign(FMonitorOfColumn.size(), std::nullopt);
    // Columns that show the same monitor share its values. A monitor without samples in this hour
    // leaves its columns empty.
    for (std::size_t column = 0; column < FMonitorOfColumn.size(); ++column)
        Row.Values[column] = first->second[FMonitorOfColumn[column]];
    FHours.erase(first);
    return true;
}

bool THistoryHours::ReadNextDay() {
    std::optional<TDateTime> day;
    // Each monitor holds one file in advance, and the earliest day among them is read next. With
    // monitors waiting at days 5 and 7, only the first is read now; the other keeps its file.
    for (TMonitorDays& m : FMonitors) {
        TDayFileRef file;
        if (!m.Next && m.Days.Next(file))
            m.Next = std::move(file);
        if (m.Next && (!day || m.Next->Day < *day))
            day = m.Next->Day;
    }
    if (!day)
        return false;
    for (std::size_t i = 0; i < FMonitors.size(); ++i) {
        if (FMonitors[i].Next && FMonitors[i].Next->Day == *day) {
            const TDayFileRef file = std::move(*FMonitors[i].Next);
            // Moving the file out leaves the optional engaged, so without the reset no further
            // file would be fetched for this monitor.
            FMonitors[i].Next.reset();
            ReadDay(i, file);
        }
    }
    // Days come in order for each monitor, so the files still to come belong to later days. After
    // day 45000 the hours below 45001 * 24 = 1080024 are complete.
    FCompleteBelow = FirstHourOf(*day + 1);
    return true;
}

void THistoryHours::ReadDay(std::size_t Monitor, const TDayFileRef& File) {
    if (FStop.stop_requested())
        throw EHistoryCut("the service stops");
    std::vector<bool> fromSamples;
    // A false return must mean that no hour has been added yet, as the samples of the whole file
    // are then added and would count twice.
    if (!AddSummaryHours(Monitor, File, fromSamples))
        AddSampleHours(Monitor, File, nullptr);
    else if (std::find(fromSamples.begin(), fromSamples.end(), true) != fromSamples.end())
        AddSampleHours(Monitor, File, &fromSamples);
}

bool THistoryHours::AddSummaryHours(std::size_t Monitor, const TDayFileRef& File,
                                    std::vector<bool>& FromSamples) {
    TFileStamp stamp;
    if (!KeepableDayFileStamp(File, stamp))
        return false;
    const auto readHours = [&] {
        const bool found = FileSystem().ReadFileStart(DaySummaryFileName(File.Filename),
                                                      DaySummaryBytesUpTo(HourSeconds), FBytes);
        auto hours = found ? DecodeDaySummaryHourSums(FBytes, stamp) : std::nullopt;
        // Gives the memory back at once; the decoded hours hold their own values.
        FBytes = std::string();
        return hours;
    };
    auto hours = readHours();
    // None yet, torn or of another content of the day file: the store makes
    // it (as a graph would), and the next download finds it.
    if (!hours && TDaySummaryStore::Process().WriteFor(File))
        hours = readHours();
    // No buckets at all means that the day does not fit into them, and its samples are read
    // instead.
    if (!hours || hours->empty())
        return false;
    FromSamples.assign(hours->size(), false);
    const int64_t firstHour = FirstHourOf(File.Day);
    for (std::size_t h = 0; h < hours->size(); ++h) {
        const TSummedBucket& bucket = (*hours)[h];
        if (bucket.Count == 0)
            continue;
        // Times are kept to the millisecond: one to spare on either side.
        const TDateTime earliest = File.Day + (bucket.FirstMs - 1) / MSecsPerDay;
        const TDateTime latest = File.Day + (bucket.LastMs + 1) / MSecsPerDay;
        // For a range from 10:30, an hour with samples from 10:05 to 10:55 is marked for reading
        // by sample, the hour before is skipped and the next is added whole, provided the range
        // ends late enough.
        if (earliest >= FStart && latest <= FEnde)
            Add(firstHour + static_cast<int64_t>(h), Monitor, bucket);
        else if (latest >= FStart && earliest <= FEnde)
            FromSamples[h] = true;
    }
    return true;
}

void THistoryHours::AddSampleHours(std::size_t Monitor, const TDayFileRef& File,
                                   const std::vector<bool>* Only) {
    if (!ReadDayFileWithPending(File.Filename, FBytes))
        return;
    const TDayFileHeader header = ParseDayFileHeader(FBytes);
    const int64_t firstHour = FirstHourOf(File.Day);
    // Each file's part of an hour is summed on its own, as its summary
    // bucket is, and only then added to the hour.
    std::map<int64_t, TSummedBucket> parts;
    ParseDayFileRecords(FBytes, header, [&](const TDaySample& sample) {
        // The negated form drops a NaN time as well.
        if (!(sample.DateTime >= FStart && sample.DateTime <= FEnde))
            return;
        // The summary's bucket of the sample, by the same rounding.
        const double ms = std::round((sample.DateTime - File.Day) * MSecsPerDay);
        // Rounding before dividing matters at the edges: 3599999.6 ms becomes 3600000 and falls
        // into hour 1, as in the summary. Were it otherwise, a sample could be counted in two
        // hours or in none when Only picks the hours. The floor puts a time before midnight into
        // hour -1, the last of the day before.
        const auto hour = static_cast<int64_t>(std::floor(ms / MsPerHour));
        if (Only && !(hour >= 0 && static_cast<std::size_t>(hour) < Only->size() &&
                      (*Only)[static_cast<std::size_t>(hour)]))
            return;
        // The times are not shown; a sample of another day has none in this one.
        parts[firstHour + hour].Add(static_cast<int32_t>(std::clamp(ms, 0.0, MSecsPerDay - 1)), sample.Wert);
    });
    FBytes = std::string(); // a large file's memory goes now
    for (const auto& [hour, part] : parts)
        Add(hour, Monitor, part);
}

void THistoryHours::Add(THourKey Hour, std::size_t Monitor, const TSummedBucket& Part) {
    THourOfMonitors& monitors = FHours[Hour];
    // A new hour gets one empty place per monitor; for an hour already there this changes nothing.
    monitors.resize(FMonitors.size());
    std::optional<THourValues>& values = monitors[Monitor];
    if (!values) {
        // Part must hold at least one sample, or its zeros would pass for a lowest and highest
        // value. Both callers see to it: empty buckets are skipped, and a part exists only once a
        // sample was added.
        values = THourValues{Part.Count, Part.Min, Part.Max, Part.Sum};
        return;
    }
    values->Count += Part.Count;
    values->Min = Part.Min < values->Min ? Part.Min : values->Min;
    values->Max = Part.Max > values->Max ? Part.Max : values->Max;
    values->Sum += Part.Sum;
}

} // namespace vyr
