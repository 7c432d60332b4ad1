#pragma once
// History made in a test: day files of chosen samples, and curve lists.
#include "datasvc/graph/uMonitorGraph.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/Color.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyr::test {

// The day file of monitor `index` for `day` below `dir`, holding `samples`
// (time, value) in the given order.
void WriteDay(const std::string& dir, int32_t index, TDateTime day,
              const std::vector<std::pair<TDateTime, double>>& samples);

// The value text of record `record` (counted from 0) of a day file no longer
// reads as a number: readers skip that record as damaged.
void DamageValueText(const std::string& name, int record);

// Every file below `dir` unmodified for an hour: settled, as a past day's
// files are (only those get summaries).
void SettleFiles(const std::string& dir);

// A curve of monitor `index` at the end of `list`.
TMonitorGraph* AddGraph(TMonitorGraphList& list, int32_t index, TColor color, long double max,
                        const std::string& name = "T", const std::string& einheit = "C");

// The curves of `list` drawn as RenderGraph draws a request of these
// fields; the list, with the counts the render set, stays the caller's.
struct TCurvesView {
    TCurvesView(int width, int height, TColor backColor, TDateTime start, TDateTime ende, int yIndex,
                bool legend, TGraphForm form = {}, TRenderLimit limit = {})
        : Width(width), Height(height), BackColor(backColor), Start(start), Ende(ende), YIndex(yIndex),
          Legend(legend), Form(std::move(form)), Limit(std::move(limit)) {}
    int Width = 0;
    int Height = 0;
    TColor BackColor = clWhite;
    TDateTime Start = 0;
    TDateTime Ende = 0;
    int YIndex = -1;
    bool Legend = false;
    TGraphForm Form = {};
    TRenderLimit Limit = {};
    // The controller's messages the time axis form marks; none: no marks.
    const TMessageLog* Messages = nullptr;
    // Whole days of long ranges from their summaries; false: every sample.
    bool FromSummaries = true;
};
void RenderCurves(TPainter& painter, const std::string& dir, TMonitorGraphList& list, TCurvesView view);
std::unique_ptr<TBitmap> RenderCurvesBitmap(const std::string& dir, TMonitorGraphList& list,
                                            TCurvesView view);

} // namespace vyr::test
