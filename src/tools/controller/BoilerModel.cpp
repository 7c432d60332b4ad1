#include "tools/controller/BoilerModel.h"

#include <algorithm>

namespace vyr::controller {

namespace {

// The streams of random numbers: the weather and the household's use of hot
// water each have their own, so that one does not shift the other.
constexpr std::uint64_t cWeatherStream = 0x5745415448455221ull;
constexpr std::uint64_t cHotWaterStream = 0x484F545741544552ull;

// Heat capacities (kJ/K) and heat flows (kW per kelvin).
constexpr double cBoilerCapacity = 200;  // about 35 l of water and the heat exchanger
constexpr double cStorageCapacity = 670; // a 160 l storage
constexpr double cBuildingKwPerKelvin = 0.30;
constexpr double cCircuitKwPerKelvin = 0.45; // the heating circuit's flow, about 6.5 l/min
constexpr double cBoilerLossKwPerKelvin = 0.012;
constexpr double cStorageLossKwPerKelvin = 0.0015;
constexpr double cCirculationLossKwPerKelvin = 0.008;
constexpr double cChargeKwPerKelvin = 0.6;
constexpr double cRoomAir = 20; // °C around the boiler and the pipes

// The burner.
constexpr double cBurnerMaxKw = 20;
constexpr double cBurnerEfficiency = 0.95;
constexpr double cMinPower = 25;      // %: the lowest modulation
constexpr double cStartPower = 40;    // %: the load the flame is proven at
constexpr double cPowerPerKelvin = 7; // %: modulation by the distance to the set temperature
constexpr double cPowerRate = 1;      // % per second
constexpr double cHysteresis = 5;     // K around the set temperature
constexpr double cSafetyLimit = 85;   // °C: the burner stops whatever is wanted
constexpr int cPrePurgeSeconds = 20;
constexpr int cIgnitionSeconds = 6;
constexpr int cPostPurgeSeconds = 20;
constexpr int cPumpRunOnSeconds = 180;
constexpr int cCyclePauseSeconds = 300;

// The fan (revolutions per minute).
constexpr double cPurgeFan = 4500;
constexpr double cIgnitionFan = 2800;
constexpr double cPostPurgeFan = 3000;
constexpr double cFanAtNoPower = 1200;
constexpr double cFanPerPercent = 38; // 2150 rpm at 25 %, 5000 rpm at 100 %

// The pumps (%).
constexpr double cPumpBase = 30;
constexpr double cPumpPerPowerPercent = 0.6;

// The heating circuit and its controller.
constexpr double cDayRoom = 20;
constexpr double cNightRoom = 16;
constexpr double cNightFrom = 22.0;
constexpr double cNightUntil = 5.5;
constexpr double cCurveSlope = 1.4;
constexpr double cLowestFlowTarget = 25;
constexpr double cHighestFlowTarget = 70;
constexpr double cBoilerAboveFlow = 6;   // K the boiler is kept above the flow target
constexpr double cHeatingOnBelow = 15.5; // °C of the damped outside temperature
constexpr double cHeatingOffAbove = 16.5;
constexpr double cDampingSeconds = 6 * 3600;
constexpr double cFlowSeconds = 60;    // the mixer's control
constexpr double cReturnSeconds = 240; // the radiators' mass
constexpr double cIdlePipeSeconds = 1800;

// The hot-water storage.
constexpr double cChargeBelow = 45;
constexpr double cChargedAt = 52;
constexpr double cChargeBoilerSet = 70;
constexpr double cChargePumpMargin = 3; // K the boiler must be above the storage

// The flue gas: above the boiler water while the flame burns, more so at
// high power; cooling towards the boiler room's air when it does not.
constexpr double cExhaustExcessAtNoPower = 6;
constexpr double cExhaustExcessPerPercent = 0.28;
constexpr double cMinExhaustExcess = 2;
constexpr double cExhaustSeconds = 20;
constexpr double cExhaustCoolingWithFan = 60;
constexpr double cExhaustCoolingStill = 300;

// The circulation pump's timer: ten minutes every half hour in these hours.
constexpr int cCirculationHours[] = {6, 7, 12, 18, 19, 20, 21};
constexpr int cCirculationMinutes = 10;

// A first-order lag of the time constant `seconds`, one second on. Inlined
// with a constant, the reciprocal is folded: the model runs a month of
// seconds at every start of the emulator.
inline double Follow(double value, double aim, double seconds) {
    return value + (aim - value) * (1.0 / seconds);
}

bool CirculationTime(const TLocalMoment& moment) {
    const int hour = static_cast<int>(moment.HourOfDay);
    return std::find(std::begin(cCirculationHours), std::end(cCirculationHours), hour) !=
               std::end(cCirculationHours) &&
           moment.MinuteOfHour % 30 < cCirculationMinutes;
}

bool Running(TBoilerPhase phase) {
    return phase == TBoilerPhase::bpHeating || phase == TBoilerPhase::bpHotWater;
}

} // namespace

TBoilerModel::TBoilerModel(std::uint64_t Seed, std::chrono::sys_seconds Start)
    : FClimate(Seed ^ cWeatherStream), FHotWater(Seed ^ cHotWaterStream), FTime(Start) {
    FState.Outside = FClimate.TemperatureAt(FClock.At(Start));
    FDampedOutside = FState.Outside;
    FHeatingSeason = FDampedOutside < cHeatingOnBelow;
    FState.Boiler = 40;
    FState.Flow = 30;
    FState.Return = 30;
    FState.HotWater = 48;
    FState.Exhaust = 25;
}

void TBoilerModel::AdvanceTo(std::chrono::system_clock::time_point Moment) {
    const auto target = std::chrono::floor<std::chrono::seconds>(Moment);
    while (FTime < target) {
        Step();
        FTime += std::chrono::seconds(1);
    }
}

void TBoilerModel::Step() {
    const TLocalMoment moment = FClock.At(FTime);
    if (FTime.time_since_epoch().count() % 60 == 0) {
        FClimate.AdvanceWeather(60);
        FHotWater.AdvanceMinute(moment);
    }
    FState.Outside = FClimate.TemperatureAt(moment);
    UpdateDemands(moment);
    const double setTemperature = BoilerSetTemperature();
    RunBurnerSequence(setTemperature);
    Modulate(setTemperature);
    SetFanAndPumps();
    ExchangeHeat();
    FollowExhaust();
}

void TBoilerModel::UpdateDemands(const TLocalMoment& moment) {
    FDampedOutside = Follow(FDampedOutside, FState.Outside, cDampingSeconds);
    if (FDampedOutside < cHeatingOnBelow)
        FHeatingSeason = true;
    else if (FDampedOutside > cHeatingOffAbove)
        FHeatingSeason = false;
    const bool night = moment.HourOfDay >= cNightFrom || moment.HourOfDay < cNightUntil;
    FRoomTarget = night ? cNightRoom : cDayRoom;
    // The controller's heating curve reads the outside temperature half as
    // it is, half as the building has felt it lately.
    const double curveOutside = (FState.Outside + FDampedOutside) / 2;
    FState.FlowTarget = std::clamp(FRoomTarget + cCurveSlope * (FRoomTarget - curveOutside),
                                   cLowestFlowTarget, cHighestFlowTarget);
    FState.HeatingPumpOn = FHeatingSeason;
    if (!FState.Charging && FState.HotWater < cChargeBelow)
        FState.Charging = true;
    else if (FState.Charging && FState.HotWater >= cChargedAt)
        FState.Charging = false;
    FState.CirculationPumpOn = CirculationTime(moment);
}

// 0 when nothing wants heat.
double TBoilerModel::BoilerSetTemperature() const {
    double set = 0;
    if (FState.HeatingPumpOn)
        set = FState.FlowTarget + cBoilerAboveFlow;
    if (FState.Charging)
        set = std::max(set, cChargeBoilerSet);
    return set;
}

void TBoilerModel::RunBurnerSequence(double setTemperature) {
    const bool demand = setTemperature > 0;
    const std::int64_t now = FTime.time_since_epoch().count();
    switch (FState.Phase) {
    case TBoilerPhase::bpStandby:
    case TBoilerPhase::bpBlocked:
        if (!demand || FState.Boiler >= setTemperature - cHysteresis)
            FState.Phase = TBoilerPhase::bpStandby;
        else if (!FState.Charging && now < FBlockedUntil) // hot water is never kept waiting
            FState.Phase = TBoilerPhase::bpBlocked;
        else {
            FState.Phase = TBoilerPhase::bpPrePurge;
            FPhaseSecondsLeft = cPrePurgeSeconds;
        }
        break;
    case TBoilerPhase::bpPrePurge:
        if (--FPhaseSecondsLeft <= 0) {
            FState.Phase = TBoilerPhase::bpIgnition;
            FPhaseSecondsLeft = cIgnitionSeconds;
        }
        break;
    case TBoilerPhase::bpIgnition:
        if (--FPhaseSecondsLeft <= 0)
            StartBurner();
        break;
    case TBoilerPhase::bpHeating:
    case TBoilerPhase::bpHotWater:
        if (!demand || FState.Boiler > setTemperature + cHysteresis || FState.Boiler > cSafetyLimit)
            StopBurner();
        else
            FState.Phase = FState.Charging ? TBoilerPhase::bpHotWater : TBoilerPhase::bpHeating;
        break;
    case TBoilerPhase::bpPostPurge:
        if (--FPhaseSecondsLeft <= 0)
            FState.Phase = TBoilerPhase::bpStandby;
        break;
    }
    FState.BurnerOn = Running(FState.Phase);
    FState.IgnitionOn = FState.Phase == TBoilerPhase::bpIgnition;
}

void TBoilerModel::StartBurner() {
    FState.Phase = FState.Charging ? TBoilerPhase::bpHotWater : TBoilerPhase::bpHeating;
    FState.BurnerPower = cStartPower;
    // The flame heats the water through the flue gas: from the first second
    // on, the gas is warmer than the water.
    FExhaustExcess = std::max(cMinExhaustExcess, FState.Exhaust - FState.Boiler);
}

void TBoilerModel::StopBurner() {
    FState.Phase = TBoilerPhase::bpPostPurge;
    FPhaseSecondsLeft = cPostPurgeSeconds;
    FBlockedUntil = FTime.time_since_epoch().count() + cCyclePauseSeconds;
    FPumpRunOnLeft = cPumpRunOnSeconds;
}

void TBoilerModel::Modulate(double setTemperature) {
    if (!FState.BurnerOn) {
        FState.BurnerPower = 0;
        return;
    }
    const double aim =
        std::clamp(cMinPower + cPowerPerKelvin * (setTemperature - FState.Boiler), cMinPower, 100.0);
    FState.BurnerPower = std::clamp(aim, FState.BurnerPower - cPowerRate, FState.BurnerPower + cPowerRate);
}

void TBoilerModel::SetFanAndPumps() {
    switch (FState.Phase) {
    case TBoilerPhase::bpPrePurge:
        FState.FanSpeed = cPurgeFan;
        break;
    case TBoilerPhase::bpIgnition:
        FState.FanSpeed = cIgnitionFan;
        break;
    case TBoilerPhase::bpHeating:
    case TBoilerPhase::bpHotWater:
        FState.FanSpeed = cFanAtNoPower + cFanPerPercent * FState.BurnerPower;
        break;
    case TBoilerPhase::bpPostPurge:
        FState.FanSpeed = cPostPurgeFan;
        break;
    default:
        FState.FanSpeed = 0;
    }
    FState.ChargePumpPower = FState.Charging && FState.Boiler > FState.HotWater + cChargePumpMargin ? 100 : 0;
    if (FState.BurnerOn)
        FState.BoilerPumpPower = cPumpBase + cPumpPerPowerPercent * FState.BurnerPower;
    else if (FState.Phase == TBoilerPhase::bpPrePurge || FState.Phase == TBoilerPhase::bpIgnition ||
             FState.ChargePumpPower > 0)
        FState.BoilerPumpPower = cPumpBase;
    else if (FPumpRunOnLeft > 0)
        FState.BoilerPumpPower = cPumpBase;
    else
        FState.BoilerPumpPower = 0;
    if (FPumpRunOnLeft > 0 && !FState.BurnerOn)
        --FPumpRunOnLeft;
}

void TBoilerModel::ExchangeHeat() {
    TBoilerState& s = FState;
    const double burnerKw = s.BurnerOn ? cBurnerMaxKw * s.BurnerPower / 100 * cBurnerEfficiency : 0;
    const double chargeKw =
        s.ChargePumpPower > 0 ? cChargeKwPerKelvin * std::max(0.0, s.Boiler - s.HotWater) : 0;
    double heatingKw = 0;
    if (s.HeatingPumpOn) {
        // The mixer holds the flow at its target as far as the boiler is warm
        // enough; the radiators give off what the building loses when the
        // flow is at its target, less when it is cooler.
        s.Flow = Follow(s.Flow, std::min(s.FlowTarget, s.Boiler - 0.5), cFlowSeconds);
        const double lossKw = cBuildingKwPerKelvin * std::max(0.0, FRoomTarget - s.Outside);
        const double reach =
            std::clamp((s.Flow - FRoomTarget) / std::max(1.0, s.FlowTarget - FRoomTarget), 0.0, 1.5);
        s.Return = Follow(s.Return, s.Flow - lossKw * reach * (1.0 / cCircuitKwPerKelvin), cReturnSeconds);
        heatingKw = cCircuitKwPerKelvin * std::max(0.0, s.Flow - s.Return);
    } else {
        s.Flow = Follow(s.Flow, cRoomAir, cIdlePipeSeconds);
        s.Return = Follow(s.Return, cRoomAir, cIdlePipeSeconds);
    }
    const double boilerLossKw = cBoilerLossKwPerKelvin * (s.Boiler - cRoomAir);
    s.Boiler += (burnerKw - heatingKw - chargeKw - boilerLossKw) * (1.0 / cBoilerCapacity);

    const double drawKw = FHotWater.TakeSecond(s.HotWater);
    const double circulationKw =
        s.CirculationPumpOn ? cCirculationLossKwPerKelvin * (s.HotWater - cRoomAir) : 0;
    const double storageLossKw = cStorageLossKwPerKelvin * (s.HotWater - cRoomAir) + circulationKw;
    s.HotWater += (chargeKw - drawKw - storageLossKw) * (1.0 / cStorageCapacity);

    // Mixed water is never warmer than the boiler's, and the radiators give
    // heat off, they do not take it up.
    if (s.HeatingPumpOn)
        s.Flow = std::min(s.Flow, s.Boiler);
    s.Return = std::min(s.Return, s.Flow);
    s.MixerPosition = !s.HeatingPumpOn ? 0
                      : s.Boiler - s.Return > 0.5
                          ? 100 * std::clamp((s.Flow - s.Return) / (s.Boiler - s.Return), 0.0, 1.0)
                          : 100;
}

void TBoilerModel::FollowExhaust() {
    TBoilerState& s = FState;
    if (s.BurnerOn) {
        const double aim = cExhaustExcessAtNoPower + cExhaustExcessPerPercent * s.BurnerPower;
        FExhaustExcess = std::max(cMinExhaustExcess, Follow(FExhaustExcess, aim, cExhaustSeconds));
        s.Exhaust = s.Boiler + FExhaustExcess;
        return;
    }
    const double aim = cRoomAir + 0.3 * (s.Boiler - cRoomAir);
    s.Exhaust = Follow(s.Exhaust, aim, s.FanSpeed > 0 ? cExhaustCoolingWithFan : cExhaustCoolingStill);
}

} // namespace vyr::controller
