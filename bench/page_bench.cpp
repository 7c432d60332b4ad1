// Filling a page's placeholders: a page of the usual kind (cards of sixteen
// monitors), and a page whose openings cannot be filled and all wait for one
// "]#" at its end (monitors removed from the catalogue, or stray openings).
// The second must grow with the page's length, not with its square.
#include "datasvc/web/uPageTemplates.h"
#include "shared/uMonitorData.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace vyr {
namespace {

const TMonitorList& SixteenMonitors() {
    static const TMonitorList* catalogue = [] {
        auto* list = new TMonitorList();
        for (int index = 0; index < 16; ++index) {
            auto monitor = std::make_unique<TMonitor>();
            monitor->SetMIndex(index);
            monitor->SetName("Monitor " + std::to_string(index));
            monitor->SetEinheit(TEinheit::ehGrad);
            monitor->SetFaktor(0.1);
            monitor->SetWert(215);
            list->Add(std::move(monitor));
        }
        return list;
    }();
    return *catalogue;
}

void BM_PageOfCards(benchmark::State& state) {
    std::string page;
    for (int index = 0; index < 16; ++index)
        page += "<div class=\"card\"><h2>#[Monitor(" + std::to_string(index) + ")<Name>]#</h2><p>#[Monitor(" +
                std::to_string(index) + ")<Wert>]# #[Monitor(" + std::to_string(index) +
                ")<Einheit>]#</p></div>\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(FillMonitorTags(page, SixteenMonitors()));
}
BENCHMARK(BM_PageOfCards);

void BM_OpeningsBeforeOneClose(benchmark::State& state) {
    std::string page;
    for (int64_t i = 0; i < state.range(0); ++i)
        page += "#[Monitor(99)<Wert> ";
    page += "]#";
    for (auto _ : state)
        benchmark::DoNotOptimize(FillMonitorTags(page, SixteenMonitors()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpeningsBeforeOneClose)->Range(1000, 64000)->Complexity();

} // namespace
} // namespace vyr
