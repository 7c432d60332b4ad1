#include "tools/controller/ValueSource.h"

#include <cmath>
#include <utility>

namespace vyr::controller {

std::uint16_t TemperatureCurve(std::uint8_t index, double seconds) {
    const double pi = std::acos(-1.0);
    double centre = 450 + (index * 37) % 200;
    double period = 300 + (index % 7) * 60;
    double value = centre + 100 * std::sin(2 * pi * seconds / period + index);
    return static_cast<std::uint16_t>(std::lround(value));
}

std::uint16_t SwitchCurve(std::uint8_t index, double seconds) {
    double halfPeriod = 60 + (index % 5) * 30;
    return static_cast<long>(seconds / halfPeriod + index) % 2 == 0 ? 0 : 10;
}

TValueSource::TValueSource(std::map<std::uint8_t, std::uint16_t> fixed, std::set<std::uint8_t> switches)
    : FFixed(std::move(fixed)), FSwitches(std::move(switches)), FStart(std::chrono::steady_clock::now()) {}

TMonitorValue TValueSource::ValueOf(std::uint8_t index) const {
    if (auto fixed = FFixed.find(index); fixed != FFixed.end())
        return {index, fixed->second, false};
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    std::uint16_t raw =
        FSwitches.contains(index) ? SwitchCurve(index, seconds) : TemperatureCurve(index, seconds);
    return {index, NudgeAwayFromBraces(raw), true};
}

} // namespace vyr::controller
