// Line graphs of the day files: axes, grid, time labels, one curve per
// monitor and a legend strip.
#include "datasvc/graph/uMonitorGraph.h"

#include "datasvc/graph/uCurvePolyline.h"
#include "datasvc/graph/uTimeGraph.h"
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/history/uPendingSamples.h"
#include "datasvc/history/uRangeSamples.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

namespace vyr {

namespace {

// Pixel coordinates far outside the bitmap are kept within this bound, so
// that huge values never overflow; the lines stay clipped the same way.
constexpr double MaxCoordinateOffset = 1e9;

int TruncToInt(long double value) {
    if (std::isnan(value))
        return 0;
    const long double bound = static_cast<long double>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp(std::trunc(value), -bound, bound));
}

// The decimal text of Trunc(value), for any size.
std::string TruncText(long double value) {
    const long double whole = std::trunc(value);
    if (std::fabs(whole) < 9.0e18L)
        return std::to_string(static_cast<long long>(whole));
    char text[64];
    std::snprintf(text, sizeof text, "%.0Lf", whole);
    return text;
}

// A day whose every moment lies in the range: all its samples count, so its
// header tells how many there are (unless a record is damaged).
bool WhollyInside(TDateTime Day, TDateTime Start, TDateTime Ende) {
    return Day >= Start && Day + 1 <= Ende;
}

// Where the time labels below the plot take their times: sample k of n for
// each of the eleven ticks.
std::size_t TimeLabelSample(std::size_t n, int tick) {
    return std::min(static_cast<std::size_t>((n - 1) / 10.0 * tick), n - 1);
}

// One monitor of the graph: what is known of its samples in range and the
// curve drawn from them (one for all curves of the monitor).
struct TMonitorCurve {
    int32_t MIndex = 0;
    // Its largest value sets the automatic scale.
    bool SetsScale = false;
    // Its times make the labels below the plot.
    bool GivesTimes = false;
    // Samples in range: counted or taken from headers, then as drawn.
    std::size_t Count = 0;
    // Largest value in range, never below 0 (only while SetsScale).
    double Largest = 0;
    // Per day file in range: how many of its records are read. The drawing
    // pass reads no more than the counting pass saw, so that a save that
    // appends meanwhile does not change the count.
    std::vector<int32_t> RecordsRead;
    // Per day file in range: its kept parse as the counting pass found it,
    // which the drawing pass takes without looking for it again.
    std::vector<std::shared_ptr<const TParsedDayFile>> Kept;
    // Per day file in range: the buckets it is drawn from, when it is.
    std::vector<std::shared_ptr<const TSummaryLevel>> Summaries;
    TCurvePolyline Curve;
    std::array<TDateTime, 11> Times{};
};

double LargestOf(const TSummaryLevel& Level, double Floor) {
    for (const TSummaryBucket& bucket : Level.Buckets)
        if (bucket.Count() > 0 && bucket.Max > Floor)
            Floor = bucket.Max;
    return Floor;
}

// The counting pass: a day whose samples all lie in the range counts its
// summary's samples when it is drawn from buckets (BucketSeconds > 0);
// otherwise a day wholly inside the range counts the records its header
// claims, and any other day (and every day of the scale's monitor) is read
// through.
void CountSamples(const std::string& Path, TMonitorCurve& M, TDateTime Start, TDateTime Ende,
                  const TRenderLimit& Limit, int32_t BucketSeconds, std::string& Bytes) {
    M.Count = 0;
    M.Largest = 0;
    M.RecordsRead.clear();
    M.Kept.clear();
    M.Summaries.clear();
    ForEachDayFile(Path, M.MIndex, Start, Ende, Limit, [&](std::size_t, const TDayFileRef& file) {
        auto summary = TDaySummaryStore::Process().LevelIn(file, BucketSeconds, Start, Ende);
        if (summary) {
            const long long count = summary->Count();
            M.Count += static_cast<std::size_t>(count);
            if (M.SetsScale)
                M.Largest = LargestOf(*summary, M.Largest);
            M.RecordsRead.push_back(static_cast<int32_t>(std::min<long long>(count, INT32_MAX)));
            M.Kept.push_back(nullptr);
            M.Summaries.push_back(std::move(summary));
            return;
        }
        M.Summaries.push_back(nullptr);
        // A file that is owed samples must be read through to count them.
        if (!M.SetsScale && WhollyInside(file.Day, Start, Ende) &&
            !TPendingSamples::Process().Owes(file.Filename)) {
            int32_t records = 0;
            auto kept = FindKeptDayFile(file);
            if (kept)
                records = std::max(kept->Header.Count, 0);
            else if (FileSystem().ReadFileStart(file.Filename, DayFileHeaderSize, Bytes))
                records = std::max(ParseDayFileHeader(Bytes).Count, 0);
            M.Count += static_cast<std::size_t>(records);
            M.RecordsRead.push_back(records);
            M.Kept.push_back(std::move(kept));
            return;
        }
        const TDayFileRead read = ReadDayFile(file, Bytes);
        M.Kept.push_back(read.Parsed);
        if (read.Parsed && AllPointsIn(*read.Parsed, Start, Ende)) {
            const auto points = KeptPoints(*read.Parsed, std::numeric_limits<int32_t>::max());
            M.Count += points.size();
            if (M.SetsScale)
                M.Largest = LargestWert(points, M.Largest);
            M.RecordsRead.push_back(static_cast<int32_t>(points.size()));
            return;
        }
        const TDayFileExtent extent = ForEachDaySample(read, Bytes, std::numeric_limits<int32_t>::max(),
                                                       Start, Ende, [&](const TDaySample& sample) {
                                                           ++M.Count;
                                                           M.Largest = std::max(M.Largest, sample.Wert);
                                                       });
        M.RecordsRead.push_back(extent.Records);
    });
}

// 10 % above the largest value, the largest never taken below 0.
long double AutomaticMax(double largest) {
    const long double m = largest;
    return m / 10 + m;
}

// The top of the value axis. A scale of 0 or one that is not finite would
// make the curves meaningless (or divide by zero): the axis then runs to 1.
long double ScaleMax(const TMonitorGraphList& Graphs, const std::vector<TMonitorCurve>& Monitors,
                     const std::vector<std::size_t>& MonitorOfGraph, int YIndex) {
    long double max = 0;
    // A chosen graph with the automatic scale gets the automatic rule on its own samples.
    const int scaleGraph = YIndex >= 0 && YIndex < Graphs.Count() ? YIndex : 0;
    if (Graphs.Count() > 0) {
        max = Graphs.Items(scaleGraph)->Max();
        if (max <= -1)
            max = AutomaticMax(Monitors[MonitorOfGraph[static_cast<std::size_t>(scaleGraph)]].Largest);
    }
    const bool anySamples =
        std::any_of(Monitors.begin(), Monitors.end(), [](const TMonitorCurve& m) { return m.Count > 0; });
    if (!std::isfinite(max) || (max == 0 && anySamples))
        max = 1;
    return max;
}

struct TPlotArea {
    int Left, Top, Right, Bottom;
};

TColor CurveColor(TColor color) {
    return color == clNone ? clBlack : color;
}

void DrawLine(TPainter& canvas, TPenStyle style, int x0, int y0, int x1, int y1) {
    canvas.Pen.Style = style;
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);
}

// Ticks, dotted grid lines and axis numbers of the value axis, and the time
// labels taken from the first graph's n samples.
void DrawAxes(TPainter& canvas, const TPlotArea& plot, long double max, const std::string& einheit,
              std::size_t n, const std::array<TDateTime, 11>& times) {
    const double stepY = (plot.Bottom - plot.Top) / 10.0;
    const double stepX = (plot.Right - plot.Left) / 10.0;
    for (int i = 0; i <= 10; ++i) {
        const int y = plot.Bottom - TruncToInt(i * stepY);
        DrawLine(canvas, psSolid, plot.Left - 15, y, plot.Left, y);
        DrawLine(canvas, psDot, plot.Left, y, plot.Right, y);
        canvas.Font.Size = 9;
        const std::string label = TruncText(max / 10 * i) + " " + einheit;
        canvas.TextOut(10, y - TruncToInt(canvas.TextHeight(label) / 2.0), label);
        if (n == 0)
            continue;
        const int x = plot.Left + TruncToInt(i * stepX);
        DrawLine(canvas, psSolid, x, plot.Bottom + 15, x, plot.Bottom);
        canvas.Font.Size = 6;
        const std::string time = FormatDateTime("hh:nn:ss", times[static_cast<std::size_t>(i)]);
        canvas.TextOut(x - TruncToInt(canvas.TextWidth(time) / 2.0), plot.Bottom + 20, time);
    }
    canvas.Pen.Style = psSolid;
}

// Trunc(value) for the rows of a curve: far outside the bitmap is bounded
// (the clipped picture is the same), not a number lies on 0. Plain double
// arithmetic and selects: this runs once per sample.
int TruncOffset(double value) {
    double bounded = value > MaxCoordinateOffset ? MaxCoordinateOffset : value;
    bounded = bounded > -MaxCoordinateOffset ? bounded : (bounded == bounded ? -MaxCoordinateOffset : 0.0);
    return static_cast<int>(bounded); // truncates towards zero
}

// How the samples are placed: the plot and its scale, which the count and
// the largest values decide.
struct TLayout {
    long double Max = 0;
    TPlotArea Plot{};
    bool operator==(const TLayout& other) const {
        return Max == other.Max && Plot.Left == other.Plot.Left && Plot.Top == other.Plot.Top &&
               Plot.Right == other.Plot.Right && Plot.Bottom == other.Plot.Bottom;
    }
};

// The plot leaves room for the widest axis number on the left and for the
// time labels (and the legend) below. Leaves the canvas at font size 6.
TLayout Layout(TPainter& canvas, long double max, const std::string& einheit, int width, int height,
               int legendHeight) {
    canvas.Font.Size = 9;
    const int labelWidth = canvas.TextWidth(TruncText(max) + " " + einheit);
    canvas.Font.Size = 6;
    const int timeHeight = canvas.TextHeight("99:99:99");
    return {max, {labelWidth + 30, 20, width - 10, height - timeHeight - 30 - legendHeight}};
}

// Where sample k of a curve lies across: Left + Trunc(StepX * k). A long
// range puts hundreds of samples in one column, so the column is worked out
// again only when k reaches the next one (k grows by one per sample).
class TSampleColumns {
  public:
    TSampleColumns(int Left, double StepX) : FLeft(Left), FStepX(StepX) {}

    int At(std::size_t k) {
        if (k >= FNextK || k < FFromK)
            MoveTo(k);
        return FX;
    }
    // The first sample after the one last asked for that lies in another column.
    std::size_t NextAfter() const { return FNextK; }

  private:
    int Offset(std::size_t k) const { return TruncOffset(FStepX * static_cast<double>(k)); }

    void MoveTo(std::size_t k) {
        const int offset = Offset(k);
        FFromK = k;
        FX = FLeft + offset;
        FNextK = k + 1;
        if (!(FStepX > 0))
            return; // a plot without width: every sample on its own
        // The first k' > k with another offset lies near (offset + 1) / StepX;
        // the product is monotone in k', so a step or two settles it exactly.
        constexpr double Unreachable = 4503599627370496.0; // 2^52 samples
        const double guess = std::ceil((offset + 1.0) / FStepX);
        if (!(guess < Unreachable)) {
            FNextK = std::numeric_limits<std::size_t>::max();
            return;
        }
        std::size_t next = std::max(static_cast<std::size_t>(std::max(guess, 0.0)), k + 1);
        while (next > k + 1 && Offset(next - 1) != offset)
            --next;
        while (Offset(next) == offset)
            ++next;
        FNextK = next;
    }

    int FLeft;
    double FStepX;
    std::size_t FFromK = 0, FNextK = 0;
    int FX = 0;
};

// The drawing pass's placing of one monitor's samples, in their order:
// samples spread evenly over the width, sample k at Left + (Right - Left) *
// k / n; values at or below 0 on the row above the bottom edge, values above
// the scale not clipped to the plot. Places the first Count samples and
// counts them all (with their largest value, when it sets the scale).
class TSamplePlacer {
  public:
    TSamplePlacer(TMonitorCurve& M, const TLayout& layout)
        : FM(M), FN(M.Count), FBottom(layout.Plot.Bottom),
          FScale(static_cast<double>((layout.Plot.Bottom - layout.Plot.Top) / layout.Max)),
          FColumns(layout.Plot.Left, FN > 0 ? static_cast<double>(layout.Plot.Right - layout.Plot.Left) /
                                                  static_cast<double>(FN)
                                            : 0),
          FTickAt(M.GivesTimes && FN > 0 ? TimeLabelSample(FN, 0) : NoTick) {
        FM.Curve = TCurvePolyline();
    }

    // One sample in the range.
    void Add(const TDaySample& sample) {
        if (FM.SetsScale)
            FLargest = std::max(FLargest, sample.Wert);
        if (FK < FN) {
            FM.Curve.Add(FColumns.At(FK), Row(sample.Wert));
            TakeTimes(FK, 1, [&](std::size_t) { return sample.DateTime; });
        }
        ++FK;
    }

    // Points of a kept parse that all lie in the range (as on every day but
    // the range's first and last), a column's worth at a time.
    void AddPoints(std::span<const TParsedDayFile::TPoint> points) {
        if (FM.SetsScale)
            FLargest = LargestWert(points, FLargest);
        std::size_t i = 0;
        while (i < points.size() && FK < FN) {
            const int x = FColumns.At(FK);
            const std::size_t m =
                std::min({FColumns.NextAfter() - FK, points.size() - i, FN - FK, FRows.size()});
            for (std::size_t j = 0; j < m; ++j)
                FRows[j] = Row(points[i + j].Wert);
            FM.Curve.AddColumn(x, FRows.data(), m);
            TakeTimes(FK, m, [&](std::size_t k) { return points[i + (k - FK)].DateTime; });
            FK += m;
            i += m;
        }
        FK += points.size() - i;
    }

    // The buckets of a day whose samples all lie in the range. Each goes to the
    // column of its middle sample: where all its samples share a column,
    // the pixels are those of the samples.
    // Times tells the time of the day's j-th sample, for the labels among
    // them.
    template <class TimeOfFn> void AddBuckets(const TSummaryLevel& Level, TimeOfFn&& TimeOf) {
        const std::size_t first = FK;
        TakeTimes(first, static_cast<std::size_t>(Level.Count()),
                  [&](std::size_t k) { return TimeOf(k - first); });
        for (const TSummaryBucket& bucket : Level.Buckets) {
            if (bucket.Count() == 0)
                continue;
            if (FM.SetsScale && bucket.Max > FLargest)
                FLargest = bucket.Max;
            if (FK < FN) {
                const std::size_t count = std::min<std::size_t>(bucket.Count(), FN - FK);
                // The row of the highest value is the least.
                FM.Curve.AddSpan(FColumns.At(FK + count / 2), Row(bucket.First), Row(bucket.Max),
                                 Row(bucket.Min), Row(bucket.Last), static_cast<long long>(count));
            }
            FK += bucket.Count();
        }
    }

    std::size_t Count() const { return FK; }
    double Largest() const { return FLargest; }

  private:
    static constexpr std::size_t NoTick = std::numeric_limits<std::size_t>::max();

    int Row(double wert) const { return std::min(FBottom - TruncOffset(FScale * wert), FBottom - 1); }

    // The label times among samples [from, from + count).
    template <class TimeOfFn> void TakeTimes(std::size_t from, std::size_t count, TimeOfFn&& TimeOf) {
        for (; FTickAt < from + count; ++FTick) {
            FM.Times[static_cast<std::size_t>(FTick)] = TimeOf(FTickAt);
            FTickAt = FTick < 10 ? TimeLabelSample(FN, FTick + 1) : NoTick;
        }
    }

    TMonitorCurve& FM;
    const std::size_t FN;
    const int FBottom;
    const double FScale;
    TSampleColumns FColumns;
    std::size_t FTickAt;
    int FTick = 0;
    std::size_t FK = 0;
    double FLargest = 0;
    std::array<int, 512> FRows{};
};

// The times of a day's samples, one after the other, from its file: what
// the labels need of a day drawn from its summary. Where every record the
// header counts is a sample, the j-th sample is the j-th record, found by
// the records' lengths alone; otherwise records are read until the j-th
// sample. A day whose file is gone meanwhile gives 0.
class TDaySampleTimes {
  public:
    TDaySampleTimes(const TDayFileRef& File, long long Samples, std::string& Bytes)
        : FFile(File), FSamples(Samples), FBytes(Bytes) {}

    TDateTime At(std::size_t j) {
        if (!FRead)
            Read();
        TDaySample sample;
        while (FHeaderCount > 0 && FRecord < FHeaderCount && FPos < FBytes.size()) {
            if (FEveryRecord && FIndex < j) {
                if (FPos + DayRecordFixedSize > FBytes.size())
                    break;
                FPos += DayRecordFixedSize + LengthAt(FPos + DayRecordFixedSize - 4);
                ++FRecord;
                ++FIndex;
                continue;
            }
            std::size_t next = FPos;
            const TDayRecordResult result = ParseDayRecord(FBytes, next, sample);
            if (result == TDayRecordResult::drCut)
                break;
            if (result == TDayRecordResult::drSample && FIndex == j)
                return sample.DateTime; // the next call for j + 1 or later reads on from here
            FPos = next;
            ++FRecord;
            FIndex += result == TDayRecordResult::drSample ? 1 : 0;
        }
        return 0;
    }

  private:
    void Read() {
        FRead = true;
        if (!FileSystem().ReadWholeFile(FFile.Filename, FBytes) ||
            FBytes.size() < static_cast<std::size_t>(DayFileHeaderSize))
            return;
        FHeaderCount = ParseDayFileHeader(FBytes).Count;
        FEveryRecord = FHeaderCount == FSamples;
        FPos = static_cast<std::size_t>(DayFileHeaderSize);
    }

    std::size_t LengthAt(std::size_t at) const {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(FBytes[at + i])) << (8 * i);
        // A negative length makes a record no sample: FEveryRecord is false then.
        return length;
    }

    const TDayFileRef& FFile;
    const long long FSamples;
    std::string& FBytes;
    bool FRead = false;
    bool FEveryRecord = false;
    int32_t FHeaderCount = 0;
    int32_t FRecord = 0;
    std::size_t FIndex = 0;
    std::size_t FPos = 0;
};

// The drawing pass of one monitor; returns how many samples there are and
// their largest value (when it sets the scale).
std::pair<std::size_t, double> PlaceSamples(const std::string& Path, TMonitorCurve& M, TDateTime Start,
                                            TDateTime Ende, const TLayout& layout, const TRenderLimit& Limit,
                                            std::string& Bytes) {
    TSamplePlacer placer(M, layout);
    ForEachDayFile(Path, M.MIndex, Start, Ende, Limit, [&](std::size_t place, const TDayFileRef& file) {
        const int32_t records = place < M.RecordsRead.size() ? M.RecordsRead[place] : 0;
        const auto& summary = place < M.Summaries.size() ? M.Summaries[place] : nullptr;
        if (summary) {
            TDaySampleTimes times(file, records, Bytes);
            placer.AddBuckets(*summary, [&](std::size_t j) { return times.At(j); });
            return;
        }
        const TDayFileRead read = place < M.Kept.size() && M.Kept[place] ? TDayFileRead{true, M.Kept[place]}
                                                                         : ReadDayFile(file, Bytes);
        if (read.Parsed && AllPointsIn(*read.Parsed, Start, Ende))
            placer.AddPoints(KeptPoints(*read.Parsed, records));
        else
            ForEachDaySample(read, Bytes, records, Start, Ende,
                             [&](const TDaySample& sample) { placer.Add(sample); });
    });
    return {placer.Count(), placer.Largest()};
}

// A drawing pass that finds another count (or largest value) than the one
// it placed by is done again with what it found, this many times at most;
// only files replaced again and again could need more, and the last pass
// then stands.
constexpr int MaxDrawingPasses = 3;

void DrawLegend(TPainter& canvas, const TMonitorGraphList& Graphs, int height, TColor BackColor) {
    constexpr int LegendHeight = 30;
    int x = 0;
    for (const auto& graph : Graphs) {
        canvas.Brush.Color = CurveColor(graph->Color());
        canvas.Pen.Color = CurveColor(graph->Color());
        canvas.Pen.Style = psSolid;
        canvas.Font.Size = 6;
        canvas.Rectangle(x + 5, height - LegendHeight + 3, x + 25, height - LegendHeight + 23);
        x += 28;
        canvas.Brush.Color = BackColor;
        const std::string caption = graph->Name() + " (" + std::to_string(graph->WerteCount()) + ")";
        canvas.TextOut(x, height - LegendHeight + 5, caption);
        x += canvas.TextWidth(caption) + 5;
    }
}

} // namespace

std::unique_ptr<TBitmap> RenderGraphBitmap(const std::string& Path, TGraphRequest& Request) {
    auto bitmap = std::make_unique<TBitmap>(Request.Width, Request.Height);
    RenderGraph(bitmap->Canvas(), Path, Request);
    return bitmap;
}

void RenderGraph(TPainter& canvas, const std::string& Path, TGraphRequest& Request) {
    if (Request.Form.Axis == TGraphAxis::gaTime) {
        RenderTimeGraph(canvas, Path, Request);
        return;
    }
    canvas.Brush.Color = Request.BackColor;
    canvas.Pen = TPen{};
    canvas.Rectangle(0, 0, Request.Width, Request.Height);
    canvas.Pen.Color = clBlue;
    canvas.Font.Color = clBlue;
    const int legendHeight = Request.Legend ? 30 : 0;

    // One curve per monitor, however often the graph shows it.
    std::vector<TMonitorCurve> monitors;
    std::vector<std::size_t> monitorOfGraph;
    for (const int32_t index : Request.List.Monitors(monitorOfGraph))
        monitors.emplace_back().MIndex = index;
    if (!monitors.empty()) {
        monitors[monitorOfGraph.front()].GivesTimes = true;
        const int scaleGraph =
            Request.YIndex >= 0 && Request.YIndex < Request.List.Count() ? Request.YIndex : 0;
        if (Request.List.Items(scaleGraph)->Max() <= -1)
            monitors[monitorOfGraph[static_cast<std::size_t>(scaleGraph)]].SetsScale = true;
    }
    const std::string einheit = Request.List.Count() > 0 ? Request.List.Items(0)->Einheit() : std::string();

    std::string bytes; // one day file at a time
    const int32_t bucketSeconds =
        Request.FromSummaries ? SummaryBucketSeconds(Request.Ende - Request.Start, Request.Width) : 0;
    for (TMonitorCurve& m : monitors)
        CountSamples(Path, m, Request.Start, Request.Ende, Request.Limit, bucketSeconds, bytes);
    TLayout layout = Layout(canvas, ScaleMax(Request.List, monitors, monitorOfGraph, Request.YIndex), einheit,
                            Request.Width, Request.Height, legendHeight);
    std::vector<bool> toPlace(monitors.size(), true);
    for (int pass = 1;; ++pass) {
        bool allPlaced = true;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (!toPlace[i])
                continue;
            TMonitorCurve& m = monitors[i];
            const auto [count, largest] =
                PlaceSamples(Path, m, Request.Start, Request.Ende, layout, Request.Limit, bytes);
            const bool placed = count == m.Count && (!m.SetsScale || largest == m.Largest);
            toPlace[i] = !placed;
            allPlaced = allPlaced && placed;
            if (pass == MaxDrawingPasses)
                m.Count = std::min(count, m.Count); // as drawn
            else if (!placed) {
                m.Count = count;
                m.Largest = largest;
            }
        }
        if (allPlaced || pass == MaxDrawingPasses)
            break;
        const TLayout found = Layout(canvas, ScaleMax(Request.List, monitors, monitorOfGraph, Request.YIndex),
                                     einheit, Request.Width, Request.Height, legendHeight);
        if (!(found == layout))
            toPlace.assign(monitors.size(), true);
        layout = found;
    }

    const TPlotArea& plot = layout.Plot;
    canvas.Rectangle(plot.Left, plot.Top, plot.Right, plot.Bottom);
    static const std::array<TDateTime, 11> NoTimes{};
    const TMonitorCurve* first = monitors.empty() ? nullptr : &monitors[monitorOfGraph.front()];
    DrawAxes(canvas, plot, layout.Max, einheit, first ? first->Count : 0, first ? first->Times : NoTimes);

    for (int i = 0; i < Request.List.Count(); ++i) {
        TMonitorGraph* graph = Request.List.Items(i);
        const TMonitorCurve& m = monitors[monitorOfGraph[static_cast<std::size_t>(i)]];
        graph->SetWerteCount(static_cast<int32_t>(m.Count));
        if (m.Count == 0)
            continue;
        canvas.Pen.Color = CurveColor(graph->Color());
        canvas.Pen.Style = psSolid;
        canvas.Polyline(m.Curve.Points());
    }

    if (Request.Legend)
        DrawLegend(canvas, Request.List, Request.Height, Request.BackColor);
}

} // namespace vyr
