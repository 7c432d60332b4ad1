// A graph of 800 x 400 pixels of 3 monitors with 10-second samples over 1, 7
// and 30 days, rendered and encoded as PNG. The day files are written by the
// project's own TMonLogList::SaveToFile. Counters: the render (its past
// days' files kept parsed after the first iterations, as in the service),
// the encoding, and for reference reading and parsing every file afresh. For reference, the 30-day curves
// drawn with one canvas line per sample.
#include "datasvc/graph/uCurvePolyline.h"
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/files/Files.h"
#include "datasvc/graph/uMonitorGraph.h"
#include "platform/gfx/ImageEncoders.h"
#include "platform/gfx/SvgPainter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace vyr {
namespace {

namespace fs = std::filesystem;

constexpr int Days = 30;
constexpr int SamplesPerDay = 8640;
constexpr int32_t Indices[] = {3, 8, 12};
const TDateTime LastDay = EncodeDate(2026, 12, 14);

// The day files of all monitors and days, written once per process.
class TGraphData {
  public:
    static const TGraphData& Get() {
        static const TGraphData data;
        return data;
    }
    ~TGraphData() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

  private:
    TGraphData() {
        std::string pattern = (fs::temp_directory_path() / "graph_bench_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern + "/";
        for (int d = 0; d < Days; ++d)
            for (int32_t index : Indices)
                WriteDay(LastDay - d, index);
    }

    void WriteDay(TDateTime day, int32_t index) const {
        TMonLogList list;
        list.SetDate(day);
        list.SetMIndex(index);
        for (int k = 0; k < SamplesPerDay; ++k) {
            auto log = std::make_unique<TMonLog>();
            log->SetDateTime(day + k * 10.0 / SecsPerDay);
            log->SetMIndex(index);
            const double phase = k * 2 * M_PI / SamplesPerDay;
            // One decimal, as the boiler's values come.
            log->SetWert(
                std::round((40 + index + 20 * std::sin(phase * (index % 5 + 1)) + (k * 7919 % 13) / 4.0) *
                           10) /
                10);
            list.Add(std::move(log));
        }
        const std::string name = DayFileName(FPath, index, day);
        list.SaveToFile(name);
        // Written long ago, as past days are in a service: their parses are kept.
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }

    std::string FPath;
};

void FillGraphs(TMonitorGraphList& graphs) {
    const TColor colors[] = {clRed, clGreen, clBlue};
    for (int i = 0; i < 3; ++i) {
        auto graph = std::make_unique<TMonitorGraph>();
        graph->SetMIndex(Indices[i]);
        graph->SetColor(colors[i]);
        graph->SetName("Monitor " + std::to_string(Indices[i]));
        graph->SetEinheit(" C");
        graphs.Add(std::move(graph));
    }
}

// What the renderer reads for the range: every file whole, parsed in memory.
std::size_t ReadRange(const std::string& path, TDateTime firstDay, TDateTime lastDay) {
    std::size_t samples = 0;
    std::string bytes;
    for (TDateTime day = firstDay; day <= lastDay; day += 1)
        for (int32_t index : Indices)
            if (FileSystem().ReadWholeFile(DayFileName(path, index, day), bytes))
                ParseDayFileRecords(bytes, ParseDayFileHeader(bytes), [&](const TDaySample&) { ++samples; });
    return samples;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_GraphPng(benchmark::State& state) {
    const TGraphData& data = TGraphData::Get();
    const int days = static_cast<int>(state.range(0));
    const TDateTime start = LastDay - (days - 1);
    const TDateTime ende = LastDay + 0.99999;
    double readMs = 0, renderMs = 0, encodeMs = 0;
    std::size_t samples = 0, pngBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::chrono::steady_clock::now();
        samples = ReadRange(data.Path(), start, LastDay);
        readMs += MillisecondsSince(t);
        state.ResumeTiming();

        t = std::chrono::steady_clock::now();
        TGraphRequest request{800, 400, clWhite, {}, start, ende, -1, true, {}, {}};
        FillGraphs(request.List);
        const auto bitmap = RenderGraphBitmap(data.Path(), request);
        renderMs += MillisecondsSince(t);
        t = std::chrono::steady_clock::now();
        pngBytes = EncodePng(*bitmap).size();
        encodeMs += MillisecondsSince(t);
    }
    const auto perIteration = [&](double total) {
        return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    };
    state.counters["read_ms"] = perIteration(readMs);
    state.counters["render_ms"] = perIteration(renderMs);
    state.counters["png_ms"] = perIteration(encodeMs);
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["png_bytes"] = static_cast<double>(pngBytes);
}
BENCHMARK(BM_GraphPng)->Arg(1)->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same graph as an SVG picture: its time and size next to the PNG's.
void BM_GraphSvg(benchmark::State& state) {
    const TGraphData& data = TGraphData::Get();
    const int days = static_cast<int>(state.range(0));
    const TDateTime start = LastDay - (days - 1);
    const TDateTime ende = LastDay + 0.99999;
    std::size_t svgBytes = 0;
    for (auto _ : state) {
        TGraphRequest request{800, 400, clWhite, {}, start, ende, -1, true, {}, {}};
        FillGraphs(request.List);
        TSvgPainter svg(800, 400);
        RenderGraph(svg, data.Path(), request);
        svgBytes = svg.Document().size();
    }
    state.counters["svg_bytes"] = static_cast<double>(svgBytes);
}
BENCHMARK(BM_GraphSvg)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows of the 30-day curves of every monitor, roughly as the renderer maps them.
std::vector<std::vector<int>> CurveRows() {
    const TGraphData& data = TGraphData::Get();
    std::vector<std::vector<int>> curves;
    std::string bytes;
    for (int32_t index : Indices) {
        std::vector<int> ys;
        for (TDateTime day = LastDay - (Days - 1); day <= LastDay; day += 1)
            if (FileSystem().ReadWholeFile(DayFileName(data.Path(), index, day), bytes))
                ParseDayFileRecords(bytes, ParseDayFileHeader(bytes), [&](const TDaySample& s) {
                    ys.push_back(330 - static_cast<int>(s.Wert * 4));
                });
        curves.push_back(std::move(ys));
    }
    return curves;
}

// Reference for the reduction: 30 days of 3 curves with one line per sample.
void BM_EverySegment30Days(benchmark::State& state) {
    const std::vector<std::vector<int>> curves = CurveRows();
    for (auto _ : state) {
        TBitmap bitmap(800, 400);
        for (const std::vector<int>& ys : curves) {
            const double step = 700.0 / static_cast<double>(ys.size());
            bitmap.Canvas().MoveTo(80, ys[0]);
            for (std::size_t k = 1; k < ys.size(); ++k)
                bitmap.Canvas().LineTo(80 + static_cast<int>(step * static_cast<double>(k)), ys[k]);
        }
        benchmark::DoNotOptimize(bitmap.Data());
    }
}
BENCHMARK(BM_EverySegment30Days)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same curves through the reduction that the renderer uses.
void BM_ReducedSegments30Days(benchmark::State& state) {
    const std::vector<std::vector<int>> curves = CurveRows();
    for (auto _ : state) {
        TBitmap bitmap(800, 400);
        for (const std::vector<int>& ys : curves) {
            const double step = 700.0 / static_cast<double>(ys.size());
            TCurvePolyline curve;
            for (std::size_t k = 0; k < ys.size(); ++k)
                curve.Add(80 + static_cast<int>(step * static_cast<double>(k)), ys[k]);
            bitmap.Canvas().Polyline(curve.Points());
        }
        benchmark::DoNotOptimize(bitmap.Data());
    }
}
BENCHMARK(BM_ReducedSegments30Days)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vyr
