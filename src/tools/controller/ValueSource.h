#pragma once
// The values the emulator reports: fixed ones from the command line, and
// otherwise either the boiler model (the monitors it knows; docs/emulator.md)
// or simple curves over the time since the start, different per monitor so
// that monitors are told apart on a graph.
#include "tools/controller/BoilerModel.h"
#include "tools/controller/Frames.h"
#include "tools/controller/Options.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vyr::controller {

// A slow sine per monitor: centre 450..649, amplitude 100 (raw 350..749),
// period 5 to 11 minutes.
std::uint16_t TemperatureCurve(std::uint8_t index, double seconds);

// Off and on (0 and 10) in turn, one to three minutes each.
std::uint16_t SwitchCurve(std::uint8_t index, double seconds);

class TValueSource {
  public:
    using TClock = std::chrono::system_clock;

    // The simple curves for every monitor, counted from CurveStart.
    TValueSource(std::map<std::uint8_t, std::uint16_t> fixed, std::set<std::uint8_t> switches,
                 TClock::time_point CurveStart = TClock::now());
    // The boiler model for the monitors it reports; the simple curves, counted
    // from the model's start, for the others.
    TValueSource(std::map<std::uint8_t, std::uint16_t> fixed, std::set<std::uint8_t> switches,
                 std::unique_ptr<TBoilerModel> Model);

    // The moment the values are for: the model runs up to it, the curves
    // stand at it.
    void AdvanceTo(TClock::time_point Moment);

    // A fixed value as given (not adjustable); a --switch monitor's curve;
    // the model's value; otherwise the monitor's temperature curve. Curves are
    // nudged away from the braces (adjustable).
    TMonitorValue ValueOf(std::uint8_t index) const;

    // The values of one data frame, in the order asked for, with the frame's
    // checksum kept away from the braces (KeepChecksumAwayFromBraces).
    std::vector<TMonitorValue> FrameValues(const std::vector<std::uint8_t>& Indices) const;

  private:
    std::map<std::uint8_t, std::uint16_t> FFixed;
    std::set<std::uint8_t> FSwitches;
    std::unique_ptr<TBoilerModel> FModel;
    TClock::time_point FStart;
    TClock::time_point FNow;
};

// The model starts at local midnight this many days before the day of its
// first moment, in the emulator and in the history writer alike: the values
// of an emulator then continue a history written the same day with the same
// seed, and a history of cMaxHistoryDays has a day to warm the model up.
inline constexpr int cModelLeadDays = cMaxHistoryDays + 1;

// The source the options ask for: the boiler model (seeded, started
// cModelLeadDays before the day of Now) unless --curves.
std::unique_ptr<TValueSource> MakeValueSource(const TOptions& Options, TValueSource::TClock::time_point Now);

} // namespace vyr::controller
