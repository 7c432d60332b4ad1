/*
 * Works out what each monitor reports at a chosen moment. AdvanceTo sets that moment and runs the
 * model up to it; ValueOf and FrameValues then only read, so a frame's values all belong to one
 * time. Without a model, monitors that are neither fixed nor switches fall back to the sine curve.
 */
#include "tools/controller/ValueSource.h"

#include "tools/controller/BoilerMonitors.h"
#include "tools/controller/LocalClock.h"

#include <cmath>
#include <utility>

namespace vyr::controller {

std::uint16_t TemperatureCurve(std::uint8_t index, double seconds) {
    const double pi = std::acos(-1.0);
    // For index 15, 555 % 200 is 155, so the centre is 605; the period is 300 + 1 * 60 = 360
    // seconds.
    double centre = 450 + (index * 37) % 200;
    double period = 300 + (index % 7) * 60;
    double value = centre + 100 * std::sin(2 * pi * seconds / period + index);
    return static_cast<std::uint16_t>(std::lround(value));
}

std::uint16_t SwitchCurve(std::uint8_t index, double seconds) {
    double halfPeriod = 60 + (index % 5) * 30;
    // Adding the index shifts the start: monitor 1 has a half period of 90 seconds, begins at 10
    // and drops to 0 at 90 seconds.
    return static_cast<long>(seconds / halfPeriod + index) % 2 == 0 ? 0 : 10;
}

TValueSource::TValueSource(std::map<std::uint8_t, std::uint16_t> fixed, std::set<std::uint8_t> switches,
                           TClock::time_point CurveStart)
    : FFixed(std::move(fixed)), FSwitches(std::move(switches)), FStart(CurveStart), FNow(CurveStart) {}

// Model must not be null. FStart reads FModel, which works because FModel is declared before it
// and so is initialised first.
TValueSource::TValueSource(std::map<std::uint8_t, std::uint16_t> fixed, std::set<std::uint8_t> switches,
                           std::unique_ptr<TBoilerModel> Model)
    : FFixed(std::move(fixed)), FSwitches(std::move(switches)), FModel(std::move(Model)),
      FStart(FModel->Time()), FNow(FStart) {}

void TValueSource::AdvanceTo(TClock::time_point Moment) {
    FNow = Moment;
    if (FModel)
        FModel->AdvanceTo(Moment);
}

TMonitorValue TValueSource::ValueOf(std::uint8_t index) const {
    if (auto fixed = FFixed.find(index); fixed != FFixed.end())
        return {index, fixed->second, false};
    const double seconds = std::chrono::duration<double>(FNow - FStart).count();
    if (FSwitches.contains(index))
        return {index, NudgeAwayFromBraces(SwitchCurve(index, seconds)), true};
    if (FModel)
        if (std::optional<TMonitorValue> value = BoilerMonitorValue(index, FModel->State()))
            return *value;
    return {index, NudgeAwayFromBraces(TemperatureCurve(index, seconds)), true};
}

std::vector<TMonitorValue> TValueSource::FrameValues(const std::vector<std::uint8_t>& Indices) const {
    std::vector<TMonitorValue> values;
    values.reserve(Indices.size());
    for (std::uint8_t index : Indices)
        values.push_back(ValueOf(index));
    // Runs last because the checksum depends on the whole set of values.
    KeepChecksumAwayFromBraces(values);
    return values;
}

std::unique_ptr<TValueSource> MakeValueSource(const TOptions& Options, TValueSource::TClock::time_point Now) {
    if (Options.Curves)
        return std::make_unique<TValueSource>(Options.FixedValues, Options.Switches, Now);
    auto model = std::make_unique<TBoilerModel>(Options.Seed, LocalMidnightBefore(Now, cModelLeadDays));
    return std::make_unique<TValueSource>(Options.FixedValues, Options.Switches, std::move(model));
}

} // namespace vyr::controller
