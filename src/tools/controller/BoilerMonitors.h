#pragma once
// Which monitor reports which quantity of the boiler model, by the monitor
// indices of the shipped catalogue (examples/monitorlist.json), and how each
// goes on the line. The receiver divides a raw value by 10 and multiplies it
// by the catalogue's Faktor:
//
//   temperatures, percentages   tenths of °C or %, Faktor 1 (215 = 21.5 °C);
//                               the line has no negative values: below 0 °C
//                               is sent as 0
//   the fan speed (7)           revolutions per minute, Faktor 10 (raw 2800 = 2800 rpm)
//   on/off states               0 or 10 (off / on, as a pump: Trunc(value) = 1)
//   the operating phase (40)    the phase's number x 10, so it arrives whole
//
// Measured values may be moved by a few tenths to keep a brace byte out of a
// frame (they are adjustable); states, the phase and a value that is exactly 0
// (a pump or the fan that stands still) are not.
#include "tools/controller/BoilerModel.h"
#include "tools/controller/Frames.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vyr::controller {

// The value of monitor Index in State; nothing for a monitor the model does
// not report.
std::optional<TMonitorValue> BoilerMonitorValue(std::uint8_t Index, const TBoilerState& State);

// The monitors the model reports, in the catalogue's order.
const std::vector<std::uint8_t>& BoilerMonitorIndices();

} // namespace vyr::controller
