#include "tools/controller/OutdoorClimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vyr::controller {

namespace {

constexpr double cYearMean = 11.5;
constexpr double cYearSwing = 7.0;
constexpr int cColdestDay = 19; // 20 January
constexpr double cDaysPerYear = 365.25;
constexpr double cWinterAmplitude = 2.0;
constexpr double cSummerExtraAmplitude = 2.5;
constexpr double cDawn = 5.5;       // the coldest hour
constexpr double cAfternoon = 15.0; // the warmest hour
// The weather: a drift back to the season (Ornstein-Uhlenbeck) that forgets
// itself over a few days, typically 2.5 °C off.
constexpr double cWeatherSpread = 2.5;
constexpr double cWeatherMemorySeconds = 2.5 * 86400;

// 0 on the coldest day of the year, 1 half a year later.
double Summerness(int dayOfYear) {
    return (1 - std::cos(2 * std::numbers::pi * (dayOfYear - cColdestDay) / cDaysPerYear)) / 2;
}

// -1 at dawn, +1 in the afternoon: a quick rise in the morning, a long fall
// through the evening and the night.
double DailyShape(double hour) {
    if (hour >= cDawn && hour <= cAfternoon)
        return -std::cos(std::numbers::pi * (hour - cDawn) / (cAfternoon - cDawn));
    const double sinceAfternoon = (hour < cDawn ? hour + 24 : hour) - cAfternoon;
    return std::cos(std::numbers::pi * sinceAfternoon / (24 - (cAfternoon - cDawn)));
}

double KeepWithinWeather(double weather) {
    return std::clamp(weather, -TOutdoorClimate::cMaxWeather, TOutdoorClimate::cMaxWeather);
}

} // namespace

TOutdoorClimate::TOutdoorClimate(std::uint64_t Seed) : FRandom(Seed) {
    FWeather = KeepWithinWeather(cWeatherSpread * FRandom.Normal());
}

void TOutdoorClimate::AdvanceWeather(double Seconds) {
    const double pull = Seconds / cWeatherMemorySeconds;
    const double kick = cWeatherSpread * std::sqrt(2 * pull) * FRandom.Normal();
    FWeather = KeepWithinWeather(FWeather - FWeather * pull + kick);
}

double TOutdoorClimate::TemperatureAt(const TLocalMoment& Moment) const {
    if (Moment.DayOfYear != FSeasonDay) {
        FSeasonDay = Moment.DayOfYear;
        FSeasonMean = SeasonalMean(Moment.DayOfYear);
        FSeasonAmplitude = DailyAmplitude(Moment.DayOfYear);
    }
    return FSeasonMean + FSeasonAmplitude * DailyShape(Moment.HourOfDay) + FWeather;
}

double TOutdoorClimate::SeasonalMean(int DayOfYear) {
    return cYearMean - cYearSwing + 2 * cYearSwing * Summerness(DayOfYear);
}

double TOutdoorClimate::DailyAmplitude(int DayOfYear) {
    return cWinterAmplitude + cSummerExtraAmplitude * Summerness(DayOfYear);
}

} // namespace vyr::controller
