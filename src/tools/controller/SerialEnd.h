#pragma once
// The emulator's end of the serial line: a new pseudo terminal, or an existing
// serial device or tty.
#include "platform/core/FileDescriptor.h"

#include <string>

namespace vyr::controller {

struct TSerialEnd {
    TFileDescriptor Line;     // what this program reads and writes, non-blocking
    TFileDescriptor HeldOpen; // the pty's serial end, kept open so clients may come and go
    std::string Path;         // the path a client opens
};

// A new pseudo terminal; its serial end in raw mode.
TSerialEnd OpenPseudoTerminal();
// An existing device, put into raw mode when it is a tty.
TSerialEnd OpenDevice(const std::string& path);

} // namespace vyr::controller
