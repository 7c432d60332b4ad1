#pragma once
// The emulator's log: one line per event with the local time, events on
// standard output, warnings on standard error.
#include "tools/controller/Frames.h"

#include <string>

namespace vyr::controller {

// "HH:MM:SS.mmm", local time.
std::string TimeStamp();
// Two upper-case hex digits per byte, separated by blanks.
std::string HexBytes(const TBytes& bytes);

// Every line is flushed at once: scripts and tests follow the log as it grows.
void LogLine(const std::string& text);
void LogWarning(const std::string& text);

} // namespace vyr::controller
