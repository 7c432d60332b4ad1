#pragma once
#include "platform/core/FileDescriptor.h"

namespace vyr::controller {

// SIGTERM, SIGINT, SIGHUP (the end) and SIGUSR1 (a hang-up of the line) arrive
// through the returned signalfd, never in a handler. Blocks them for the
// process: call it before any thread or descriptor exists.
TFileDescriptor OpenTerminationSignals();

} // namespace vyr::controller
