/*
 * Opens the line the emulator talks on, either the master side of a new pseudo terminal or an
 * existing device. Both ways return a non-blocking Line and the path for a client; HeldOpen is
 * filled only for a pseudo terminal.
 */
#include "tools/controller/SerialEnd.h"

#include "platform/core/Errors.h"
#include "tools/controller/CheckedFd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace vyr::controller {

namespace {

// Raw 8-bit line without modem control, so nothing is translated or echoed and
// a missing carrier does not hang up the line.
void MakeRaw(int fd, const std::string& path) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        RaiseLastOSError("tcgetattr " + path);
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        RaiseLastOSError("tcsetattr " + path);
}

// Reads the flags first so that the others survive the change.
void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        RaiseLastOSError("fcntl O_NONBLOCK");
}

} // namespace

TSerialEnd OpenPseudoTerminal() {
    TSerialEnd end;
    end.Line = CheckedFd(::posix_openpt(O_RDWR | O_NOCTTY), "posix_openpt");
    // The serial end cannot be opened until it is unlocked, so this precedes the open below.
    if (::grantpt(end.Line.Get()) != 0 || ::unlockpt(end.Line.Get()) != 0)
        RaiseLastOSError("grantpt/unlockpt");
    char path[256];
    // ptsname_r returns its error number, which is passed on directly.
    if (int error = ::ptsname_r(end.Line.Get(), path, sizeof path); error != 0)
        throw EOSError("ptsname_r", error);
    end.Path = path;
    // Without an open serial end, Linux fails reads on the master with EIO once the last client
    // has closed.
    end.HeldOpen = CheckedFd(::open(path, O_RDWR | O_NOCTTY), "open " + end.Path);
    MakeRaw(end.HeldOpen.Get(), end.Path);
    SetNonBlocking(end.Line.Get());
    return end;
}

TSerialEnd OpenDevice(const std::string& path) {
    TSerialEnd end;
    end.Path = path;
    // O_NONBLOCK also keeps the open itself from waiting for a carrier.
    end.Line = CheckedFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), "open " + path);
    if (::isatty(end.Line.Get()))
        MakeRaw(end.Line.Get(), path);
    return end;
}

} // namespace vyr::controller
