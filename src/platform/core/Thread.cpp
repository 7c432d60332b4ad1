#include "platform/core/Thread.h"

#include "platform/core/Errors.h"

#include <pthread.h>

#include <exception>
#include <system_error>

namespace vyr {

TThread::~TThread() = default;

void TThread::Start() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStarted)
            return;
        FStarted = true;
    }
    try {
        // The thread's own reference keeps the object alive until Execute returned.
        std::thread(&TThread::Run, this, shared_from_this()).detach();
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(FMutex);
        FStarted = false;
        throw EOSError("Unable to start thread", e.code().value());
    }
}

void TThread::Run(std::shared_ptr<TThread> self) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FThreadId = std::this_thread::get_id();
        name = FName;
    }
    if (!name.empty())
        ApplyName(name);
    std::string fatal;
    try {
        Execute();
    } catch (const std::exception& e) {
        fatal = e.what();
        if (fatal.empty())
            fatal = "unknown error";
    } catch (...) {
        fatal = "unknown error";
    }
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFatalError = std::move(fatal);
        FFinished = true;
    }
    FChanged.notify_all();
    // When the owner has already let go, this destroys the object, on this
    // thread, after it has touched its last field.
    self.reset();
}

void TThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FTerminated = true;
    }
    FChanged.notify_all();
}

bool TThread::Terminated() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FTerminated;
}

bool TThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FFinished; });
}

bool TThread::Finished() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFinished;
}

std::string TThread::FatalError() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFatalError;
}

bool TThread::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait_for(lock, duration, [this] { return FTerminated; });
    return !FTerminated;
}

void TThread::SetName(const std::string& name) {
    bool onOwnThread;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FName = name;
        onOwnThread = FThreadId == std::this_thread::get_id();
    }
    if (onOwnThread)
        ApplyName(name);
}

void TThread::ApplyName(const std::string& name) {
    // The kernel keeps 15 characters plus the terminating zero.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace vyr
