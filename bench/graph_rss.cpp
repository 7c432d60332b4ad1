// The peak memory and time of one graph render (800 x 400, PNG) over the last
// DAYS whole days before today of the day files below FOLDER, which
// make_history writes (DAYS + 1 days of them, today being cut short):
//
//   make_history FOLDER 366 8 > /dev/null
//   graph_rss FOLDER 365 8-8-8-8-8-8-8-8-8-8-8-8-8-8-8-8
//
// Prints the largest resident set (getrusage) before the render and after it,
// so that the difference is what the render took at its peak.
#include "datasvc/graph/uMonitorGraph.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/ImageEncoders.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: graph_rss FOLDER DAYS MONITOR[-MONITOR...]\n";
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    const int days = std::atoi(argv[2]);
    vyr::TMonitorGraphList graphs;
    std::stringstream monitors(argv[3]);
    for (std::string index; std::getline(monitors, index, '-');) {
        auto graph = std::make_unique<vyr::TMonitorGraph>();
        graph->SetMIndex(std::atoi(index.c_str()));
        graph->SetColor(vyr::clRed);
        graph->SetMax(100);
        graph->SetName("M" + index);
        graphs.Add(std::move(graph));
    }
    const vyr::TDateTime today = vyr::DateOf(vyr::Now());
    const vyr::TDateTime start = today - days;
    const vyr::TDateTime ende = today - 1.0 / vyr::SecsPerDay;

    const long before = PeakRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    vyr::TGraphRequest request{800, 400, vyr::clWhite, std::move(graphs), start, ende, -1, true, {}, {}};
    const auto bitmap = vyr::RenderGraphBitmap(folder, request);
    const std::string png = vyr::EncodePng(*bitmap);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const long after = PeakRssKb();

    long long samples = 0;
    for (const auto& graph : request.List)
        samples += graph->WerteCount();
    std::printf(
        "curves=%d days=%d samples=%lld png_bytes=%zu render_ms=%.0f peak_rss_kb before=%ld after=%ld "
        "growth=%ld\n",
        request.List.Count(), days, samples, png.size(), ms, before, after, after - before);
    return 0;
}
