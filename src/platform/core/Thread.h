#pragma once
// A worker thread with a termination flag, a bounded wait and shared ownership.
//
// A TThread is always owned through std::shared_ptr. While its body runs, the
// running thread holds one reference to the object itself, so the creator may
// drop its own reference at any time ("the thread frees itself"): the object
// lives until Execute has returned, and is destroyed by whichever side lets go
// last. Nobody ever touches a freed thread object.
//
// Create<T>(args...) makes a running thread; CreateSuspended<T>(args...) makes
// one that runs on Start(). T's constructor must be public or befriend TThread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vyr {

class TThread : public std::enable_shared_from_this<TThread> {
  public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    template <class T, class... Args> static std::shared_ptr<T> Create(Args&&... args) {
        std::shared_ptr<T> thread = CreateSuspended<T>(std::forward<Args>(args)...);
        thread->Start();
        return thread;
    }

    template <class T, class... Args> static std::shared_ptr<T> CreateSuspended(Args&&... args) {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
    }

    // Starts the body of a suspended thread. A second call does nothing.
    // Throws EOSError when the system cannot create the thread.
    void Start();

    // Asks the body to end; the body sees it through Terminated() or Sleep().
    void Terminate();
    bool Terminated() const;

    // True when Execute has returned within the time (or had already returned).
    // A thread that was never started counts as not finished.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool Finished() const;

    // Message of the exception that escaped Execute; empty when none did.
    std::string FatalError() const;

    // Name for debuggers (at most 15 characters are kept). Applied at once when
    // called on the thread itself, else when the body starts.
    void SetName(const std::string& name);

  protected:
    TThread() = default;

    // The thread body. An exception that escapes it ends the thread only; its
    // message is kept in FatalError().
    virtual void Execute() = 0;

    // Sleeps up to `duration`, returning early when termination is requested.
    // Returns false when the thread has been asked to terminate.
    bool Sleep(std::chrono::milliseconds duration);

  private:
    void Run(std::shared_ptr<TThread> self);
    static void ApplyName(const std::string& name);

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStarted = false;
    bool FTerminated = false;
    bool FFinished = false;
    std::string FFatalError;
    std::string FName;
    std::thread::id FThreadId;
};

} // namespace vyr
