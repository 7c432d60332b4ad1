#pragma once
// The values the emulator reports: fixed ones from the command line, and
// otherwise curves over the time since the start, different per monitor so
// that monitors are told apart on a graph.
#include "tools/controller/Frames.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>

namespace vyr::controller {

// A slow sine per monitor: centre 450..649, amplitude 100 (raw 350..749),
// period 5 to 11 minutes.
std::uint16_t TemperatureCurve(std::uint8_t index, double seconds);

// Off and on (0 and 10) in turn, one to three minutes each.
std::uint16_t SwitchCurve(std::uint8_t index, double seconds);

class TValueSource {
  public:
    TValueSource(std::map<std::uint8_t, std::uint16_t> fixed, std::set<std::uint8_t> switches);

    // A fixed value as given (not adjustable); otherwise the monitor's curve
    // now, nudged away from the braces (adjustable).
    TMonitorValue ValueOf(std::uint8_t index) const;

  private:
    std::map<std::uint8_t, std::uint16_t> FFixed;
    std::set<std::uint8_t> FSwitches;
    std::chrono::steady_clock::time_point FStart;
};

} // namespace vyr::controller
