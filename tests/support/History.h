#pragma once
// History made in a test: day files of chosen samples, and curve lists.
#include "datasvc/uMonitorGraph.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/Color.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyr::test {

// The day file of monitor `index` for `day` below `dir`, holding `samples`
// (time, value) in the given order.
void WriteDay(const std::string& dir, int32_t index, TDateTime day,
              const std::vector<std::pair<TDateTime, double>>& samples);

// A curve of monitor `index` at the end of `list`.
TMonitorGraph* AddGraph(TMonitorGraphList& list, int32_t index, TColor color, long double max,
                        const std::string& name = "T", const std::string& einheit = "C");

} // namespace vyr::test
