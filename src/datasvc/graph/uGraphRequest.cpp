/*
 * Holds a graph's curves in the order they were added and looks them up by linear search; several
 * curves may show one monitor, so lookups stop at the first match.
 */
#include "datasvc/graph/uGraphRequest.h"

#include <algorithm>

namespace vyr {

// ---- TMonitorGraphList --------------------------------------------------------

TMonitorGraph* TMonitorGraphList::Add(std::unique_ptr<TMonitorGraph> graph) {
    FItems.push_back(std::move(graph));
    return FItems.back().get();
}

TMonitorGraph* TMonitorGraphList::MonitorOfIndex(int32_t value) const {
    for (const auto& graph : FItems)
        if (graph->MIndex() == value)
            return graph.get();
    return nullptr;
}

std::vector<int32_t> TMonitorGraphList::Monitors(std::vector<std::size_t>& PlaceOfGraph) const {
    std::vector<int32_t> monitors;
    PlaceOfGraph.clear();
    for (const auto& graph : FItems) {
        const auto known = std::find(monitors.begin(), monitors.end(), graph->MIndex());
        // For a new monitor this is the index the push_back below gives it: monitors 7, 3, 7 give
        // places 0, 1, 0.
        PlaceOfGraph.push_back(static_cast<std::size_t>(known - monitors.begin()));
        if (known == monitors.end())
            monitors.push_back(graph->MIndex());
    }
    return monitors;
}

} // namespace vyr
