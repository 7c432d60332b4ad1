// The figures of a range per monitor.
#include "datasvc/graph/uGraphSummary.h"

#include "datasvc/history/uDaySummaryStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vyr {

namespace {

// Count, lowest, highest and a sum kept by Kahan's rule: a month of
// ten-second samples is a quarter million terms.
struct TRunningSummary {
    // Count and extremes go straight into the result; the sum stays here until the mean is taken.
    TRangeSummary& Summary;
    double Sum = 0, Lost = 0;

    void Add(long long Count, double Min, double Max, double Sum) {
        // The first values replace the initial zeros, or samples between 5 and 9 would report a
        // lowest of 0.
        if (Summary.Count == 0) {
            Summary.Min = Min;
            Summary.Max = Max;
        } else {
            Summary.Min = std::min(Summary.Min, Min);
            Summary.Max = std::max(Summary.Max, Max);
        }
        // Lost is what rounding added too much in the previous step, so it comes off the new term
        // first. The parameter Sum hides the member, hence this->.
        const double term = Sum - Lost;
        const double next = this->Sum + term;
        Lost = (next - this->Sum) - term;
        this->Sum = next;
        Summary.Count += Count;
    }
};

void AddDay(TRunningSummary& Running, const TSummaryLevel& Level) {
    const long long count = Level.Count();
    if (count == 0 || !std::isfinite(Level.Sum))
        return;
    // The count check above ensures some bucket replaces these infinities before they reach the
    // result.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const TSummaryBucket& bucket : Level.Buckets)
        if (bucket.Count() > 0) {
            low = std::min(low, bucket.Min);
            high = std::max(high, bucket.Max);
        }
    Running.Add(count, low, high, Level.Sum);
}

} // namespace

std::vector<TRangeSummary> SummarizeRange(const std::string& Path, const std::vector<int32_t>& MIndices,
                                          TDateTime Start, TDateTime Ende, const TRenderLimit& Limit) {
    std::vector<TRangeSummary> summaries;
    std::string bytes; // one day file at a time
    for (const int32_t index : MIndices) {
        // A repeated monitor is skipped before its files are read again.
        if (std::any_of(summaries.begin(), summaries.end(),
                        [index](const TRangeSummary& s) { return s.MIndex == index; }))
            continue;
        // This reference is used only within this turn of the loop, since the next emplace_back
        // may move the elements.
        TRangeSummary& summary = summaries.emplace_back();
        summary.MIndex = index;
        TRunningSummary running{summary};
        ForEachDayFile(Path, index, Start, Ende, Limit, [&](std::size_t, const TDayFileRef& file) {
            // A whole day's count, lowest, highest and sum are those of its buckets.
            if (const auto level =
                    TDaySummaryStore::Process().LevelIn(file, DaySummaryBucketSeconds.front(), Start, Ende)) {
                AddDay(running, *level);
                return;
            }
            // No record limit applies here; each finite sample enters as a count of one that is
            // its own lowest, highest and sum.
            ReadDaySamples(file, bytes, std::numeric_limits<int32_t>::max(), Start, Ende,
                           [&](const TDaySample& sample) {
                               if (std::isfinite(sample.Wert))
                                   running.Add(1, sample.Wert, sample.Wert, sample.Wert);
                           });
        });
        // With no samples the mean stays 0 and nothing is divided by zero. Rounding can push the
        // quotient past the extremes: three samples of 0.1 give 0.10000000000000002, which the
        // clamp brings back to 0.1.
        if (summary.Count > 0)
            summary.Mean =
                std::clamp(running.Sum / static_cast<double>(summary.Count), summary.Min, summary.Max);
    }
    return summaries;
}

} // namespace vyr
