#pragma once
// What the service tells systemd ($NOTIFY_SOCKET): that it is ready, what it
// is doing or waiting for, that it is stopping, and that its work loop is
// still alive (the watchdog). Outside systemd every call does nothing.
#include <chrono>
#include <string_view>

namespace vyr {

// READY=1 with a STATUS= text: only once the service can do its work.
void NotifyReady(std::string_view status);
// STATUS= text, one short line ("Waiting for /dev/ttyUSB0: No such device").
void NotifyStatus(std::string_view status);
void NotifyStopping();
// WATCHDOG=1. Sent by the loop that does the work, so that a hung worker
// is restarted; a thread that only pings would hide it.
void NotifyWatchdog();
// How often the watchdog wants to hear from us: half of WatchdogSec=, or
// zero when the unit has no watchdog (or we do not run under systemd).
std::chrono::milliseconds WatchdogPingInterval();

} // namespace vyr
