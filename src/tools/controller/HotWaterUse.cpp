#include "tools/controller/HotWaterUse.h"

#include <algorithm>
#include <cmath>

namespace vyr::controller {

namespace {

constexpr double cColdWater = 10.0; // °C of the mains
// Heat carried off per kelvin above the mains by a shower's flow of hot
// water (about 4 l/min): 4 / 60 kg/s x 4.19 kJ/(kg K).
constexpr double cShowerKwPerKelvin = 0.28;

struct TDrawHabit {
    double FromHour;
    double DrawsPerHour;
    double ShortestMinutes;
    double LongestMinutes;
    double SmallestSize;
    double LargestSize;
};

// By the hour the household gets up, eats, comes home and goes to bed.
constexpr TDrawHabit cHabits[] = {
    {0.0, 0.05, 0.5, 2, 0.3, 0.6}, {6.0, 2.5, 3, 9, 0.8, 1.2},    {8.0, 0.6, 0.5, 2, 0.4, 0.7},
    {12.0, 1.0, 0.5, 3, 0.4, 0.8}, {14.0, 0.5, 0.5, 2, 0.4, 0.7}, {18.0, 1.8, 1, 8, 0.5, 1.1},
    {22.0, 0.5, 0.5, 4, 0.4, 0.9},
};

const TDrawHabit& HabitAt(double hour) {
    const TDrawHabit* habit = &cHabits[0];
    for (const TDrawHabit& h : cHabits)
        if (hour >= h.FromHour)
            habit = &h;
    return *habit;
}

} // namespace

void THotWaterUse::AdvanceMinute(const TLocalMoment& Moment) {
    const TDrawHabit& habit = HabitAt(Moment.HourOfDay);
    // One draw of the habit's chance; the numbers are taken also while a
    // draw runs, so that the sequence depends on the minutes alone.
    const bool starts = FRandom.Chance(habit.DrawsPerHour / 60.0);
    const double minutes = FRandom.Between(habit.ShortestMinutes, habit.LongestMinutes);
    const double size = FRandom.Between(habit.SmallestSize, habit.LargestSize);
    if (!starts || Drawing())
        return;
    FSecondsLeft = static_cast<int>(std::lround(minutes * 60));
    FSize = size;
}

double THotWaterUse::TakeSecond(double StorageTemperature) {
    if (!Drawing())
        return 0;
    --FSecondsLeft;
    return FSize * cShowerKwPerKelvin * std::max(0.0, StorageTemperature - cColdWater);
}

} // namespace vyr::controller
