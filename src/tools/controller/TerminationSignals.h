#pragma once
#include "platform/core/FileDescriptor.h"

namespace vyr::controller {

// SIGTERM, SIGINT, SIGHUP (the end), SIGUSR1 (a hang-up of the line) and
// SIGUSR2 (the next message) arrive through the returned signalfd, never in a
// handler. Blocks them for the
// process: call it before any thread or descriptor exists.
TFileDescriptor OpenTerminationSignals();

} // namespace vyr::controller
