#pragma once
// Graphs of the history: the curves asked for and the renderer that draws
// them from the day files.
#include "datasvc/uRangeSamples.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Color.h"
#include "platform/gfx/Painter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vyr {

// One curve of a graph.
class TMonitorGraph {
  public:
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }
    int32_t MIndex() const { return FMIndex; }
    void SetMIndex(int32_t value) { FMIndex = value; }
    const std::string& Einheit() const { return FEinheit; }
    void SetEinheit(std::string value) { FEinheit = std::move(value); }
    long double Max() const { return FMax; }
    void SetMax(long double value) { FMax = value; }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    int32_t WerteCount() const { return FWerteCount; }
    void SetWerteCount(int32_t value) { FWerteCount = value; }

  private:
    TColor FColor = clNone;
    int32_t FMIndex = 0;
    std::string FEinheit;
    long double FMax = -1.0L;
    std::string FName;
    int32_t FWerteCount = 0;
};

// Which renderer draws the graph: the samples spread by their place in the
// list (the default, below) or by their time (uTimeGraph.h).
enum class TGraphAxis : uint8_t { gaSamples, gaTime };

// A Max of this or below is the automatic scale top.
inline constexpr long double AutoMax = -1.0L;

// How the curves are drawn, beyond what each curve says. It travels with the
// list so that every painter and every caller of RenderGraph gets it.
struct TGraphForm {
    TGraphAxis Axis = TGraphAxis::gaSamples;
    // Bottom of the value axis of the time axis form; none: the data's lowest.
    std::optional<long double> Min;
    // How often samples are taken: the time form breaks a curve at a longer
    // gap (see uTimeGraph.h). Zero when unknown.
    std::chrono::milliseconds PollInterval{0};
};

class TMonitorGraphList {
  public:
    using TItems = std::vector<std::unique_ptr<TMonitorGraph>>;

    int Count() const { return static_cast<int>(FItems.size()); }
    TMonitorGraph* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
    TMonitorGraph* Add(std::unique_ptr<TMonitorGraph> graph);
    void Clear() { FItems.clear(); }
    TMonitorGraph* MonitorOfIndex(int32_t value) const;
    // Each monitor of the curves once, in the order it first appears; PlaceOfGraph
    // gets, for every curve, the place of its monitor in that list.
    std::vector<int32_t> Monitors(std::vector<std::size_t>& PlaceOfGraph) const;
    TItems::const_iterator begin() const { return FItems.begin(); }
    TItems::const_iterator end() const { return FItems.end(); }
    const TGraphForm& Form() const { return FForm; }
    void SetForm(TGraphForm value) { FForm = std::move(value); }

  private:
    TItems FItems;
    TGraphForm FForm;
};

// Draws the day files below Path of the graphs' monitors between Start and
// Ende onto a new bitmap by RenderGraph (below: the default form is described
// here, the time axis in uTimeGraph.h). Sets WerteCount of every graph.
// Errors (a damaged file) raise; so does the limit (ERenderCut).
//
// Memory does not grow with the range nor with the curves: each monitor's
// samples go straight into the pixel columns of its curve, and curves of
// the same monitor share one. The place of a sample depends on how many the
// curve has, so the count comes first: from the headers of the days wholly
// inside the range (the files of the first and last day, and all files of a
// monitor whose samples set the scale, are read through). A count that the
// drawing pass finds wrong (a damaged record, a file replaced meanwhile)
// makes that monitor, or the whole picture when its scale changed, be drawn
// again with the count found.
std::unique_ptr<TBitmap> RenderGraphBitmap(const std::string& Path, int width, int height, TColor BackColor,
                                           TMonitorGraphList& MonitorGraphList, TDateTime Start,
                                           TDateTime Ende, int YIndex, bool Legend,
                                           const TRenderLimit& Limit = {});

// The same picture drawn by any painter of width × height (a bitmap's canvas,
// a vector picture). A list whose form asks for the time axis is drawn by
// RenderTimeGraph instead.
void RenderGraph(TPainter& painter, const std::string& Path, int width, int height, TColor BackColor,
                 TMonitorGraphList& MonitorGraphList, TDateTime Start, TDateTime Ende, int YIndex,
                 bool Legend, const TRenderLimit& Limit = {});

// What the day files that a graph reads were like: a fingerprint of each
// file's name, size, modification time and identity (a missing file counts
// too), and the latest modification time of those that exist. The renderer
// draws the same picture from the same parameters as long as the fingerprint
// stays the same. Looks at the files that RenderGraph would read, no more;
// raises ERenderCut at the limit.
struct TDayFilesStamp {
    uint64_t Fingerprint = 0;
    std::optional<std::chrono::system_clock::time_point> LastModified;
    // No file was modified in the last SettleTime: a file's modification time
    // is kept in steps of the kernel's clock tick, so a write that does not
    // change the size (a save's header) may leave the time as it was within
    // one tick. Only a settled stamp tells one content from another.
    bool Settled = true;
};
TDayFilesStamp StampDayFiles(const std::string& Path, const TMonitorGraphList& MonitorGraphList,
                             TDateTime Start, TDateTime Ende, const TRenderLimit& Limit = {});

} // namespace vyr
