#include "platform/core/WorkPool.h"

#include "platform/core/Errors.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace vyr {

TWorkPool::TWorkPool(std::size_t threads, std::size_t queueLimit, const std::string& name)
    : FThreadCount(std::max<std::size_t>(threads, 1)), FQueueLimit(queueLimit) {
    try {
        for (std::size_t i = 0; i < FThreadCount; ++i) {
            FThreads.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                Run();
            });
        }
    } catch (const std::system_error& e) {
        Stop();
        throw EOSError("Unable to start the threads of " + name, e.code().value());
    }
}

TWorkPool::~TWorkPool() {
    Stop();
}

bool TWorkPool::TryPost(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Idle threads take queued tasks first: the queue is full only when
        // the tasks it holds are more than the idle threads plus its limit.
        if (FStopping || FBusy + FQueue.size() >= FThreadCount + FQueueLimit)
            return false;
        FQueue.push_back(std::move(task));
    }
    FQueued.notify_one();
    return true;
}

bool TWorkPool::PostContinuation(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopping)
            return false;
        FQueue.push_back(std::move(task));
    }
    FQueued.notify_one();
    return true;
}

void TWorkPool::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FQueued.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
            return; // stopping, and nothing left to run
        std::function<void()> task = std::move(FQueue.front());
        FQueue.pop_front();
        ++FBusy;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task's own business; the thread serves the next one.
        }
        task = nullptr; // whatever the task holds goes before the next wait
        lock.lock();
        --FBusy;
    }
}

void TWorkPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
    }
    FQueued.notify_all();
    for (std::jthread& thread : FThreads) {
        if (thread.joinable())
            thread.join();
    }
    FThreads.clear();
}

} // namespace vyr
