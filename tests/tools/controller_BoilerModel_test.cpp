// The boiler model over simulated weeks of different seasons: a table of
// invariants that every second must keep (ranges, the flue gas above the
// water while the flame burns, burner, ignition, fan and pumps that agree
// with the phase, the values on the line), what each week as a whole must
// show (burner cycles, modulation, hot-water charges, the daily cycle of the
// outside temperature), and the same week again for the same seed.
#include "support/ScopedTimeZone.h"
#include "tools/controller/BoilerModel.h"
#include "tools/controller/BoilerMonitors.h"
#include "tools/controller/LocalClock.h"
#include "tools/controller/OutdoorClimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vyr::controller {
namespace {

using namespace std::chrono;

constexpr int cSecondsPerDay = 86400;
constexpr int cWeek = 7 * cSecondsPerDay;

// Local midnight of the day, in the test's time zone.
sys_seconds Midnight(year_month_day day) {
    return LocalMidnightBefore(sys_days(day) + hours(12), 0);
}

struct TInvariant {
    const char* Name;
    std::function<bool(const TBoilerState&)> Holds;
};

bool Between(double value, double low, double high) {
    return value >= low && value <= high;
}

bool Running(TBoilerPhase phase) {
    return phase == TBoilerPhase::bpHeating || phase == TBoilerPhase::bpHotWater;
}

const std::vector<TInvariant> cInvariants = {
    {"the outside temperature lies between -20 and 35 °C",
     [](const TBoilerState& s) { return Between(s.Outside, -20, 35); }},
    {"the water temperatures lie between 10 and 90 °C",
     [](const TBoilerState& s) {
         return Between(s.Boiler, 10, 90) && Between(s.Flow, 10, 90) && Between(s.Return, 10, 90) &&
                Between(s.HotWater, 10, 90);
     }},
    {"the exhaust lies between 10 and 150 °C",
     [](const TBoilerState& s) { return Between(s.Exhaust, 10, 150); }},
    {"the exhaust is above the boiler water while the burner runs",
     [](const TBoilerState& s) { return !s.BurnerOn || s.Exhaust > s.Boiler; }},
    {"the burner burns exactly in the running phases",
     [](const TBoilerState& s) { return s.BurnerOn == Running(s.Phase); }},
    {"the burner's power is 0 without a flame and 25..100 % with one",
     [](const TBoilerState& s) { return s.BurnerOn ? Between(s.BurnerPower, 25, 100) : s.BurnerPower == 0; }},
    {"the ignition sparks in the ignition phase only, never beside a flame",
     [](const TBoilerState& s) {
         return s.IgnitionOn == (s.Phase == TBoilerPhase::bpIgnition) && !(s.IgnitionOn && s.BurnerOn);
     }},
    {"the fan follows the burner's power while it burns, purges around it and stands still otherwise",
     [](const TBoilerState& s) {
         if (s.BurnerOn)
             return std::abs(s.FanSpeed - (1200 + 38 * s.BurnerPower)) < 1e-9;
         const bool idle = s.Phase == TBoilerPhase::bpStandby || s.Phase == TBoilerPhase::bpBlocked;
         return idle ? s.FanSpeed == 0 : Between(s.FanSpeed, 2000, 5000);
     }},
    {"the boiler pump runs while the burner runs",
     [](const TBoilerState& s) { return !s.BurnerOn || s.BoilerPumpPower > 0; }},
    {"the charge pump runs only while the storage is charged, the hot-water phase only then",
     [](const TBoilerState& s) {
         return (s.ChargePumpPower == 0 || s.Charging) && (s.Phase != TBoilerPhase::bpHotWater || s.Charging);
     }},
    {"pump powers and the mixer lie between 0 and 100 %",
     [](const TBoilerState& s) {
         return Between(s.BoilerPumpPower, 0, 100) && Between(s.ChargePumpPower, 0, 100) &&
                Between(s.MixerPosition, 0, 100);
     }},
    {"the mixer is closed without the heating pump",
     [](const TBoilerState& s) { return s.HeatingPumpOn || s.MixerPosition == 0; }},
    {"the flow is not warmer than the boiler, the return not warmer than the flow",
     [](const TBoilerState& s) { return (!s.HeatingPumpOn || s.Flow <= s.Boiler) && s.Return <= s.Flow; }},
    {"the line carries switches as 0 or 10, the phase as a whole number, no brace byte",
     [](const TBoilerState& s) {
         for (std::uint8_t index : BoilerMonitorIndices()) {
             const TMonitorValue value = *BoilerMonitorValue(index, s);
             if (HasBraceByte(value.Raw))
                 return false;
             const bool onOff = index == 3 || index == 22 || index == 23 || index == 102;
             if (onOff && value.Raw != 0 && value.Raw != 10)
                 return false;
             if (index == 40 &&
                 (value.Raw % 10 != 0 || value.Raw / 10 != static_cast<int>(s.Phase) || value.Adjustable))
                 return false;
         }
         return true;
     }},
};

// What a simulated week showed as a whole.
struct TWeekTally {
    std::map<std::string, int> Broken;          // invariant -> seconds it did not hold
    std::map<std::string, std::string> FirstAt; // invariant -> first second it did not hold
    int BurnerStarts = 0;
    int Charges = 0;
    std::set<int> PowerSteps; // burner power in steps of 10 %
    double OutsideSum = 0;
    int Seconds = 0;
    int HeatingPumpSeconds = 0;
    std::vector<double> DayMin, DayMax; // the outside temperature per day
};

TWeekTally RunWeek(std::uint64_t seed, sys_seconds weekStart) {
    // A day before the week warms the model up, as the emulator's month does.
    TBoilerModel model(seed, weekStart - seconds(cSecondsPerDay));
    model.AdvanceTo(weekStart);
    TWeekTally tally;
    bool wasBurning = model.State().BurnerOn;
    bool wasCharging = model.State().Charging;
    for (int second = 1; second <= cWeek; ++second) {
        model.AdvanceTo(weekStart + seconds(second));
        const TBoilerState& s = model.State();
        for (const TInvariant& invariant : cInvariants)
            if (!invariant.Holds(s) && tally.Broken[invariant.Name]++ == 0)
                tally.FirstAt[invariant.Name] = std::to_string(second) + " s into the week";
        tally.BurnerStarts += s.BurnerOn && !wasBurning;
        tally.Charges += s.Charging && !wasCharging;
        wasBurning = s.BurnerOn;
        wasCharging = s.Charging;
        if (s.BurnerOn)
            tally.PowerSteps.insert(static_cast<int>(s.BurnerPower / 10));
        tally.OutsideSum += s.Outside;
        tally.HeatingPumpSeconds += s.HeatingPumpOn;
        ++tally.Seconds;
        const std::size_t day = static_cast<std::size_t>((second - 1) / cSecondsPerDay);
        if (tally.DayMin.size() <= day) {
            tally.DayMin.push_back(s.Outside);
            tally.DayMax.push_back(s.Outside);
        }
        tally.DayMin[day] = std::min(tally.DayMin[day], s.Outside);
        tally.DayMax[day] = std::max(tally.DayMax[day], s.Outside);
    }
    return tally;
}

struct TWeekCase {
    const char* Name;
    std::uint64_t Seed;
    year_month_day Start;
};

// Winter and summer, and the two weeks in which summer time begins and ends
// (the daily cycle follows the local clock).
const TWeekCase cWeeks[] = {
    {"January", 1, 2027y / January / 11},
    {"July", 7, 2026y / July / 13},
    {"summer time begins", 42, 2026y / March / 23},
    {"summer time ends", 3, 2026y / October / 19},
};

class BoilerModelWeek : public ::testing::TestWithParam<TWeekCase> {
  protected:
    // Central European time: summer time from the last Sunday of March to
    // the last Sunday of October.
    test::TScopedTimeZone FZone{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_P(BoilerModelWeek, KeepsEveryInvariantAndBehavesLikeABoiler) {
    const TWeekCase& week = GetParam();
    const TWeekTally tally = RunWeek(week.Seed, Midnight(week.Start));
    for (const TInvariant& invariant : cInvariants)
        EXPECT_EQ(tally.Broken.count(invariant.Name) ? tally.Broken.at(invariant.Name) : 0, 0)
            << invariant.Name << ", first at "
            << (tally.FirstAt.count(invariant.Name) ? tally.FirstAt.at(invariant.Name) : "");

    // The burner cycles (by its hysteresis, and for the hot water) without
    // short cycling, and modulates.
    EXPECT_GE(tally.BurnerStarts, 7) << "at least a start a day";
    EXPECT_LE(tally.BurnerStarts, 7 * 60) << "no short cycling";
    EXPECT_GE(tally.PowerSteps.size(), 3u) << "the burner modulates";
    // The storage is charged now and then.
    EXPECT_GE(tally.Charges, 7) << "at least a charge a day";
    EXPECT_LE(tally.Charges, 7 * 12) << "a charge lasts";
    // The outside temperature has a daily cycle.
    ASSERT_EQ(tally.DayMin.size(), 7u);
    for (std::size_t day = 0; day < 7; ++day)
        EXPECT_GE(tally.DayMax[day] - tally.DayMin[day], 2.0) << "day " << day;
}

INSTANTIATE_TEST_SUITE_P(Seasons, BoilerModelWeek, ::testing::ValuesIn(cWeeks), [](const auto& info) {
    std::string name = info.param.Name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(BoilerModelSeason, WinterIsColdAndHeatedSummerWarm) {
    test::TScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const TWeekTally january = RunWeek(5, Midnight(2027y / January / 18));
    const TWeekTally july = RunWeek(5, Midnight(2026y / July / 20));
    const double januaryMean = january.OutsideSum / january.Seconds;
    const double julyMean = july.OutsideSum / july.Seconds;
    EXPECT_LT(januaryMean, 11) << "January";
    EXPECT_GT(julyMean, 12) << "July";
    EXPECT_GT(julyMean - januaryMean, 6);
    EXPECT_EQ(january.HeatingPumpSeconds, january.Seconds) << "the heating runs all January week";
    EXPECT_GE(january.BurnerStarts, 7);
}

// The state depends on the seed and the moment only, not on how often the
// model was asked on the way; another seed gives another week.
TEST(BoilerModelSeed, SameSeedSameWeekAnotherSeedAnotherWeek) {
    test::TScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const sys_seconds start = Midnight(2026y / November / 2);
    TBoilerModel stepped(11, start), leaped(11, start), other(12, start);
    int differentOutside = 0;
    for (int second = 10; second <= 2 * cSecondsPerDay; second += 10) {
        stepped.AdvanceTo(start + seconds(second));
        other.AdvanceTo(start + seconds(second));
        differentOutside += stepped.State().Outside != other.State().Outside;
    }
    leaped.AdvanceTo(start + seconds(2 * cSecondsPerDay) + milliseconds(999));
    const TBoilerState& a = stepped.State();
    const TBoilerState& b = leaped.State();
    EXPECT_EQ(stepped.Time(), leaped.Time());
    EXPECT_EQ(a.Outside, b.Outside);
    EXPECT_EQ(a.Boiler, b.Boiler);
    EXPECT_EQ(a.Flow, b.Flow);
    EXPECT_EQ(a.Return, b.Return);
    EXPECT_EQ(a.HotWater, b.HotWater);
    EXPECT_EQ(a.Exhaust, b.Exhaust);
    EXPECT_EQ(a.BurnerPower, b.BurnerPower);
    EXPECT_EQ(a.Phase, b.Phase);
    EXPECT_GT(differentOutside, 2 * cSecondsPerDay / 10 / 2) << "seed 12 has weather of its own";

    // A moment before the model's time (a clock set back) changes nothing.
    leaped.AdvanceTo(start);
    EXPECT_EQ(leaped.Time(), start + seconds(2 * cSecondsPerDay));
    EXPECT_EQ(leaped.State().Boiler, a.Boiler);
}

TEST(BoilerMonitors, ReportsTheShippedCatalogueAndNothingElse) {
    const std::set<int> catalogue = {3, 8, 10, 11, 12, 15, 75, 102, 27, 16, 28, 17, 22, 23, 7, 40};
    std::set<int> reported(BoilerMonitorIndices().begin(), BoilerMonitorIndices().end());
    EXPECT_EQ(reported, catalogue);
    TBoilerState state;
    EXPECT_FALSE(BoilerMonitorValue(9, state).has_value());
}

// How a state goes on the line: tenths, a negative temperature as 0, the fan
// in whole revolutions, the phase and switches as whole numbers that are
// never moved, a brace byte moved off.
TEST(BoilerMonitors, PutsEachQuantityOnTheLineInItsForm) {
    TBoilerState s;
    s.Outside = -3.2;
    s.Boiler = 12.3; // 123 = 7B, a brace
    s.Exhaust = 61.04;
    s.FanSpeed = 2800;
    s.BurnerOn = true;
    s.Phase = TBoilerPhase::bpHotWater;
    s.ChargePumpPower = 0;
    struct TCase {
        std::uint8_t Index;
        std::uint16_t Raw;
        bool Adjustable;
    };
    const TCase cases[] = {{75, 0, false}, {8, 124, true},  {15, 610, true}, {7, 2800, true},
                           {3, 10, false}, {102, 0, false}, {40, 40, false}, {17, 0, false}};
    for (const TCase& c : cases) {
        const TMonitorValue value = *BoilerMonitorValue(c.Index, s);
        EXPECT_EQ(value.Raw, c.Raw) << "monitor " << int(c.Index);
        EXPECT_EQ(value.Adjustable, c.Adjustable) << "monitor " << int(c.Index);
    }
}

TEST(OutdoorClimate, TheSeasonsStayWithinWhatTheLineCanCarryMostly) {
    EXPECT_LT(TOutdoorClimate::SeasonalMean(19), 5);
    EXPECT_GT(TOutdoorClimate::SeasonalMean(202), 18);
    for (int day = 0; day < 366; ++day) {
        const double coldest = TOutdoorClimate::SeasonalMean(day) - TOutdoorClimate::DailyAmplitude(day) -
                               TOutdoorClimate::cMaxWeather;
        const double warmest = TOutdoorClimate::SeasonalMean(day) + TOutdoorClimate::DailyAmplitude(day) +
                               TOutdoorClimate::cMaxWeather;
        EXPECT_GE(coldest, -5) << "day " << day;
        EXPECT_LE(warmest, 35) << "day " << day;
    }
}

} // namespace
} // namespace vyr::controller
