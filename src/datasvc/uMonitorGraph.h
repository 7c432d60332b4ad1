#pragma once
// Graphs of the history: the curves asked for and the renderer that draws
// them from the day files.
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

// How long a render may go on: until the deadline, and not after a stop
// has been requested. Looked at before every day file.
struct TRenderLimit {
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    std::stop_token Stop;
};

// A render that gave up at its limit; the message says which.
class ERenderCut : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// Draws the day files below Path of the graphs' monitors between Start and
// Ende. Sets WerteCount of every graph. Errors (a damaged file) raise; so
// does the limit (ERenderCut).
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
// a vector picture).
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
inline constexpr std::chrono::seconds SettleTime{2};
// True when a file modified at ModifiedNs (since the Unix epoch) is settled;
// never for an unknown time (0).
bool SettledSince(int64_t ModifiedNs);
TDayFilesStamp StampDayFiles(const std::string& Path, const TMonitorGraphList& MonitorGraphList,
                             TDateTime Start, TDateTime Ende, const TRenderLimit& Limit = {});

} // namespace vyr
