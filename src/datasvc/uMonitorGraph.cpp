// Line graphs of the day files: axes, grid, time labels, one curve per
// monitor and a legend strip.
#include "datasvc/uCurvePolyline.h"
#include "datasvc/uDayFile.h"
#include "datasvc/uMonitorGraph.h"
#include "datasvc/uMonLogFiles.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vyr {

// ---- TMonitorGraphList --------------------------------------------------------

TMonitorGraph* TMonitorGraphList::Add(std::unique_ptr<TMonitorGraph> graph) {
    FItems.push_back(std::move(graph));
    return FItems.back().get();
}

TMonitorGraph* TMonitorGraphList::MonitorOfIndex(int32_t value) const {
    for (const auto& graph : FItems)
        if (graph->MIndex() == value)
            return graph.get();
    return nullptr;
}

namespace {

// The samples of one curve in range. Only the first graph's time stamps are
// kept (they make the time labels); a long range holds close to a million
// samples, so every byte per sample counts.
struct TGraphSamples {
    std::vector<double> Werte;
    std::vector<TDateTime> Times;
    std::size_t Count() const { return Werte.size(); }
    bool Empty() const { return Werte.empty(); }
};

// Up to this many days the day files are looked for one by one; a longer
// range lists the folder once instead, so that a request for centuries costs
// no more than the files that exist.
constexpr double MaxDaysProbedOneByOne = 1000;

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

struct TDayFileRef {
    TDateTime Day;
    std::string Filename;
};

// "<MIndex>_yyyy_mm_dd_Monitor.log": the day, when the name belongs to MIndex.
bool DayOfFileName(const std::string& Name, const std::string& Prefix, TDateTime& Day) {
    static constexpr std::string_view Suffix = "_Monitor.log";
    constexpr std::size_t DateLength = 10; // yyyy_mm_dd
    if (Name.size() != Prefix.size() + DateLength + Suffix.size() ||
        Name.compare(0, Prefix.size(), Prefix) != 0 ||
        Name.compare(Prefix.size() + DateLength, Suffix.size(), Suffix) != 0)
        return false;
    int year = 0, month = 0, day = 0;
    char tail = 0;
    const std::string date = Name.substr(Prefix.size(), DateLength);
    return std::sscanf(date.c_str(), "%4d_%2d_%2d%c", &year, &month, &day, &tail) == 3 &&
           TryEncodeDate(year, month, day, Day);
}

std::vector<TDayFileRef> ListDayFiles(const std::string& Path, int32_t MIndex, TDateTime FirstDay,
                                      TDateTime LastDay) {
    std::vector<TDayFileRef> files;
    const std::string folder = Path + "Log/Monitor/";
    const std::string prefix = std::to_string(MIndex) + "_";
    for (const std::string& name : FileSystem().ListFolder(folder)) {
        TDateTime day = 0;
        if (DayOfFileName(name, prefix, day) && day >= FirstDay && day <= LastDay)
            files.push_back({day, folder + name});
    }
    std::sort(files.begin(), files.end(),
              [](const TDayFileRef& a, const TDayFileRef& b) { return a.Day < b.Day; });
    return files;
}

// The most records the files can hold (a record takes at least 37 bytes), so
// that the sample vectors are allocated once instead of growing file by file.
std::size_t RecordsAtMost(const std::vector<TDayFileRef>& files) {
    constexpr std::uintmax_t MinRecordSize = DayRecordFixedSize + 1;
    std::uintmax_t bytes = 0;
    for (const TDayFileRef& file : files) {
        const int64_t size = FileSystem().FileSize(file.Filename);
        if (size > 0)
            bytes += static_cast<std::uintmax_t>(size);
    }
    return static_cast<std::size_t>(bytes / MinRecordSize);
}

std::vector<TDayFileRef> DayFilesOfRange(const std::string& Path, int32_t MIndex, TDateTime Start,
                                         TDateTime Ende) {
    if (!std::isfinite(Start) || !std::isfinite(Ende))
        return {};
    // Day files exist only for the days a date can name.
    const TDateTime firstDay = DateOf(std::max(Start, EncodeDate(1, 1, 1)));
    const TDateTime lastDay = DateOf(std::min(Ende, EncodeDate(9999, 12, 31)));
    if (lastDay < firstDay)
        return {};
    if (lastDay - firstDay > MaxDaysProbedOneByOne)
        return ListDayFiles(Path, MIndex, firstDay, lastDay);
    std::vector<TDayFileRef> files;
    for (TDateTime day = firstDay; day <= lastDay; day += 1)
        files.push_back({day, DayFileName(Path, MIndex, day)});
    return files;
}

// The samples of a monitor's day files between Start and Ende, the days in
// order. Each file is read in one go without a lock; a missing file adds
// nothing, a damaged header raises.
TGraphSamples GatherSamples(const std::string& Path, int32_t MIndex, TDateTime Start, TDateTime Ende,
                            bool WithTimes) {
    TGraphSamples samples;
    const std::vector<TDayFileRef> files = DayFilesOfRange(Path, MIndex, Start, Ende);
    // A save may append meanwhile; the vectors then simply grow.
    const std::size_t atMost = RecordsAtMost(files);
    samples.Werte.reserve(atMost);
    if (WithTimes)
        samples.Times.reserve(atMost);
    std::string bytes;
    for (const TDayFileRef& file : files) {
        if (!FileSystem().ReadWholeFile(file.Filename, bytes))
            continue;
        const TDayFileHeader header = ParseDayFileHeader(bytes);
        ParseDayFileRecords(bytes, header, [&](const TDaySample& sample) {
            if (sample.DateTime < Start || sample.DateTime > Ende)
                return;
            samples.Werte.push_back(sample.Wert);
            if (WithTimes)
                samples.Times.push_back(sample.DateTime);
        });
    }
    return samples;
}

// 10 % above the largest value, the largest never taken below 0.
long double AutomaticMax(const TGraphSamples& samples) {
    double largest = 0.0;
    for (const double wert : samples.Werte)
        largest = std::max(largest, wert);
    const long double m = largest;
    return m / 10 + m;
}

// The top of the value axis. A scale of 0 or one that is not finite would
// make the curves meaningless (or divide by zero): the axis then runs to 1.
long double ScaleMax(const TMonitorGraphList& Graphs, const std::vector<TGraphSamples>& Samples, int YIndex) {
    long double max = 0;
    if (YIndex >= 0 && YIndex < Graphs.Count()) {
        max = Graphs.Items(YIndex)->Max();
        // A chosen graph with the automatic scale gets the automatic rule on its own samples.
        if (max <= -1)
            max = AutomaticMax(Samples[static_cast<std::size_t>(YIndex)]);
    } else if (Graphs.Count() > 0) {
        max = Graphs.Items(0)->Max();
        if (max <= -1)
            max = AutomaticMax(Samples.front());
    }
    const bool anySamples =
        std::any_of(Samples.begin(), Samples.end(), [](const TGraphSamples& s) { return !s.Empty(); });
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

void DrawLine(TCanvas& canvas, TPenStyle style, int x0, int y0, int x1, int y1) {
    canvas.Pen.Style = style;
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);
}

// Ticks, dotted grid lines and axis numbers of the value axis, and the time
// labels taken from the first graph's samples.
void DrawAxes(TCanvas& canvas, const TPlotArea& plot, long double max, const std::string& einheit,
              const TGraphSamples& timeSamples) {
    const double stepY = (plot.Bottom - plot.Top) / 10.0;
    const double stepX = (plot.Right - plot.Left) / 10.0;
    const std::size_t n = timeSamples.Times.size();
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
        const std::size_t k = static_cast<std::size_t>((n - 1) / 10.0 * i);
        const std::string time = FormatDateTime("hh:nn:ss", timeSamples.Times[std::min(k, n - 1)]);
        canvas.TextOut(x - TruncToInt(canvas.TextWidth(time) / 2.0), plot.Bottom + 20, time);
    }
    canvas.Pen.Style = psSolid;
}

// Trunc(value) for the rows of a curve: far outside the bitmap is bounded
// (the clipped picture is the same), not a number lies on 0. Plain double
// arithmetic: this runs once per sample.
int TruncOffset(double value) {
    if (!(value > -MaxCoordinateOffset))
        return std::isnan(value) ? 0 : -static_cast<int>(MaxCoordinateOffset);
    if (value > MaxCoordinateOffset)
        return static_cast<int>(MaxCoordinateOffset);
    return static_cast<int>(value); // truncates towards zero
}

// Samples spread evenly over the width, sample k at Left + (Right - Left) * k / n;
// values at or below 0 on the row above the bottom edge, values above the
// scale not clipped to the plot.
void DrawCurve(TCanvas& canvas, const TPlotArea& plot, long double max, const TGraphSamples& samples,
               TColor color) {
    const std::size_t n = samples.Count();
    const double scale = static_cast<double>((plot.Bottom - plot.Top) / max);
    const double stepX = static_cast<double>(plot.Right - plot.Left) / static_cast<double>(n);
    TCurvePolyline curve;
    for (std::size_t k = 0; k < n; ++k) {
        const int y = std::min(plot.Bottom - TruncOffset(scale * samples.Werte[k]), plot.Bottom - 1);
        curve.Add(plot.Left + TruncOffset(stepX * static_cast<double>(k)), y);
    }
    canvas.Pen.Color = CurveColor(color);
    canvas.Pen.Style = psSolid;
    canvas.Polyline(curve.Points());
}

void DrawLegend(TCanvas& canvas, const TMonitorGraphList& Graphs, int height, TColor BackColor) {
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

std::unique_ptr<TBitmap> RenderGraphBitmap(const std::string& Path, int width, int height, TColor BackColor,
                                           TMonitorGraphList& MonitorGraphList, TDateTime Start,
                                           TDateTime Ende, int YIndex, bool Legend) {
    auto bitmap = std::make_unique<TBitmap>(width, height);
    TCanvas& canvas = bitmap->Canvas();
    canvas.Brush.Color = BackColor;
    canvas.Pen = TPen{};
    canvas.Rectangle(0, 0, width, height);
    canvas.Pen.Color = clBlue;
    canvas.Font.Color = clBlue;
    const int legendHeight = Legend ? 30 : 0;

    // Each graph's files are read once, for the scale, the time labels and its curve.
    std::vector<TGraphSamples> samples;
    for (const auto& graph : MonitorGraphList)
        samples.push_back(GatherSamples(Path, graph->MIndex(), Start, Ende, samples.empty()));
    const long double max = ScaleMax(MonitorGraphList, samples, YIndex);
    const std::string einheit =
        MonitorGraphList.Count() > 0 ? MonitorGraphList.Items(0)->Einheit() : std::string();

    canvas.Font.Size = 9;
    const int labelWidth = canvas.TextWidth(TruncText(max) + " " + einheit);
    canvas.Font.Size = 6;
    const int timeHeight = canvas.TextHeight("99:99:99");
    const TPlotArea plot{labelWidth + 30, 20, width - 10, height - timeHeight - 30 - legendHeight};
    canvas.Rectangle(plot.Left, plot.Top, plot.Right, plot.Bottom);

    DrawAxes(canvas, plot, max, einheit, samples.empty() ? TGraphSamples() : samples.front());

    for (int i = 0; i < MonitorGraphList.Count(); ++i) {
        TMonitorGraph* graph = MonitorGraphList.Items(i);
        const TGraphSamples& own = samples[static_cast<std::size_t>(i)];
        graph->SetWerteCount(static_cast<int32_t>(own.Count()));
        if (!own.Empty())
            DrawCurve(canvas, plot, max, own, graph->Color());
    }

    if (Legend)
        DrawLegend(canvas, MonitorGraphList, height, BackColor);
    return bitmap;
}

} // namespace vyr
