#pragma once
// The default graph of the history: the curves asked for drawn from the day
// files, each sample by its place among the curve's samples.
#include "datasvc/graph/uGraphRequest.h"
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

// Draws the day files below Path of the request's monitors between Start
// and Ende onto a new bitmap of its size by RenderGraph (below: the default form is described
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
std::unique_ptr<TBitmap> RenderGraphBitmap(const std::string& Path, TGraphRequest& Request);

// The same picture drawn by any painter of the request's size (a bitmap's
// canvas, a vector picture). A request whose form asks for the time axis is
// drawn by RenderTimeGraph instead.
void RenderGraph(TPainter& painter, const std::string& Path, TGraphRequest& Request);

} // namespace vyr
