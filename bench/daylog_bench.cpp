// One AddEntry of the log thread for 16 monitors: at the start of a day (no
// samples yet) and at its end (8,640 samples per day file), with the bytes
// the process hands to the kernel per save (wchar) and the page-cache bytes
// the kernel counts as dirtied (write_bytes), both from /proc/self/io. Note:
// on kernels that cache files in large folios, write_bytes counts the whole
// folio that holds the 4-byte count (up to 256 KiB for a full day file) even
// though only its dirty blocks reach the device. For reference, the cost of
// writing the same 16 files whole through a temporary file.
#include "datasvc/history/uMonLogThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vyr {
namespace {

namespace fs = std::filesystem;

constexpr int Monitors = 16;
constexpr int SamplesPerDay = 8640;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "daylog_bench_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern + "/";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

struct TIoCounters {
    double WChar = 0;
    double WriteBytes = 0;
};

TIoCounters ReadIo() {
    std::ifstream io("/proc/self/io");
    TIoCounters counters;
    std::string key;
    double value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            counters.WChar = value;
        else if (key == "write_bytes:")
            counters.WriteBytes = value;
    }
    return counters;
}

std::unique_ptr<TMonitorList> MakeCatalogue() {
    auto catalogue = std::make_unique<TMonitorList>();
    for (int i = 0; i < Monitors; ++i) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(i);
        monitor->SetFaktor(0.1);
        monitor->SetWert(200 + i * 7);
        catalogue->Add(std::move(monitor));
    }
    return catalogue;
}

TMonLogList MakeDayList(int32_t index, TDateTime day, int samples) {
    TMonLogList list;
    list.SetDate(day);
    list.SetMIndex(index);
    for (int k = 0; k < samples; ++k) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(day + k * 10.0 / SecsPerDay);
        log->SetMIndex(index);
        log->SetWert(20.0 + (k % 300) / 10.0);
        list.Add(std::move(log));
    }
    return list;
}

std::uintmax_t FileSize(const std::string& name) {
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    return ec ? 0 : size;
}

// AddEntry of 16 monitors; range(0) = samples already in each of today's files.
void BM_AddEntry16(benchmark::State& state) {
    const int prefilled = static_cast<int>(state.range(0));
    TempDir dir;
    const TDateTime today = Today();
    for (int i = 0; i < Monitors && prefilled > 0; ++i)
        MakeDayList(i, today, prefilled).SaveToFile(DayFileName(dir.Path(), i, today));

    TSettings settings;
    TMonitorListe liste;
    for (int i = 0; i < Monitors; ++i)
        liste.push_back(i);
    settings.SetMonitorListe(liste);
    const auto catalogue = MakeCatalogue();
    auto thread = TThread::Create<TMonLogThread>(dir.Path(), settings);
    // AddEntry does nothing until the thread has set up the day.
    const std::string probe = DayFileName(dir.Path(), 0, today);
    const std::uintmax_t before = FileSize(probe);
    for (int i = 0; i < 500 && FileSize(probe) == before; ++i) {
        thread->AddEntry(*catalogue);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (FileSize(probe) == before) {
        state.SkipWithError("the log thread did not set up");
        return;
    }

    const TIoCounters start = ReadIo();
    for (auto _ : state)
        thread->AddEntry(*catalogue);
    const TIoCounters end = ReadIo();

    state.counters["wchar_per_save"] =
        benchmark::Counter(end.WChar - start.WChar, benchmark::Counter::kAvgIterations);
    state.counters["disk_bytes_per_save"] =
        benchmark::Counter(end.WriteBytes - start.WriteBytes, benchmark::Counter::kAvgIterations);
    state.counters["file_bytes"] = static_cast<double>(FileSize(probe));
    thread->Terminate();
    thread->WaitFor(std::chrono::milliseconds(500));
}
BENCHMARK(BM_AddEntry16)->Arg(0)->Arg(SamplesPerDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the 16 files of a full day written whole every time.
void BM_WholeRewrite16(benchmark::State& state) {
    TempDir dir;
    const TDateTime today = Today();
    std::vector<TMonLogList> lists;
    for (int i = 0; i < Monitors; ++i)
        lists.push_back(MakeDayList(i, today, SamplesPerDay));
    const TIoCounters start = ReadIo();
    int round = 0;
    for (auto _ : state) {
        // A list writes a file it does not know whole; two names alternate.
        const std::string folder = dir.Path() + (round++ % 2 ? "a/" : "b/");
        for (int i = 0; i < Monitors; ++i)
            lists[static_cast<std::size_t>(i)].SaveToFile(DayFileName(folder, i, today));
    }
    const TIoCounters end = ReadIo();
    state.counters["wchar_per_save"] =
        benchmark::Counter(end.WChar - start.WChar, benchmark::Counter::kAvgIterations);
    state.counters["disk_bytes_per_save"] =
        benchmark::Counter(end.WriteBytes - start.WriteBytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeRewrite16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vyr
