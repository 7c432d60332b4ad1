#pragma once
// Graphs of the history: the curves asked for and the renderer that draws
// them from the day files.
#include "platform/core/DateTime.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Color.h"

#include <cstdint>
#include <memory>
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

class TMonitorGraphList {
  public:
    using TItems = std::vector<std::unique_ptr<TMonitorGraph>>;

    int Count() const { return static_cast<int>(FItems.size()); }
    TMonitorGraph* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
    TMonitorGraph* Add(std::unique_ptr<TMonitorGraph> graph);
    void Clear() { FItems.clear(); }
    TMonitorGraph* MonitorOfIndex(int32_t value) const;
    TItems::const_iterator begin() const { return FItems.begin(); }
    TItems::const_iterator end() const { return FItems.end(); }

  private:
    TItems FItems;
};

// Draws the day files below Path of the graphs' monitors between Start and
// Ende. Sets WerteCount of every graph. Errors (a damaged file) raise.
std::unique_ptr<TBitmap> RenderGraphBitmap(const std::string& Path, int width, int height, TColor BackColor,
                                           TMonitorGraphList& MonitorGraphList, TDateTime Start,
                                           TDateTime Ende, int YIndex, bool Legend);

} // namespace vyr
