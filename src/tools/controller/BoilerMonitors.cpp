/*
 * Turns a boiler state into the raw 16-bit numbers that go on the line, one monitor at a time. A
 * single table ties each monitor index to a line form and a function that reads its quantity from
 * the state. Both public functions work from that table, so every index listed by one gets a value
 * from the other. Nothing here changes the state.
 */
#include "tools/controller/BoilerMonitors.h"

#include <algorithm>
#include <cmath>

namespace vyr::controller {

namespace {

enum class TLineForm {
    lfTenths, // a measured value in tenths
    lfWhole,  // a measured value in whole units (the fan speed)
    lfSwitch, // off or on: 0 or 10
    lfCode,   // a whole number: x 10
};

// Quantity is a plain function pointer, so the table's lambdas must not capture anything.
struct TBoilerMonitor {
    std::uint8_t Index;
    TLineForm Form;
    double (*Quantity)(const TBoilerState&);
};

double OnOff(bool on) {
    return on ? 1 : 0;
}

// Row order is the order BoilerMonitorIndices returns; an index must appear once, since the lookup
// stops at the first match.
const TBoilerMonitor cMonitors[] = {
    {3, TLineForm::lfSwitch, [](const TBoilerState& s) { return OnOff(s.BurnerOn); }},
    {8, TLineForm::lfTenths, [](const TBoilerState& s) { return s.Boiler; }},
    {10, TLineForm::lfTenths, [](const TBoilerState& s) { return s.Flow; }},
    {11, TLineForm::lfTenths, [](const TBoilerState& s) { return s.Return; }},
    {12, TLineForm::lfTenths, [](const TBoilerState& s) { return s.HotWater; }},
    {15, TLineForm::lfTenths, [](const TBoilerState& s) { return s.Exhaust; }},
    {75, TLineForm::lfTenths, [](const TBoilerState& s) { return s.Outside; }},
    {102, TLineForm::lfSwitch, [](const TBoilerState& s) { return OnOff(s.IgnitionOn); }},
    {27, TLineForm::lfTenths, [](const TBoilerState& s) { return s.BurnerPower; }},
    {16, TLineForm::lfTenths, [](const TBoilerState& s) { return s.BoilerPumpPower; }},
    {28, TLineForm::lfTenths, [](const TBoilerState& s) { return s.MixerPosition; }},
    {17, TLineForm::lfTenths, [](const TBoilerState& s) { return s.ChargePumpPower; }},
    {22, TLineForm::lfSwitch, [](const TBoilerState& s) { return OnOff(s.HeatingPumpOn); }},
    {23, TLineForm::lfSwitch, [](const TBoilerState& s) { return OnOff(s.CirculationPumpOn); }},
    {7, TLineForm::lfWhole, [](const TBoilerState& s) { return s.FanSpeed; }},
    {40, TLineForm::lfCode, [](const TBoilerState& s) { return static_cast<double>(s.Phase); }},
};

std::uint16_t ToRaw(double units) {
    // Clamping comes before the narrowing cast: -3.2 °C arrives as -32 and becomes 0, where the
    // cast alone would wrap it to 65504.
    return static_cast<std::uint16_t>(std::clamp(std::lround(units), 0L, 65535L));
}

TMonitorValue OnTheLine(const TBoilerMonitor& monitor, double quantity) {
    switch (monitor.Form) {
    case TLineForm::lfSwitch:
    case TLineForm::lfCode:
        return {monitor.Index, ToRaw(quantity * 10), false};
    case TLineForm::lfWhole:
    case TLineForm::lfTenths:
        break;
    }
    const std::uint16_t raw = ToRaw(monitor.Form == TLineForm::lfWhole ? quantity : quantity * 10);
    // Tested after rounding, so 0.04 °C and anything below zero also go out as a fixed 0.
    if (raw == 0)
        return {monitor.Index, 0, false};
    // True marks the value as adjustable; 21.57 °C gives raw 216 before the nudge.
    return {monitor.Index, NudgeAwayFromBraces(raw), true};
}

} // namespace

std::optional<TMonitorValue> BoilerMonitorValue(std::uint8_t Index, const TBoilerState& State) {
    for (const TBoilerMonitor& monitor : cMonitors)
        if (monitor.Index == Index)
            return OnTheLine(monitor, monitor.Quantity(State));
    return std::nullopt;
}

const std::vector<std::uint8_t>& BoilerMonitorIndices() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<std::uint8_t> indices = [] {
        std::vector<std::uint8_t> all;
        for (const TBoilerMonitor& monitor : cMonitors)
            all.push_back(monitor.Index);
        return all;
    }();
    return indices;
}

} // namespace vyr::controller
