// The graph with a time axis: samples placed by their time, shared scales
// that fit the data, labels at round times.
#include "datasvc/graph/uTimeGraph.h"

#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uMessageLog.h"
#include "datasvc/history/uRangeSamples.h"
#include "platform/core/Regional.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>

namespace vyr {

namespace {

// Every text of the picture (axis numbers, time labels, legend) has this size.
constexpr int TextSize = 9;
// Magnitudes beyond this are drawn as this: they are no measurement, the
// scale arithmetic stays finite, and the columns' floats can hold them.
constexpr double ValueBound = 1e38;
// Gaps of this many poll intervals break a curve: one or two lost polls do not.
constexpr int GapPolls = 3;
// ... and gaps of this many pixel columns at least.
constexpr double GapColumns = 2;

// A graph marks this many of the range's newest messages at most.
constexpr std::size_t MaxMessageMarks = 1000;

TColor CurveColor(TColor color) {
    return color == clNone ? clBlack : color;
}

// One pixel column's samples of one monitor. Floats: a column needs no more
// precision than a pixel, and this is what the memory of a render is made of.
struct TColumn {
    float First = 0, Last = 0, Low = 0, High = 0;
    bool Filled = false;
    // The samples before this column lie further back than the gap limit.
    bool BreakBefore = false;
};

// One monitor of the graph (shared by all its curves).
struct TTimeCurve {
    int32_t MIndex = 0;
    long long Count = 0;
    double Low = std::numeric_limits<double>::infinity();
    double High = -std::numeric_limits<double>::infinity();
    TDateTime Previous = 0;
    // Empty until the first sample: a monitor without samples costs nothing.
    std::vector<TColumn> Columns;
};

void AddSample(TTimeCurve& curve, const TDaySample& sample, TDateTime Start, TDateTime Span, int columns,
               TDateTime GapDays) {
    if (!std::isfinite(sample.Wert))
        return;
    const double value = std::clamp(sample.Wert, -ValueBound, ValueBound);
    if (curve.Columns.empty())
        curve.Columns.resize(static_cast<std::size_t>(columns));
    const double place = std::floor((sample.DateTime - Start) / Span * columns);
    const auto index = static_cast<std::size_t>(std::clamp(place, 0.0, static_cast<double>(columns - 1)));
    TColumn& column = curve.Columns[index];
    const auto v = static_cast<float>(value);
    if (!column.Filled) {
        // Times are whole milliseconds: half of one absorbs the rounding of the day fraction.
        const bool gap = curve.Count > 0 && sample.DateTime - curve.Previous > GapDays + 0.5 / MSecsPerDay;
        column = {v, v, v, v, true, gap};
    } else {
        column.Last = v;
        column.Low = std::min(column.Low, v);
        column.High = std::max(column.High, v);
    }
    ++curve.Count;
    curve.Previous = sample.DateTime;
    curve.Low = std::min(curve.Low, value);
    curve.High = std::max(curve.High, value);
}

// A bucket of a day's summary, folded in as its samples are when they all
// fall into one column (its first and last time tell): the same first, last,
// lowest and highest value, and the gap before its first sample. A bucket
// whose samples fall into two columns goes to the column of its middle time,
// one column from some of them. No gap inside a bucket breaks the curve: a
// bucket is narrower than the two columns a gap must exceed.
void AddBucket(TTimeCurve& curve, const TSummaryBucket& bucket, TDateTime Day, TDateTime Start,
               TDateTime Span, int columns, TDateTime GapDays) {
    if (bucket.Count() == 0)
        return;
    const auto bounded = [](double v) { return std::clamp(v, -ValueBound, ValueBound); };
    if (curve.Columns.empty())
        curve.Columns.resize(static_cast<std::size_t>(columns));
    const TDateTime first = Day + bucket.FirstMs() / MSecsPerDay;
    const TDateTime last = Day + bucket.LastMs() / MSecsPerDay;
    const double place = std::floor(((first + last) / 2 - Start) / Span * columns);
    const auto index = static_cast<std::size_t>(std::clamp(place, 0.0, static_cast<double>(columns - 1)));
    TColumn& column = curve.Columns[index];
    const auto low = static_cast<float>(bounded(bucket.Min));
    const auto high = static_cast<float>(bounded(bucket.Max));
    if (!column.Filled) {
        const bool gap = curve.Count > 0 && first - curve.Previous > GapDays + 0.5 / MSecsPerDay;
        column = {static_cast<float>(bounded(bucket.First)),
                  static_cast<float>(bounded(bucket.Last)),
                  low,
                  high,
                  true,
                  gap};
    } else {
        column.Last = static_cast<float>(bounded(bucket.Last));
        column.Low = std::min(column.Low, low);
        column.High = std::max(column.High, high);
    }
    curve.Count += bucket.Count();
    curve.Previous = last;
    curve.Low = std::min(curve.Low, bounded(bucket.Min));
    curve.High = std::max(curve.High, bounded(bucket.Max));
}

// ---- value axis ----

// The smallest of 1, 2, 5 × 10ⁿ that is at least Raw.
double NiceStep(double Raw) {
    const double power = std::pow(10.0, std::floor(std::log10(Raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= Raw * (1 - 1e-12))
            return m * power;
    return 10 * power;
}

std::string NumberText(double Value, double Step) {
    const int decimals = Step >= 1 ? 0 : std::min(15, static_cast<int>(std::ceil(-std::log10(Step) - 1e-9)));
    if (std::fabs(Value) < Step / 2)
        Value = 0; // no "-0"
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, Value);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', DecimalSeparator());
    return result;
}

// ---- time axis ----

enum class TStepKind { skSeconds, skDays, skMonths };

struct TTimeStep {
    TStepKind Kind;
    int Amount;
};

constexpr std::array<TTimeStep, 38> TimeSteps = {{
    {TStepKind::skSeconds, 1},     {TStepKind::skSeconds, 2},     {TStepKind::skSeconds, 5},
    {TStepKind::skSeconds, 10},    {TStepKind::skSeconds, 15},    {TStepKind::skSeconds, 30},
    {TStepKind::skSeconds, 60},    {TStepKind::skSeconds, 120},   {TStepKind::skSeconds, 300},
    {TStepKind::skSeconds, 600},   {TStepKind::skSeconds, 900},   {TStepKind::skSeconds, 1800},
    {TStepKind::skSeconds, 3600},  {TStepKind::skSeconds, 7200},  {TStepKind::skSeconds, 10800},
    {TStepKind::skSeconds, 21600}, {TStepKind::skSeconds, 43200}, {TStepKind::skDays, 1},
    {TStepKind::skDays, 2},        {TStepKind::skDays, 7},        {TStepKind::skMonths, 1},
    {TStepKind::skMonths, 2},      {TStepKind::skMonths, 3},      {TStepKind::skMonths, 6},
    {TStepKind::skMonths, 12},     {TStepKind::skMonths, 24},     {TStepKind::skMonths, 60},
    {TStepKind::skMonths, 120},    {TStepKind::skMonths, 240},    {TStepKind::skMonths, 600},
    {TStepKind::skMonths, 1200},   {TStepKind::skMonths, 2400},   {TStepKind::skMonths, 6000},
    {TStepKind::skMonths, 12000},  {TStepKind::skMonths, 24000},  {TStepKind::skMonths, 60000},
    {TStepKind::skMonths, 120000}, {TStepKind::skMonths, 240000},
}};

double StepDays(const TTimeStep& step) {
    switch (step.Kind) {
    case TStepKind::skSeconds:
        return step.Amount / SecsPerDay;
    case TStepKind::skDays:
        return step.Amount;
    case TStepKind::skMonths:
        return step.Amount * 30.4;
    }
    return 1;
}

// The strftime pattern that names every tick of the step between the two
// moments once: the time of day, with the weekday (within a week) or the
// date when the ticks fall on several days; weekdays, dates, months, years.
const char* TickPattern(const TTimeStep& step, TDateTime First, TDateTime Last) {
    const double span = Last - First;
    switch (step.Kind) {
    case TStepKind::skSeconds:
        if (DateOf(First) == DateOf(Last))
            return step.Amount < 60 ? "%H:%M:%S" : "%H:%M";
        if (span < 6.5)
            return step.Amount < 60 ? "%a %H:%M:%S" : "%a %H:%M";
        return step.Amount < 60 ? "%e %b %H:%M:%S" : "%e %b %H:%M";
    case TStepKind::skDays:
        if (span < 6.5)
            return "%a";
        return span < 360 ? "%e %b" : "%e %b %Y";
    case TStepKind::skMonths:
        if (step.Amount >= 12)
            return "%Y";
        return span < 360 ? "%b" : "%b %Y";
    }
    return "%c";
}

// The moment as the process's locale writes it by Pattern.
std::string LocaleTimeText(const char* Pattern, TDateTime Moment) {
    const std::tm parts = ToLocalTm(Moment);
    char text[128];
    const std::size_t length = std::strftime(text, sizeof text, Pattern, &parts);
    std::string result(text, length);
    // %e pads single-digit days with a blank.
    const std::size_t first = result.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : result.substr(first);
}

// The ticks of one step within [Start, Ende], at most MaxTicks + 1 (more: empty).
std::vector<TDateTime> TickMoments(const TTimeStep& step, TDateTime Start, TDateTime Ende, int MaxTicks) {
    std::vector<TDateTime> moments;
    const auto add = [&](TDateTime moment) {
        if (moment < Start - 1e-9 || moment > Ende + 1e-9)
            return true;
        if (static_cast<int>(moments.size()) > MaxTicks) {
            moments.clear();
            return false;
        }
        moments.push_back(moment);
        return true;
    };
    switch (step.Kind) {
    case TStepKind::skSeconds: {
        const TDateTime day = DateOf(Start);
        const double perDay = SecsPerDay / step.Amount;
        const double first = std::ceil((Start - day) * perDay - 1e-6);
        for (double k = first; day + k / perDay <= Ende + 1e-9; ++k)
            if (!add(day + k / perDay))
                break;
        break;
    }
    case TStepKind::skDays: {
        TDateTime day = DateOf(Start);
        if (day < Start - 1e-9)
            day += 1;
        if (step.Amount == 7)
            day += (8 - DayOfWeekMonday1(day)) % 7; // Mondays
        else
            day += std::fmod(std::fmod(day, step.Amount) + step.Amount, step.Amount) == 0 ? 0 : 1;
        for (; day <= Ende + 1e-9; day += step.Amount)
            if (!add(day))
                break;
        break;
    }
    case TStepKind::skMonths: {
        int year, month, day;
        DecodeDate(Start, year, month, day);
        long long index = year * 12LL + (month - 1);
        if (EncodeDate(year, month, 1) < Start - 1e-9)
            ++index;
        index += (step.Amount - index % step.Amount) % step.Amount;
        for (; index < 10000 * 12LL; index += step.Amount) {
            const TDateTime first =
                EncodeDate(static_cast<int>(index / 12), static_cast<int>(index % 12) + 1, 1);
            if (first > Ende + 1e-9 || !add(first))
                break;
        }
        break;
    }
    }
    return moments;
}

// ---- layout ----

struct TPlot {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TLegendItem {
    std::string Caption;
    TColor Color;
    int X, Row;
};

// Legend items laid out in rows that fit the width: an item that would
// reach past the right edge starts a new row.
std::vector<TLegendItem> LayoutLegend(TPainter& painter, const TMonitorGraphList& Graphs, int width,
                                      int swatch, int& rows) {
    std::vector<TLegendItem> items;
    constexpr int Margin = 4;
    int x = Margin, row = 0;
    for (const auto& graph : Graphs) {
        const std::string caption = graph->Name() + " (" + std::to_string(graph->WerteCount()) + ")";
        const int itemWidth = swatch + 4 + painter.TextWidth(caption);
        if (x > Margin && x + itemWidth > width - Margin) {
            x = Margin;
            ++row;
        }
        items.push_back({caption, CurveColor(graph->Color()), x, row});
        x += itemWidth + 2 * swatch;
    }
    rows = items.empty() ? 0 : row + 1;
    return items;
}

int RowOf(double value, const TValueScale& scale, const TPlot& plot) {
    const double place = (value - scale.Low) / (scale.High - scale.Low);
    const double y = plot.Bottom - place * (plot.Bottom - plot.Top);
    return static_cast<int>(
        std::lround(std::clamp(y, static_cast<double>(plot.Top), static_cast<double>(plot.Bottom))));
}

void DrawCurve(TPainter& painter, const TTimeCurve& curve, const TValueScale& scale, const TPlot& plot) {
    std::vector<std::pair<int, int>> run;
    const auto flush = [&] {
        if (run.empty())
            return;
        if (run.front().first == run.back().first) {
            // Samples with gaps on both sides would be a pixel or a hairline:
            // a mark three pixels wide shows them.
            const auto [low, high] = std::minmax_element(
                run.begin(), run.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
            const TBrush brush = painter.Brush;
            painter.Brush.Color = painter.Pen.Color;
            painter.Rectangle(run.front().first - 1, low->second - 1, run.front().first + 2,
                              high->second + 2);
            painter.Brush = brush;
            run.clear();
            return;
        }
        // The last point of a run is set too (a line leaves out its end).
        run.emplace_back(run.back().first + 1, run.back().second);
        painter.Polyline(run);
        run.clear();
    };
    const auto add = [&](int x, int y) {
        if (run.empty() || run.back() != std::make_pair(x, y))
            run.emplace_back(x, y);
    };
    const double columns = static_cast<double>(curve.Columns.size());
    for (std::size_t i = 0; i < curve.Columns.size(); ++i) {
        const TColumn& column = curve.Columns[i];
        if (!column.Filled)
            continue;
        if (column.BreakBefore)
            flush();
        const int x =
            plot.Left + static_cast<int>((static_cast<double>(i) + 0.5) * (plot.Right - plot.Left) / columns);
        add(x, RowOf(column.First, scale, plot));
        add(x, RowOf(column.Low, scale, plot));
        add(x, RowOf(column.High, scale, plot));
        add(x, RowOf(column.Last, scale, plot));
    }
    flush();
}

// The columns of the plot where messages of the range came, each once. A
// range's second End is taken whole, as the messages answer takes it; a
// message in it lies at the plot's right edge.
std::set<int> MessageColumns(const TGraphRequest& Request, const TPlot& plot, TDateTime span) {
    std::set<int> columns;
    if (Request.Messages == nullptr)
        return columns;
    for (const TControllerMessage& message :
         Request.Messages->Read(Request.Start, Request.Ende + 1 / SecsPerDay, MaxMessageMarks)) {
        const double place = (MessageWallTime(message) - Request.Start) / span;
        const int x =
            plot.Left + static_cast<int>(std::lround(std::clamp(place, 0.0, 1.0) * (plot.Right - plot.Left)));
        // Inside the plot's frame.
        columns.insert(std::clamp(x, plot.Left + 1, std::max(plot.Left + 1, plot.Right - 1)));
    }
    return columns;
}

void DrawMessageMarks(TPainter& painter, const std::set<int>& columns, const TPlot& plot) {
    painter.Pen = TPen{MessageMarkColor, psSolid};
    for (const int x : columns) {
        painter.MoveTo(x, plot.Top + 1);
        painter.LineTo(x, plot.Bottom);
    }
}

} // namespace

TValueScale ChooseValueScale(double DataLow, double DataHigh, long long Count, std::optional<double> FixedLow,
                             std::optional<double> FixedHigh, int MaxSteps) {
    MaxSteps = std::max(MaxSteps, 1);
    double low = FixedLow.value_or(Count > 0 ? DataLow : 0);
    double high = FixedHigh.value_or(Count > 0 ? DataHigh : std::max(low + 1, 1.0));
    // Data that differ only in their last digits are one value: a scale
    // between them would have labels that all read the same.
    if (!FixedLow && !FixedHigh && high - low <= std::max(std::fabs(high), std::fabs(low)) * 1e-9)
        high = low;
    if (!(high > low)) {
        const double room = std::max(1.0, std::fabs(high) * 0.1);
        if (!FixedLow && !FixedHigh) { // one value throughout: a band around it, not below 0 when it is not
            if (low == 0) {
                high = 1;
            } else {
                low -= room / 2;
                high += room / 2;
                if (DataLow >= 0 && low < 0)
                    low = 0;
            }
        } else if (!FixedHigh) {
            high = low + room;
        } else if (!FixedLow) {
            low = (high >= 0 && high - room < 0) ? 0 : high - room;
        } else {
            high = low + 1; // contradicting fixed ends: the bottom holds
        }
    }
    // Ends too close for distinct labels (fixed ones, or where adding 1 was lost
    // in the digits): the top moves up.
    if (!(high - low > std::max(std::fabs(high), std::fabs(low)) * 1e-9))
        high = low + std::max(1.0, std::fabs(low) * 0.1);
    TValueScale scale;
    for (double step = NiceStep((high - low) / MaxSteps);; step = NiceStep(step * 1.5)) {
        if (!(step > 0) || !std::isfinite(step)) {
            scale = {low, high, high - low};
            break;
        }
        scale.Step = step;
        scale.Low = FixedLow ? low : std::floor(low / step) * step;
        scale.High = FixedHigh ? high : std::ceil(high / step) * step;
        if ((scale.High - scale.Low) / step <= MaxSteps + 0.5)
            break;
    }
    if (!(scale.High > scale.Low))
        scale.High = scale.Low + 1;
    return scale;
}

std::vector<TTimeTick> ChooseTimeTicks(TPainter& Painter, TDateTime Start, TDateTime Ende, int PlotWidth) {
    // Times a date can name.
    Start = std::max(Start, EncodeDate(1, 1, 1));
    Ende = std::min(Ende, EncodeDate(9999, 12, 31) + 1 - 1 / MSecsPerDay);
    if (!(Ende > Start) || PlotWidth < 1)
        return {};
    const double span = Ende - Start;
    // A range that ends at a midnight gets no tick there: its text would be
    // that of the first tick, a day later.
    const TDateTime lastTick = TimeOf(Ende) == 0 ? Ende - 1 / MSecsPerDay : Ende;
    const int gap = std::max(4, Painter.TextHeight("0") / 2);
    const int maxTicks = std::max(1, PlotWidth / gap);
    std::vector<TTimeTick> ticks;
    for (const TTimeStep& step : TimeSteps) {
        if (span / StepDays(step) > maxTicks)
            continue;
        const std::vector<TDateTime> moments = TickMoments(step, Start, lastTick, maxTicks);
        if (moments.empty())
            continue;
        const char* pattern = TickPattern(step, moments.front(), moments.back());
        ticks.clear();
        bool fits = true;
        double lastRight = -std::numeric_limits<double>::infinity();
        std::set<std::string> texts;
        for (const TDateTime moment : moments) {
            TTimeTick tick{moment, LocaleTimeText(pattern, moment)};
            const double center = (moment - Start) / span * PlotWidth;
            const double half = Painter.TextWidth(tick.Text) / 2.0;
            if (center - half < lastRight + gap || !texts.insert(tick.Text).second) {
                fits = false;
                break;
            }
            lastRight = center + half;
            ticks.push_back(std::move(tick));
        }
        if (fits)
            return ticks;
    }
    // No step fits (a picture narrower than one label): the drawing leaves out
    // what overlaps.
    return ticks;
}

void RenderTimeGraph(TPainter& painter, const std::string& Path, TGraphRequest& Request) {
    const TGraphForm& form = Request.Form;
    painter.Pen = TPen{};
    painter.Brush.Color = Request.BackColor;
    painter.Rectangle(0, 0, Request.Width, Request.Height);

    // Gather: each monitor once, its samples folded into the picture's columns.
    const int columns = std::max(Request.Width, 1);
    const TDateTime span = std::max(Request.Ende - Request.Start, 1 / MSecsPerDay);
    const TDateTime gapDays = std::max(
        GapPolls * static_cast<double>(form.PollInterval.count()) / MSecsPerDay, GapColumns * span / columns);
    std::vector<TTimeCurve> curves;
    std::vector<std::size_t> curveOfGraph;
    for (const int32_t index : Request.List.Monitors(curveOfGraph))
        curves.emplace_back().MIndex = index;
    std::string bytes; // one day file at a time
    const int32_t bucketSeconds = Request.FromSummaries ? SummaryBucketSeconds(span, columns) : 0;
    for (TTimeCurve& curve : curves)
        ForEachDayFile(Path, curve.MIndex, Request.Start, Request.Ende, Request.Limit,
                       [&](std::size_t, const TDayFileRef& file) {
                           if (const auto level = TDaySummaryStore::Process().LevelIn(
                                   file, bucketSeconds, Request.Start, Request.Ende)) {
                               for (const TSummaryBucket& bucket : level->Buckets)
                                   AddBucket(curve, bucket, file.Day, Request.Start, span, columns, gapDays);
                               return;
                           }
                           ReadDaySamples(file, bytes, std::numeric_limits<int32_t>::max(), Request.Start,
                                          Request.Ende, [&](const TDaySample& sample) {
                                              AddSample(curve, sample, Request.Start, span, columns, gapDays);
                                          });
                       });
    long long count = 0;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const TTimeCurve& curve : curves) {
        count += curve.Count;
        low = std::min(low, curve.Low);
        high = std::max(high, curve.High);
    }
    for (int i = 0; i < Request.List.Count(); ++i)
        Request.List.Items(i)->SetWerteCount(static_cast<int32_t>(
            std::min<long long>(curves[curveOfGraph[static_cast<std::size_t>(i)]].Count, INT32_MAX)));

    // Layout, from the bottom up: legend rows, time labels, plot.
    painter.Font.Size = TextSize;
    painter.Font.Color = clBlue;
    const int textHeight = painter.TextHeight("0");
    int legendRows = 0;
    const std::vector<TLegendItem> legend =
        Request.Legend ? LayoutLegend(painter, Request.List, Request.Width, textHeight, legendRows)
                       : std::vector<TLegendItem>{};
    const int legendHeight = legendRows * (textHeight + 4);
    TPlot plot;
    plot.Top = textHeight / 2 + 4;
    plot.Bottom = Request.Height - legendHeight - textHeight - 8;

    std::optional<double> fixedLow, fixedHigh;
    if (form.Min)
        fixedLow = std::clamp(static_cast<double>(*form.Min), -ValueBound, ValueBound);
    if (Request.List.Count() > 0) {
        const int scaleGraph =
            Request.YIndex >= 0 && Request.YIndex < Request.List.Count() ? Request.YIndex : 0;
        const long double max = Request.List.Items(scaleGraph)->Max();
        if (max > AutoMax)
            fixedHigh = std::clamp(static_cast<double>(max), -ValueBound, ValueBound);
    }
    const int maxSteps = std::max(1, (plot.Bottom - plot.Top) / (2 * textHeight));
    const TValueScale scale = ChooseValueScale(low, high, count, fixedLow, fixedHigh, maxSteps);
    const std::string einheit = Request.List.Count() > 0 ? Request.List.Items(0)->Einheit() : std::string();
    std::vector<std::pair<double, std::string>> valueLabels;
    int labelWidth = 0;
    const double firstStep = std::ceil(scale.Low / scale.Step - 1e-9);
    for (double k = firstStep; k * scale.Step <= scale.High + scale.Step * 1e-9 && valueLabels.size() < 1000;
         ++k) {
        const double value = k * scale.Step;
        valueLabels.emplace_back(value, NumberText(value, scale.Step) + einheit);
        labelWidth = std::max(labelWidth, painter.TextWidth(valueLabels.back().second));
    }
    plot.Left = labelWidth + 8;
    plot.Right = Request.Width - 8;
    if (plot.Right - plot.Left < 2 || plot.Bottom - plot.Top < 2)
        return; // no room for a plot

    painter.Pen = TPen{clBlue, psSolid};
    painter.Brush.Color = Request.BackColor;
    painter.Rectangle(plot.Left, plot.Top, plot.Right + 1, plot.Bottom + 1);

    // Value axis: grid, zero line, numbers.
    for (const auto& [value, text] : valueLabels) {
        const int y = RowOf(value, scale, plot);
        painter.Pen = TPen{std::fabs(value) < scale.Step / 2 ? clGray : clSilver,
                           std::fabs(value) < scale.Step / 2 ? psSolid : psDot};
        painter.MoveTo(plot.Left + 1, y);
        painter.LineTo(plot.Right, y);
        painter.Pen = TPen{clBlue, psSolid};
        painter.MoveTo(plot.Left - 4, y);
        painter.LineTo(plot.Left, y);
        painter.TextOut(plot.Left - 6 - painter.TextWidth(text), y - textHeight / 2, text);
    }

    // Time axis: grid and labels, each label inside the picture and clear of the one before.
    const int plotWidth = plot.Right - plot.Left;
    int lastRight = std::numeric_limits<int>::min();
    for (const TTimeTick& tick : ChooseTimeTicks(painter, Request.Start, Request.Ende, plotWidth)) {
        const int x =
            plot.Left + static_cast<int>(std::lround((tick.Moment - Request.Start) / span * plotWidth));
        painter.Pen = TPen{clSilver, psDot};
        painter.MoveTo(x, plot.Top + 1);
        painter.LineTo(x, plot.Bottom);
        painter.Pen = TPen{clBlue, psSolid};
        painter.MoveTo(x, plot.Bottom);
        painter.LineTo(x, plot.Bottom + 4);
        const int textWidth = painter.TextWidth(tick.Text);
        const int left = std::clamp(x - textWidth / 2, 0, std::max(0, Request.Width - textWidth));
        if (left <= lastRight)
            continue;
        painter.TextOut(left, plot.Bottom + 5, tick.Text);
        lastRight = left + textWidth;
    }

    DrawMessageMarks(painter, MessageColumns(Request, plot, span), plot);

    if (count == 0) {
        const int textWidth = painter.TextWidth(NoSamplesText);
        painter.TextOut(plot.Left + std::max(1, (plotWidth - textWidth) / 2),
                        (plot.Top + plot.Bottom - textHeight) / 2, NoSamplesText);
    }
    for (int i = 0; i < Request.List.Count(); ++i) {
        const TTimeCurve& curve = curves[curveOfGraph[static_cast<std::size_t>(i)]];
        painter.Pen = TPen{CurveColor(Request.List.Items(i)->Color()), psSolid};
        DrawCurve(painter, curve, scale, plot);
    }

    // Legend: a swatch as high as the text, the name and the count, in rows.
    const int legendTop = Request.Height - legendHeight;
    for (const TLegendItem& item : legend) {
        const int y = legendTop + item.Row * (textHeight + 4) + 2;
        painter.Pen = TPen{item.Color, psSolid};
        painter.Brush.Color = item.Color;
        painter.Rectangle(item.X, y, item.X + textHeight, y + textHeight);
        painter.Brush.Color = Request.BackColor;
        painter.TextOut(item.X + textHeight + 4, y, item.Caption);
    }
}

} // namespace vyr
