#pragma once
// The process's main thread as the one consumer of synchronous hand-overs.
//
// Other threads call TMainThread::Synchronize(fn): fn runs on the main thread
// while the caller waits; an exception thrown by fn is raised again in the
// caller. Hand-overs run one at a time, in the order they were made. On the
// main thread itself Synchronize runs fn directly.
//
// The main thread drains the queue with RunLoop() (a service's whole life) or
// ProcessPending() (a thread that must keep hand-overs flowing while it waits).
// When the process shuts down, Shutdown() fails every waiting and every later
// caller with EMainThreadShutdown, so no thread waits for a loop that is gone.
#include "platform/core/Errors.h"

#include <chrono>
#include <functional>

namespace vyr {

class EMainThreadShutdown : public EVyrError {
  public:
    EMainThreadShutdown() : EVyrError("The main thread no longer accepts hand-overs") {}
};

class TMainThread {
  public:
    // Declares the calling thread the main thread. The thread that initialises
    // the program's static data (the thread that runs main) is the default.
    static void SetCurrentThreadAsMain();
    static bool IsMainThread();

    // Runs fn on the main thread and waits for it; see above.
    static void Synchronize(std::function<void()> fn);

    // Runs every hand-over queued so far. Returns how many ran. Main thread only.
    static int ProcessPending();

    // Waits up to `timeout` for a hand-over or a Wake() and runs all that are
    // queued.
    static int WaitAndProcess(std::chrono::milliseconds timeout);

    // Drains the queue until stop() returns true. The loop sleeps until a
    // hand-over arrives or Wake() is called, and checks stop after each: who
    // makes stop() true calls Wake() afterwards.
    static void RunLoop(const std::function<bool()>& stop);
    // Serves hand-overs until done() returns true; the same contract as RunLoop.
    static void ProcessUntil(const std::function<bool()>& done);
    static void Wake();

    // Fails all waiting and later hand-overs with EMainThreadShutdown.
    static void Shutdown();
    // Accepts hand-overs again (tests, or a loop that is started anew).
    static void Reopen();
    static bool IsShutDown();
};

} // namespace vyr
