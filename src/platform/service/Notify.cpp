#include "platform/service/Notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace vyr {

namespace {

void Send(const std::string& state) {
    sd_notify(0, state.c_str());
}

// STATUS= ends at the line break; a text with one would end it early.
std::string StatusLine(std::string_view status) {
    std::string line(status);
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

} // namespace

void NotifyReady(std::string_view status) {
    Send("READY=1\nSTATUS=" + StatusLine(status));
}

void NotifyStatus(std::string_view status) {
    Send("STATUS=" + StatusLine(status));
}

void NotifyStopping() {
    Send("STOPPING=1");
}

void NotifyWatchdog() {
    Send("WATCHDOG=1");
}

std::chrono::milliseconds WatchdogPingInterval() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec / 2));
}

} // namespace vyr
