#pragma once
// A gas boiler with its controller, a heating circuit behind a mixer and a
// hot-water storage, simulated second by second so that the emulator reports
// what a real one would: the outside temperature sets the flow target by a
// heating curve; the burner starts with a purge and an ignition, modulates
// between 25 and 100 % and stops with a purge again, by a hysteresis around
// the boiler's set temperature and with a pause against short cycles; the
// water temperatures follow the heat with lags; the storage is charged when a
// draw has cooled it. docs/emulator.md describes the model and its numbers.
//
// The model is deterministic: the same seed and the same start give the same
// states at the same moments, however the moments are asked for (it always
// runs in whole seconds from its start). It is driven by the moments passed
// in, not by a clock of its own, so a week runs in a fraction of a second.
#include "tools/controller/HotWaterUse.h"
#include "tools/controller/LocalClock.h"
#include "tools/controller/OutdoorClimate.h"

#include <chrono>
#include <cstdint>

namespace vyr::controller {

// What the controller does, as the whole number it reports.
enum class TBoilerPhase : int {
    bpStandby = 0,   // no demand, or the boiler is warm enough
    bpPrePurge = 1,  // the fan clears the combustion chamber before a start
    bpIgnition = 2,  // the igniter sparks until the flame is proven
    bpHeating = 3,   // the burner runs for the heating circuit
    bpHotWater = 4,  // the burner runs to charge the hot-water storage
    bpPostPurge = 5, // the fan runs on after the burner has stopped
    bpBlocked = 6,   // heat is wanted, but the pause against short cycles lasts
};

struct TBoilerState {
    double Outside = 0;         // °C, may be below 0 (the line cannot carry that)
    double FlowTarget = 0;      // °C by the heating curve
    double Boiler = 0;          // °C of the boiler water
    double Flow = 0;            // °C of the heating circuit behind the mixer
    double Return = 0;          // °C coming back from the radiators
    double HotWater = 0;        // °C of the storage
    double Exhaust = 0;         // °C of the flue gas
    double BurnerPower = 0;     // %: 0, or 25..100 while the burner runs
    double FanSpeed = 0;        // revolutions per minute
    double BoilerPumpPower = 0; // %
    double ChargePumpPower = 0; // %
    double MixerPosition = 0;   // %: the share of boiler water in the flow
    bool BurnerOn = false;      // a proven flame
    bool IgnitionOn = false;
    bool HeatingPumpOn = false;
    bool CirculationPumpOn = false;
    bool Charging = false; // the storage is being charged (the charge pump may wait for heat)
    TBoilerPhase Phase = TBoilerPhase::bpStandby;
};

class TBoilerModel {
  public:
    TBoilerModel(std::uint64_t Seed, std::chrono::sys_seconds Start);

    // Runs whole seconds up to Moment; a moment before the model's time
    // changes nothing (the clock was set back: the model waits for it).
    void AdvanceTo(std::chrono::system_clock::time_point Moment);
    const TBoilerState& State() const { return FState; }
    std::chrono::sys_seconds Time() const { return FTime; }

  private:
    void Step();
    void UpdateDemands(const TLocalMoment& moment);
    double BoilerSetTemperature() const;
    void RunBurnerSequence(double setTemperature);
    void StartBurner();
    void StopBurner();
    void Modulate(double setTemperature);
    void SetFanAndPumps();
    void ExchangeHeat();
    void FollowExhaust();

    TLocalClock FClock;
    TOutdoorClimate FClimate;
    THotWaterUse FHotWater;
    std::chrono::sys_seconds FTime;
    TBoilerState FState;

    double FDampedOutside = 0; // the building's memory of the weather
    double FRoomTarget = 20;   // lower at night
    bool FHeatingSeason = false;
    int FPhaseSecondsLeft = 0;      // of a purge or an ignition
    std::int64_t FBlockedUntil = 0; // end of the pause against short cycles, unix seconds
    int FPumpRunOnLeft = 0;         // the boiler pump runs on after a stop
    double FExhaustExcess = 0;      // °C of flue gas above the boiler water while burning
};

} // namespace vyr::controller
