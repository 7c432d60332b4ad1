/*
 * Blocks five signals and hands them to the caller as readable data on a descriptor.
 */
#include "tools/controller/TerminationSignals.h"

#include "platform/core/Errors.h"
#include "tools/controller/CheckedFd.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace vyr::controller {

TFileDescriptor OpenTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    // Blocking comes before the descriptor: an unblocked signal would still take its default
    // action, ending the program.
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        RaiseLastOSError("sigprocmask");
    return CheckedFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK), "signalfd");
}

} // namespace vyr::controller
