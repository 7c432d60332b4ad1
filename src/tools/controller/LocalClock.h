#pragma once
// The local calendar as the boiler model needs it: the time of day for the
// daily cycle and the timers of the controller, the day of the year for the
// season. The model asks once per simulated second, so the UTC offset is
// looked up once per quarter hour (offsets only change at quarter hours)
// instead of asking the C library every time.
#include <chrono>
#include <cstdint>

namespace vyr::controller {

struct TLocalMoment {
    int DayOfYear = 0;    // 0 = 1 January
    double HourOfDay = 0; // 0 <= h < 24, local wall clock
    int MinuteOfHour = 0; // 0..59
};

class TLocalClock {
  public:
    TLocalMoment At(std::chrono::sys_seconds Moment);

  private:
    std::int64_t FQuarter = INT64_MIN; // the quarter hour FOffset belongs to
    std::int64_t FOffset = 0;          // seconds east of UTC
    std::int64_t FDay = INT64_MIN;     // the local day FDayOfYear belongs to
    int FDayOfYear = 0;
};

// Local midnight `Days` days before the local day of `Moment`.
std::chrono::sys_seconds LocalMidnightBefore(std::chrono::system_clock::time_point Moment, int Days);

} // namespace vyr::controller
