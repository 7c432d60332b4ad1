/*
 * Runs the master side of a pseudo terminal with a reader thread of its own. The thread appends
 * what arrives to FReceived under FLock and signals FChanged, on which the waiting calls re-check
 * their condition. Write goes straight to the master from the caller's thread and does not touch
 * that buffer. Stopping has a fixed order: set the flag, wake the thread, join it, then close the
 * descriptors.
 */
#include "support/PseudoTerminal.h"

#include "support/Deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace vyr::test {

namespace {

using TClock = std::chrono::steady_clock;

} // namespace

TPseudoTerminal::TPseudoTerminal() {
    // Non-blocking, so that a full line makes write return EAGAIN and Write can keep its deadline.
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (FMaster < 0)
        throw std::runtime_error("posix_openpt failed");
    char name[128];
    if (::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 || ::ptsname_r(FMaster, name, sizeof name) != 0) {
        ::close(FMaster);
        throw std::runtime_error("cannot prepare the pseudo terminal");
    }
    FSlavePath = name;
    // On a master, the line settings are those of the slave side.
    termios tio{};
    if (::tcgetattr(FMaster, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(FMaster, TCSANOW, &tio);
    }
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because ReadLoop uses both descriptors at once.
    FReader = std::thread([this] { ReadLoop(); });
}

TPseudoTerminal::~TPseudoTerminal() {
    FStopping = true;
    const std::uint64_t one = 1;
    if (::write(FWake, &one, sizeof one) < 0) {
        // The reader also checks FStopping at least every 20 ms.
    }
    // Joined before the closes: the reader still polls both descriptors until it ends.
    FReader.join();
    ::close(FWake);
    ::close(FMaster);
}

// While no far end has the line open the master reports a hang-up (and reads
// fail with EIO); that is waited out, not treated as the end.
void TPseudoTerminal::ReadLoop() {
    char buffer[4096];
    while (!FStopping) {
        pollfd fds[2] = {{FMaster, POLLIN, 0}, {FWake, POLLIN, 0}};
        if (::poll(fds, 2, 20) < 0 && errno != EINTR)
            break;
        // A wake-up ends the loop before the master is read again, so bytes still waiting there
        // are dropped.
        if (fds[1].revents != 0)
            break;
        // Looked at before the hang-up, since both can be reported together when the far end wrote
        // and then closed.
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FReceived.append(buffer, static_cast<std::size_t>(n));
                }
                FChanged.notify_all();
                continue;
            }
        }
        // Poll returns at once while the hang-up lasts; without this pause the loop would spin.
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TPseudoTerminal::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    // A write may take part of the bytes; the rest stays in the view for the next round. The
    // deadline is checked after a write that made no progress.
    while (!bytes.empty()) {
        const ssize_t n = ::write(FMaster, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("write to the pseudo terminal failed");
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            throw std::runtime_error("write to the pseudo terminal timed out with " +
                                     std::to_string(bytes.size()) + " bytes left");
        pollfd out{FMaster, POLLOUT, 0};
        ::poll(&out, 1, left < 20 ? left : 20);
    }
}

std::string TPseudoTerminal::Received() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReceived;
}

bool TPseudoTerminal::WaitForReceived(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(FLock);
    // The condition runs with FLock held, so it must not call Received() or another wait on this
    // object: the mutex is not recursive.
    return FChanged.wait_for(lock, timeout, [&] { return done(FReceived); });
}

bool TPseudoTerminal::WaitForBytes(std::string_view bytes, std::chrono::milliseconds timeout,
                                   std::size_t from) const {
    // Each check searches the whole buffer again from `from`, so a sequence split over two reads
    // is found.
    return WaitForReceived(
        [&](const std::string& received) {
            return received.size() >= from && received.find(bytes, from) != std::string::npos;
        },
        timeout);
}

std::string HexBytes(std::string_view bytes) {
    std::string text;
    char hex[4];
    for (const char c : bytes) {
        // Where char is signed, F3 without the cast would widen to FFFFFFF3 and be cut to "FFF" by
        // the buffer.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        if (!text.empty())
            text.push_back(' ');
        text += hex;
    }
    return text;
}

} // namespace vyr::test
