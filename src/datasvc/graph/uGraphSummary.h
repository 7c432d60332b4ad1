#pragma once
// The figures of a range for the dashboard: lowest, highest and mean value
// and the number of samples per monitor, read from the day files.
#include "datasvc/history/uRangeSamples.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vyr {

struct TRangeSummary {
    int32_t MIndex = 0;
    long long Count = 0;
    // Meaningful only with Count > 0.
    double Min = 0;
    double Max = 0;
    double Mean = 0;
};

// One summary per monitor of MIndices (in their order, each monitor once)
// of its samples in [Start, Ende]. Streams the day files one at a time with
// the graphs' reader, so memory does not grow with the range; samples that
// are no finite number are left out. A damaged file raises; so does the
// limit (ERenderCut).
std::vector<TRangeSummary> SummarizeRange(const std::string& Path, const std::vector<int32_t>& MIndices,
                                          TDateTime Start, TDateTime Ende, const TRenderLimit& Limit = {});

} // namespace vyr
