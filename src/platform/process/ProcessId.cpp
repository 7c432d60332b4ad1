#include "platform/process/ProcessId.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vyr {

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

bool ProcessIsRunning(int Pid) {
    if (Pid <= 0)
        return false;
    // Signal 0 only asks: EPERM means the process is there but not ours.
    return ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}

} // namespace vyr
