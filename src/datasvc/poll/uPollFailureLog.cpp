/*
 * Turns poll results into log lines on change only: one flag under one lock remembers whether the
 * last result was a failure.
 */
#include "datasvc/poll/uPollFailureLog.h"

#include "platform/core/Log.h"

namespace vyr {

TPollFailureLog::TPollFailureLog(std::string ComSvrAddress) : FAddress(std::move(ComSvrAddress)) {}

void TPollFailureLog::Failed(const std::string& Cause) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FFailing)
        return;
    FFailing = true;
    // Written under the lock, so error and info lines follow the order of the state changes.
    LogError(FAddress, "poll failed, nothing is logged until the com service answers again: " + Cause);
}

void TPollFailureLog::Succeeded() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FFailing)
        return;
    FFailing = false;
    LogInfo(FAddress, "the com service answers again");
}

bool TPollFailureLog::Failing() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FFailing;
}

} // namespace vyr
