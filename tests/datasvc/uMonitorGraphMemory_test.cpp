// The memory a graph render holds, measured by the C++ heap of this test
// program: every allocation through operator new is counted here, and the
// day files are read through a file system that notes the largest count it
// sees, so the peak of a render shows while it reads.
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/graph/uMonitorGraph.h"
#include "support/FaultyFileSystem.h"
#include "support/History.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> LiveBytes{0};

} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    LiveBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}

void operator delete(void* p) noexcept {
    if (!p)
        return;
    LiveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace vyr {
namespace {

class TMeasuringFileSystem : public test::TFaultyFileSystem {
  public:
    bool ReadWholeFile(const std::string& Filename, std::string& Bytes) override {
        FPeak = std::max(FPeak, LiveBytes.load());
        return TFaultyFileSystem::ReadWholeFile(Filename, Bytes);
    }
    void StartMeasuring() { FPeak = LiveBytes.load(); }
    long long PeakSinceStart(long long base) const { return FPeak - base; }

  private:
    long long FPeak = 0;
};

// A month of one monitor at one sample a minute, each day written as the
// service writes it.
void WriteMonth(const std::string& dir, int32_t index, TDateTime first, int days) {
    constexpr int PerDay = 1440;
    for (int d = 0; d < days; ++d) {
        TMonLogList list;
        list.SetDate(first + d);
        list.SetMIndex(index);
        for (int k = 0; k < PerDay; ++k) {
            auto log = std::make_unique<TMonLog>();
            log->SetDateTime(first + d + k / static_cast<double>(PerDay));
            log->SetMIndex(index);
            log->SetWert(std::round((50 + 30 * std::sin(k * 0.01 + d)) * 10) / 10);
            list.Add(std::move(log));
        }
        list.SaveToFile(DayFileName(dir, index, first + d));
    }
}

// Renders the 30 days from `first` of 60 curves at 800 × 400: each curve
// counts its month, and the heap never grew by 1 MB while the files were read.
void ExpectMonthRenderHoldsNoSamples(TMeasuringFileSystem& files, const std::string& dir,
                                     TMonitorGraphList& graphs, TDateTime first, TGraphForm form = {}) {
    const long long base = LiveBytes.load();
    files.StartMeasuring();
    const auto bitmap =
        test::RenderCurvesBitmap(dir, graphs, {800, 400, clWhite, first, first + 30, -1, true, form});
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(graphs.Items(59)->WerteCount(), 30 * 1440);
    EXPECT_LT(files.PeakSinceStart(base), 1'000'000);
}

// 60 curves of one monitor over 30 days hold 2.6 million samples: kept in
// memory they take more than 20 MB, placed into 800 columns far less than 1.
TEST(GraphMemory, ManyCurvesOverManyDaysHoldNoSamples) {
    TMeasuringFileSystem files;
    const TScopedFileSystem scoped(files);
    const std::string dir = "/history/";
    const TDateTime first = EncodeDate(2026, 11, 1);
    WriteMonth(dir, 8, first, 30);

    TMonitorGraphList graphs;
    for (int i = 0; i < 60; ++i) {
        auto graph = std::make_unique<TMonitorGraph>();
        graph->SetMIndex(8);
        graph->SetMax(100);
        graph->SetName("M8");
        graphs.Add(std::move(graph));
    }
    ExpectMonthRenderHoldsNoSamples(files, dir, graphs, first);
}

// The time axis keeps per monitor four values a column: 60 curves of four
// monitors over 30 days (170 000 samples of their own) stay far below 1 MB.
TEST(GraphMemory, TimeAxisHoldsColumnsNotSamples) {
    TMeasuringFileSystem files;
    const TScopedFileSystem scoped(files);
    const std::string dir = "/history/";
    const TDateTime first = EncodeDate(2026, 11, 1);
    for (int32_t index = 8; index < 12; ++index)
        WriteMonth(dir, index, first, 30);

    TMonitorGraphList graphs;
    for (int i = 0; i < 60; ++i) {
        auto graph = std::make_unique<TMonitorGraph>();
        graph->SetMIndex(8 + i % 4);
        graph->SetMax(AutoMax);
        graph->SetName("M");
        graphs.Add(std::move(graph));
    }
    TGraphForm form;
    form.Axis = TGraphAxis::gaTime;
    form.PollInterval = std::chrono::seconds(10);
    ExpectMonthRenderHoldsNoSamples(files, dir, graphs, first, form);
}

} // namespace
} // namespace vyr
