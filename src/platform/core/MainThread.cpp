/*
 * Passes functions from other threads to one consuming thread through a locked queue. Synchronize
 * queues an item with a promise and blocks on its future; the consumer takes items out one at a
 * time, runs them with the lock released and settles the promise, which lets the caller go on.
 * Shutdown settles the promises still queued with an error instead. One mutex guards the queue,
 * both flags and the main thread's id.
 */
#include "platform/core/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace vyr {

namespace {

struct THandOver {
    std::function<void()> Fn;
    std::promise<void> Done;
};

struct TQueue {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::shared_ptr<THandOver>> Items;
    bool ShutDown = false;
    bool Woken = false;
    std::thread::id MainId = std::this_thread::get_id();
};

TQueue& Queue() {
    static TQueue queue;
    return queue;
}

// Initialised while the program's static data is set up, i.e. on the thread
// that goes on to run main().
const bool gMainThreadNoted = (Queue(), true);

// What fn throws goes into the promise, so the consumer's loop carries on and the exception
// surfaces in the waiting caller.
void RunOne(THandOver& item) {
    try {
        item.Fn();
        item.Done.set_value();
    } catch (...) {
        item.Done.set_exception(std::current_exception());
    }
}

} // namespace

void TMainThread::SetCurrentThreadAsMain() {
    std::lock_guard<std::mutex> lock(Queue().Lock);
    Queue().MainId = std::this_thread::get_id();
}

bool TMainThread::IsMainThread() {
    (void)gMainThreadNoted;
    std::lock_guard<std::mutex> lock(Queue().Lock);
    return Queue().MainId == std::this_thread::get_id();
}

void TMainThread::Synchronize(std::function<void()> fn) {
    // Queueing here would deadlock: the thread would wait for an item that only it can run.
    if (IsMainThread()) {
        fn();
        return;
    }
    // Shared ownership, because the caller may wake and drop its pointer while the consumer is
    // still inside set_value.
    auto item = std::make_shared<THandOver>();
    item->Fn = std::move(fn);
    std::future<void> done = item->Done.get_future();
    {
        TQueue& queue = Queue();
        std::lock_guard<std::mutex> lock(queue.Lock);
        if (queue.ShutDown)
            throw EMainThreadShutdown();
        queue.Items.push_back(item);
    }
    Queue().Changed.notify_all();
    done.get(); // re-raises fn's exception, or EMainThreadShutdown
}

int TMainThread::ProcessPending() {
    TQueue& queue = Queue();
    int count = 0;
    for (;;) {
        std::shared_ptr<THandOver> item;
        {
            // The lock covers only the removal. fn runs without it and so may call Synchronize,
            // Wake or IsMainThread itself.
            std::lock_guard<std::mutex> lock(queue.Lock);
            if (queue.Items.empty())
                return count;
            item = std::move(queue.Items.front());
            queue.Items.pop_front();
        }
        RunOne(*item);
        ++count;
    }
}

namespace {

bool HasWork(const TQueue& queue) {
    return !queue.Items.empty() || queue.Woken;
}

} // namespace

int TMainThread::WaitAndProcess(std::chrono::milliseconds timeout) {
    TQueue& queue = Queue();
    {
        std::unique_lock<std::mutex> lock(queue.Lock);
        queue.Changed.wait_for(lock, timeout, [&] { return HasWork(queue); });
        queue.Woken = false;
    }
    return ProcessPending();
}

void TMainThread::ProcessUntil(const std::function<bool()>& done) {
    TQueue& queue = Queue();
    while (!done()) {
        {
            std::unique_lock<std::mutex> lock(queue.Lock);
            queue.Changed.wait(lock, [&] { return HasWork(queue); });
            // Cleared before the queue is drained and done() is asked again, so a Wake() arriving
            // meanwhile is kept and ends the next wait at once.
            queue.Woken = false;
        }
        ProcessPending();
    }
}

void TMainThread::RunLoop(const std::function<bool()>& stop) {
    ProcessUntil(stop);
    // Hand-overs that arrived while stop() turned true still run, so their callers are not left
    // waiting.
    ProcessPending();
}

void TMainThread::Wake() {
    {
        std::lock_guard<std::mutex> lock(Queue().Lock);
        Queue().Woken = true;
    }
    Queue().Changed.notify_all();
}

void TMainThread::Shutdown() {
    std::deque<std::shared_ptr<THandOver>> refused;
    {
        std::lock_guard<std::mutex> lock(Queue().Lock);
        Queue().ShutDown = true;
        // Flag and swap share one lock: a concurrent Synchronize either queued its item in time to
        // be refused below or sees ShutDown and throws.
        refused.swap(Queue().Items);
    }
    for (auto& item : refused)
        item->Done.set_exception(std::make_exception_ptr(EMainThreadShutdown()));
    Queue().Changed.notify_all();
}

void TMainThread::Reopen() {
    std::lock_guard<std::mutex> lock(Queue().Lock);
    Queue().ShutDown = false;
}

bool TMainThread::IsShutDown() {
    std::lock_guard<std::mutex> lock(Queue().Lock);
    return Queue().ShutDown;
}

} // namespace vyr
