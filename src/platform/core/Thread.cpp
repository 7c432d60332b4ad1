#include "platform/core/Thread.h"

#include "platform/core/Errors.h"
#include "platform/core/Log.h"

#include <pthread.h>

#include <exception>
#include <system_error>

namespace vyr {

void TThread::TJoiningDelete::operator()(TThread* thread) const noexcept {
    if (!thread)
        return;
    thread->Terminate();
    thread->Join();
    delete thread;
}

// An owner that keeps a TThread by value (or a derived class that joins in
// its own destructor) has joined already; this is the last safety net.
TThread::~TThread() {
    Terminate();
    Join();
}

void TThread::Start() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FStarted)
        return;
    try {
        FThread = std::jthread([this] { Run(); });
    } catch (const std::system_error& e) {
        throw EOSError("Unable to start thread", e.code().value());
    }
    FStarted = true;
}

void TThread::Run() {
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
    std::function<void(TThread&)> onFinished;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFatalError = std::move(fatal);
        onFinished = FOnFinished;
    }
    // Before Finished() turns true: an owner that saw the thread finish (and
    // then asks it to end while joining) has heard the handler already.
    if (onFinished)
        onFinished(*this);
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFinished = true;
    }
    FChanged.notify_all();
}

void TThread::SignalReady() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FReady = true;
    }
    FChanged.notify_all();
}

bool TThread::WaitUntilReady(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait_for(lock, timeout, [this] { return FReady || FFinished; });
    return FReady;
}

void TThread::SetOnFinished(std::function<void(TThread&)> handler) {
    std::lock_guard<std::mutex> lock(FMutex);
    FOnFinished = std::move(handler);
}

void TThread::Terminate() {
    {
        // Under the lock, so that a Sleep between its check and its wait
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(FMutex);
        FStop.request_stop();
    }
    FChanged.notify_all();
}

bool TThread::Terminated() const {
    return FStop.stop_requested();
}

bool TThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, timeout, [this] { return FFinished; });
}

bool TThread::Finished() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFinished;
}

void TThread::Join() {
    if (!FThread.joinable())
        return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        LogError("thread", "a thread cannot join itself; its owner must");
        std::terminate();
    }
    FThread.join();
}

std::string TThread::FatalError() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFatalError;
}

bool TThread::Sleep(std::chrono::milliseconds duration) {
    return SleepUntil(std::chrono::steady_clock::now() + duration);
}

bool TThread::SleepUntil(std::chrono::steady_clock::time_point deadline) {
    const std::stop_token stop = FStop.get_token();
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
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
