#pragma once
// The household's hot water: taps and showers that draw from the storage at
// random, most in the morning and the evening, hardly any at night. The boiler
// model charges the storage again when a draw has cooled it.
#include "tools/controller/LocalClock.h"
#include "tools/controller/SeededRandom.h"

namespace vyr::controller {

class THotWaterUse {
  public:
    explicit THotWaterUse(std::uint64_t Seed) : FRandom(Seed) {}

    // Once a minute: perhaps a draw starts (when none runs).
    void AdvanceMinute(const TLocalMoment& Moment);
    // The heat the running draw takes from a storage at StorageTemperature
    // this second, in kW (0 without a draw); counts the draw's time down.
    double TakeSecond(double StorageTemperature);
    bool Drawing() const { return FSecondsLeft > 0; }

  private:
    TSeededRandom FRandom;
    int FSecondsLeft = 0;
    double FSize = 0; // 1: a shower's flow of hot water
};

} // namespace vyr::controller
