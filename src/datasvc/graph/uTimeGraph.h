#pragma once
// The graph with a time axis: a sample's x is proportional to its time within
// Start–Ende, so that a night without data shows as a gap and the labels tell
// the truth. Chosen by the request's form (TGraphAxis::gaTime); the default
// renderer (uMonitorGraph.h) stays as it is.
#include "datasvc/graph/uGraphRequest.h"
#include "platform/gfx/Painter.h"

#include <optional>

#include <string>
#include <vector>

namespace vyr {

// Draws the day files below Path of the request's monitors between Start
// and Ende onto any painter of its size, and sets WerteCount of every curve.
//
// - Every curve shares the time axis and the value axis. The value axis runs
//   from the form's Min (none: the lowest sample) to the Max of the curve
//   that YIndex names (the first curve when YIndex names none), as in the
//   default form; AutoMax there covers the highest sample of every curve.
//   Automatic ends are widened to a step of 1, 2 or 5 × 10ⁿ; values outside
//   fixed ends are drawn at the plot's edge. Zero gets a line when in range.
// - A curve is broken where two samples lie further apart than three poll
//   intervals (two missed polls are bridged) or two pixel columns (a shorter
//   gap cannot be seen, and breaking there would leave stray holes in a
//   month's curve). Samples with such gaps on both sides get a small mark.
// - Grid lines and labels sit at round times (minutes, hours, days, weeks,
//   months, years), the step chosen from the measured width of the labels so
//   that none overlap; the labels are written by strftime in the process's
//   LC_TIME locale and name each tick without repeating (weekday or date
//   added where the range spans days).
// - With the request's message log, a thin line in a colour of its own marks
//   where each of the range's messages came (the newest thousand at most),
//   under the curves.
// - Memory grows with the width and the monitors, never with the samples:
//   each monitor's samples are folded into per-column first, last, lowest
//   and highest values as the day files are read (one file at a time, the
//   limit looked at before each). Days that lie wholly in a long range are
//   folded in from their summaries' buckets instead (uDaySummaryStore.h),
//   unless the request says otherwise.
//
// Errors (a damaged file) raise; so does the limit (ERenderCut).
void RenderTimeGraph(TPainter& painter, const std::string& Path, TGraphRequest& Request);

// What the plot says where there is nothing to draw.
inline constexpr const char* NoSamplesText = "Keine Werte im Zeitraum";
// The colour of a message's mark: light enough to lie under the curves
// without hiding them, and no colour a curve is given by name.
inline constexpr TColor MessageMarkColor = RGBToColor(0xF5, 0xB0, 0x41);

// The value axis: its ends and the step between its labels.
struct TValueScale {
    double Low = 0;
    double High = 1;
    double Step = 0.1;
};

// The scale for samples between DataLow and DataHigh (no samples: Count 0),
// with at most about MaxSteps steps; a fixed end is kept as given, an
// automatic one moves out to a multiple of the step.
TValueScale ChooseValueScale(double DataLow, double DataHigh, long long Count, std::optional<double> FixedLow,
                             std::optional<double> FixedHigh, int MaxSteps);

// One label below the time axis.
struct TTimeTick {
    TDateTime Moment = 0;
    std::string Text;
};

// The round times between Start and Ende whose labels (measured by the
// painter's current font) fit PlotWidth pixels without touching.
std::vector<TTimeTick> ChooseTimeTicks(TPainter& Painter, TDateTime Start, TDateTime Ende, int PlotWidth);

} // namespace vyr
