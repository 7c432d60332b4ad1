#pragma once
#include "platform/core/FileDescriptor.h"

#include <time.h>

namespace vyr::controller {

// A monotonic timer on a descriptor, for poll: periodic at the interval given
// at construction, or once after any time.
class TIntervalTimer {
  public:
    explicit TIntervalTimer(double seconds);

    void Start() { Arm(FInterval, FInterval); }
    void StartOnce(double seconds) { Arm(ToTimespec(seconds), timespec{}); }
    void Stop() { Arm(timespec{}, timespec{}); }
    int Fd() const { return FFd.Get(); }

    // Clears the expiry count; false when the timer has not run out after all.
    bool Consume();

  private:
    static timespec ToTimespec(double seconds);
    void Arm(timespec first, timespec period);

    TFileDescriptor FFd;
    timespec FInterval;
};

} // namespace vyr::controller
