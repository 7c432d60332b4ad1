#include "platform/service/Notify.h"

#include "platform/core/FileDescriptor.h"

#include <systemd/sd-daemon.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vyr {

namespace {

// One datagram to $NOTIFY_SOCKET (a path, or "@name" in the abstract
// namespace). Never waits: libsystemd's sd_notify blocks while the receiver's
// queue is full, and a manager that does not read would then stop the work
// loop that pings the watchdog. A message that finds no room is dropped; the
// next status or ping follows soon.
void Send(const std::string& state) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (socketName == nullptr || (socketName[0] != '/' && socketName[0] != '@'))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketName);
    if (length >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, socketName, length);
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const TFileDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid())
        return;
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    (void)::sendto(fd.Get(), state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), addressLength);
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
