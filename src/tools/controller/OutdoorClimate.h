#pragma once
// The outside temperature the boiler model heats against: a season chosen by
// the date, a daily cycle (coldest before dawn, warmest in the afternoon) and
// the weather, a slow random drift of a few degrees that lasts for days.
//
// The climate is a mild one on purpose: the serial line carries no negative
// values (raw values are unsigned tenths), so a winter that stayed below
// freezing would show as a flat 0 °C. The winter's weeks average about
// 4.5 °C, the summer's about 18.5 °C; the weather keeps within ±6 °C.
#include "tools/controller/LocalClock.h"
#include "tools/controller/SeededRandom.h"

namespace vyr::controller {

class TOutdoorClimate {
  public:
    // The weather starts at a deviation drawn from the seed.
    explicit TOutdoorClimate(std::uint64_t Seed);

    // The weather moves on by Seconds (call it about once a minute).
    void AdvanceWeather(double Seconds);
    // The outside temperature at Moment with the weather as it stands.
    double TemperatureAt(const TLocalMoment& Moment) const;

    // The mean of the day: the season alone, without weather.
    static double SeasonalMean(int DayOfYear);
    // Half of the difference between the day's warmest and coldest hour.
    static double DailyAmplitude(int DayOfYear);
    // The largest deviation the weather reaches, either way.
    static constexpr double cMaxWeather = 6.0;

  private:
    TSeededRandom FRandom;
    double FWeather = 0; // deviation from the season, °C
    // The season of the day asked for last: asked every second, it changes daily.
    mutable int FSeasonDay = -1;
    mutable double FSeasonMean = 0;
    mutable double FSeasonAmplitude = 0;
};

} // namespace vyr::controller
