/*
 * Drives a Linux timerfd, so an expiry shows up as readability of a descriptor.
 */
#include "tools/controller/IntervalTimer.h"

#include "platform/core/Errors.h"
#include "tools/controller/CheckedFd.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace vyr::controller {

TIntervalTimer::TIntervalTimer(double seconds)
    : FFd(CheckedFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create")),
      FInterval(ToTimespec(seconds)) {}

// A read yields the 8-byte expiry count and resets it; before an expiry the non-blocking read
// fails instead, which gives false.
bool TIntervalTimer::Consume() {
    std::uint64_t expirations = 0;
    return ::read(FFd.Get(), &expirations, sizeof expirations) == sizeof expirations;
}

timespec TIntervalTimer::ToTimespec(double seconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    // 2.5 s becomes tv_sec 2 and tv_nsec 500000000.
    time.tv_nsec = static_cast<long>((seconds - static_cast<double>(time.tv_sec)) * 1e9);
    return time;
}

// A zero first disarms the timer whatever the period, which Stop() relies on.
void TIntervalTimer::Arm(timespec first, timespec period) {
    const itimerspec timer{period, first};
    if (::timerfd_settime(FFd.Get(), 0, &timer, nullptr) != 0)
        RaiseLastOSError("timerfd_settime");
}

} // namespace vyr::controller
