#pragma once
// A graph as it is asked for: its size and colours, the curves, the range,
// the scale, the legend, the form, the limit of the render and the
// controller's messages to mark. The one value
// every renderer, the range summary and every answer that draws takes.
#include "datasvc/history/uRenderLimit.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/Color.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyr {

class TMessageLog;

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

// How the curves are drawn, beyond what each curve says.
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

  private:
    TItems FItems;
};

struct TGraphRequest {
    int Width = 0;
    int Height = 0;
    TColor BackColor = clNone;
    // The curves in the order they are drawn, each with its colour and top;
    // a render sets each curve's WerteCount.
    TMonitorGraphList List;
    TDateTime Start = 0;
    TDateTime Ende = 0;
    // The curve whose scale the value axis shows; any other number: the first.
    int YIndex = -1;
    bool Legend = false;
    TGraphForm Form;
    TRenderLimit Limit;
    // Where the controller's messages are kept: the time axis form marks
    // when each came. None: no marks.
    const TMessageLog* Messages = nullptr;
    // Days that lie wholly in a long range are drawn from their summaries
    // (uDaySummaryStore.h) where a bucket is narrower than half a pixel
    // column; false draws every sample.
    bool FromSummaries = true;
};

} // namespace vyr
