// The peak memory and time of graph renders (800 x 400, PNG) over the last
// DAYS whole days before today of the day files below FOLDER, which
// make_history writes (DAYS + 1 days of them, today being cut short). A year
// of sixteen monitors:
//
//   make_history FOLDER 366 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 > /dev/null
//   graph_rss FOLDER 365 1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16 3
//
// RENDERS (1 unless given) renders one after the other in this process: the
// first reads the days' summaries from their files (and makes those a day
// lacks), the next find them kept. Prints the time of each and the largest
// resident set (getrusage) before the first and after the last, so that the
// difference is what the renders took at their peak.
#include "datasvc/graph/uMonitorGraph.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/ImageEncoders.h"

#include <sys/resource.h>

#include <algorithm>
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
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: graph_rss FOLDER DAYS MONITOR[-MONITOR...] [RENDERS]\n";
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    const int days = std::atoi(argv[2]);
    const int renders = argc == 5 ? std::max(std::atoi(argv[4]), 1) : 1;
    const vyr::TDateTime today = vyr::DateOf(vyr::Now());
    const vyr::TDateTime start = today - days;
    const vyr::TDateTime ende = today - 1.0 / vyr::SecsPerDay;

    const long before = PeakRssKb();
    std::string times;
    int curves = 0;
    long long samples = 0;
    std::size_t pngBytes = 0;
    for (int r = 0; r < renders; ++r) {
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
        const auto t0 = std::chrono::steady_clock::now();
        vyr::TGraphRequest request{800, 400, vyr::clWhite, std::move(graphs), start, ende, -1, true, {}, {}};
        const auto bitmap = vyr::RenderGraphBitmap(folder, request);
        pngBytes = vyr::EncodePng(*bitmap).size();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        times += (times.empty() ? "" : ",") + std::to_string(static_cast<long>(ms + 0.5));
        curves = request.List.Count();
        samples = 0;
        for (const auto& graph : request.List)
            samples += graph->WerteCount();
    }
    const long after = PeakRssKb();
    std::printf("curves=%d days=%d samples=%lld png_bytes=%zu render_ms=%s peak_rss_kb before=%ld after=%ld "
                "growth=%ld\n",
                curves, days, samples, pngBytes, times.c_str(), before, after, after - before);
    return 0;
}
