// Cost of the com service's hot paths: decoding a data frame from the
// controller and building the received-values document for a poll.
#include "shared/uMonitorData.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 16;

// "MD", length, checksum, then 16 entries of 08 00 idx hi lo, as the
// controller sends them for a full subscription of typical monitors.
std::string DataFrame16() {
    std::string frame = "MD";
    frame += static_cast<char>(kEntries * 5);
    frame += '\0';
    for (int i = 0; i < kEntries; ++i) {
        const int raw = 150 + i * 37; // 15.0 .. 70.5
        frame += '\x08';
        frame += '\0';
        frame += static_cast<char>(8 + i);
        frame += static_cast<char>(raw >> 8);
        frame += static_cast<char>(raw & 0xFF);
    }
    return frame;
}

void BM_KesselDataList_SetBytes16(benchmark::State& state) {
    const std::string frame = DataFrame16();
    vyr::TKesselDataList list;
    list.SetBytes(frame); // steady state: every index already known
    for (auto _ : state) {
        list.SetBytes(frame);
        benchmark::DoNotOptimize(list.Items(0));
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_KesselDataList_SetBytes16);

void BM_KesselDataList_SetBytes16_FirstFrame(benchmark::State& state) {
    const std::string frame = DataFrame16();
    for (auto _ : state) {
        vyr::TKesselDataList list;
        list.SetBytes(frame);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_KesselDataList_SetBytes16_FirstFrame);

void BM_KesselDataList_toJSON16(benchmark::State& state) {
    vyr::TKesselDataList list;
    list.SetBytes(DataFrame16());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = list.toJSON();
        bytes += json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_KesselDataList_toJSON16);

void BM_KesselDataList_fromJSON16(benchmark::State& state) {
    vyr::TKesselDataList source;
    source.SetBytes(DataFrame16());
    const std::string json = source.toJSON();
    for (auto _ : state) {
        vyr::TKesselDataList list;
        list.fromJSON(json);
        benchmark::DoNotOptimize(list.Count());
    }
}
BENCHMARK(BM_KesselDataList_fromJSON16);

} // namespace
