// The figures of a range per monitor.
#include "datasvc/graph/uGraphSummary.h"

#include <algorithm>
#include <cmath>

namespace vyr {

std::vector<TRangeSummary> SummarizeRange(const std::string& Path, const std::vector<int32_t>& MIndices,
                                          TDateTime Start, TDateTime Ende, const TRenderLimit& Limit) {
    std::vector<TRangeSummary> summaries;
    std::string bytes; // one day file at a time
    for (const int32_t index : MIndices) {
        if (std::any_of(summaries.begin(), summaries.end(),
                        [index](const TRangeSummary& s) { return s.MIndex == index; }))
            continue;
        TRangeSummary& summary = summaries.emplace_back();
        summary.MIndex = index;
        // Kahan's sum: a month of ten-second samples is a quarter million terms.
        double sum = 0, lost = 0;
        ForEachSampleInRange(Path, index, Start, Ende, Limit, bytes, [&](const TDaySample& sample) {
            if (!std::isfinite(sample.Wert))
                return;
            if (summary.Count == 0) {
                summary.Min = summary.Max = sample.Wert;
            } else {
                summary.Min = std::min(summary.Min, sample.Wert);
                summary.Max = std::max(summary.Max, sample.Wert);
            }
            const double term = sample.Wert - lost;
            const double next = sum + term;
            lost = (next - sum) - term;
            sum = next;
            ++summary.Count;
        });
        if (summary.Count > 0)
            summary.Mean = std::clamp(sum / static_cast<double>(summary.Count), summary.Min, summary.Max);
    }
    return summaries;
}

} // namespace vyr
