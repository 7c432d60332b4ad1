// The simulated value cycle of the com service: twenty steps of sixteen
// monitor values, written into the received-values list like decoded frames.
#include "comsvc/uVYRComWebserver.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vyr {

namespace {

template <class T> using TStepTable = std::array<T, SimulationStepCount>;

// Value tables by step index.
constexpr TStepTable<std::int32_t> cMonitor3 = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
constexpr TStepTable<std::int32_t> cMonitor8 = {50, 53, 56, 59, 62, 65, 69, 72, 72, 72,
                                                72, 72, 72, 69, 65, 62, 59, 56, 53, 50};
constexpr TStepTable<std::int32_t> cMonitor10 = {35, 35, 35, 35, 35, 35, 35, 35, 45, 51,
                                                 65, 74, 81, 86, 86, 86, 65, 45, 35, 35};
constexpr TStepTable<std::int32_t> cMonitor11 = {35, 35, 35, 35, 35, 45, 51, 65, 74, 81,
                                                 86, 86, 86, 86, 86, 86, 65, 45, 35, 35};
constexpr TStepTable<std::int32_t> cMonitor12 = {35, 35, 35, 45, 51, 65, 74, 81, 86, 86,
                                                 86, 86, 86, 86, 86, 86, 65, 45, 35, 35};
constexpr TStepTable<std::int32_t> cMonitor15 = {50,  70,  100, 120, 150, 180, 212, 224, 224, 224,
                                                 224, 186, 143, 121, 105, 94,  83,  70,  59,  50};
constexpr TStepTable<double> cMonitor75 = {0.0, 0.0, 0.0, 0.0,  0.3,  0.9,  1.5, 2.1, 3.7, 4.9,
                                           6.2, 8.1, 9.5, 10.0, 10.0, 10.0, 7.0, 4.7, 2.3, 0.0};

// The entry of `index`, appended at the end when the list has none yet.
TKesselData& EntryOf(TKesselDataList& list, int index) {
    if (TKesselData* entry = list.KesselDataOfIndex(index))
        return *entry;
    auto entry = std::make_unique<TKesselData>();
    entry->SetMIndex(index);
    return *list.Add(std::move(entry));
}

void SetValue(TKesselDataList& list, int index, double value) {
    EntryOf(list, index).SetWert(value);
}

// Generators read values that earlier generators of the same step have just
// written, so a derived value always belongs to the same step (and the entry
// always exists).
double ValueOf(const TKesselDataList& list, int index) {
    const TKesselData* entry = list.KesselDataOfIndex(index);
    return entry != nullptr ? entry->Wert() : 0.0;
}

template <class T> double TableValue(const TStepTable<T>& table, int step) {
    return static_cast<double>(table.at(static_cast<std::size_t>(step)));
}

void SimMonitor3(TKesselDataList& list, int step) {
    SetValue(list, 3, TableValue(cMonitor3, step));
}
void SimMonitor8(TKesselDataList& list, int step) {
    SetValue(list, 8, TableValue(cMonitor8, step));
}
void SimMonitor10(TKesselDataList& list, int step) {
    SetValue(list, 10, TableValue(cMonitor10, step));
}
void SimMonitor11(TKesselDataList& list, int step) {
    SetValue(list, 11, TableValue(cMonitor11, step));
}
void SimMonitor12(TKesselDataList& list, int step) {
    SetValue(list, 12, TableValue(cMonitor12, step));
}
void SimMonitor15(TKesselDataList& list, int step) {
    SetValue(list, 15, TableValue(cMonitor15, step));
}
void SimMonitor75(TKesselDataList& list, int step) {
    SetValue(list, 75, TableValue(cMonitor75, step));
}

// Burner on above 69 (boiler temperature, monitor 8).
void SimMonitor102(TKesselDataList& list) {
    SetValue(list, 102, ValueOf(list, 8) > 69 ? 1 : 0);
}
void SimMonitor27(TKesselDataList& list) {
    SetValue(list, 27, ValueOf(list, 8) > 60 ? 100 : 0);
}
void SimMonitor16(TKesselDataList& list) {
    SetValue(list, 16, ValueOf(list, 27));
}
// Inclusive at 60, unlike monitor 27: at exactly 60 both are 0.
void SimMonitor28(TKesselDataList& list) {
    SetValue(list, 28, ValueOf(list, 8) >= 60 ? 0 : 100);
}
void SimMonitor17(TKesselDataList& list) {
    SetValue(list, 17, ValueOf(list, 28));
}
void SimMonitor22(TKesselDataList& list) {
    SetValue(list, 22, ValueOf(list, 8) > 69 ? 1 : 0);
}
void SimMonitor23(TKesselDataList& list) {
    SetValue(list, 23, ValueOf(list, 8) > 69 ? 1 : 0);
}
void SimMonitor7(TKesselDataList& list) {
    SetValue(list, 7, ValueOf(list, 8) > 60 || ValueOf(list, 3) != 0 ? 270 : 0);
}
void SimMonitor40(TKesselDataList& list) {
    SetValue(list, 40, ValueOf(list, 15) > 200 ? 6 : 36);
}

} // namespace

void ApplySimulationStep(TKesselDataList& List, int Step) {
    if (Step < 0 || Step >= SimulationStepCount)
        throw std::out_of_range("simulation step " + std::to_string(Step) + " is outside the cycle");
    // The order is the order of the entries in a fresh list, and generators
    // 8 to 16 depend on the values of 1 to 7.
    SimMonitor3(List, Step);
    SimMonitor8(List, Step);
    SimMonitor10(List, Step);
    SimMonitor11(List, Step);
    SimMonitor12(List, Step);
    SimMonitor15(List, Step);
    SimMonitor75(List, Step);
    SimMonitor102(List);
    SimMonitor27(List);
    SimMonitor16(List);
    SimMonitor28(List);
    SimMonitor17(List);
    SimMonitor22(List);
    SimMonitor23(List);
    SimMonitor7(List);
    SimMonitor40(List);
}

} // namespace vyr
