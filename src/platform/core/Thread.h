#pragma once
// A worker thread with a termination request, a bounded wait and one owner.
//
// Whoever creates a TThread owns it (TThread::TPtr<T>, a std::unique_ptr) and
// joins it: destroying the owning pointer asks the body to end and waits for
// it before the object goes away, so a body never runs on a freed object.
// Join() does the same wait earlier. An owner that must not block (a service
// stop with a deadline) uses Terminate() and WaitFor(ms), and keeps the
// pointer until it can afford the join.
//
// Create<T>(args...) makes a running thread; CreateSuspended<T>(args...) makes
// one that runs on Start(). T's constructor must be public or befriend TThread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vyr {

class TThread {
  public:
    // Deleter of the owning pointer: terminate, join, then delete. Joining in
    // ~TThread would be too late, the derived part is gone by then.
    struct TJoiningDelete {
        void operator()(TThread* thread) const noexcept;
    };
    template <class T> using TPtr = std::unique_ptr<T, TJoiningDelete>;

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    template <class T, class... Args> static TPtr<T> Create(Args&&... args) {
        TPtr<T> thread = CreateSuspended<T>(std::forward<Args>(args)...);
        thread->Start();
        return thread;
    }

    template <class T, class... Args> static TPtr<T> CreateSuspended(Args&&... args) {
        return TPtr<T>(new T(std::forward<Args>(args)...));
    }

    // Starts the body of a suspended thread. A second call does nothing.
    // Throws EOSError when the system cannot create the thread.
    void Start();

    // Asks the body to end; the body sees it through Terminated(), Sleep() or
    // StopToken().
    void Terminate();
    bool Terminated() const;

    // True when Execute has returned within the time (or had already returned).
    // A thread that was never started counts as not finished.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool Finished() const;

    // Waits until the body has returned and releases the system thread. Does
    // not ask the body to end. Nothing to do for a thread never started or
    // already joined. Never called on the thread itself.
    void Join();

    // Message of the exception that escaped Execute; empty when none did.
    std::string FatalError() const;

    // Waits until the body has called SignalReady (true) or has returned
    // without it, or the time is up (false).
    bool WaitUntilReady(std::chrono::milliseconds timeout);

    // Runs on the thread right after Execute has returned, before Finished()
    // turns true (FatalError() is set), with this thread; set it before Start. An owner learns
    // so that a body ended by itself, without waiting for it.
    void SetOnFinished(std::function<void(TThread&)> handler);

    // Name for debuggers (at most 15 characters are kept). Applied at once when
    // called on the thread itself, else when the body starts.
    void SetName(const std::string& name);

  protected:
    TThread() = default;

    // The thread body. An exception that escapes it ends the thread only; its
    // message is kept in FatalError().
    virtual void Execute() = 0;

    // Sleeps up to `duration` or until `deadline`, returning early when
    // termination is requested. False when the thread has been asked to end.
    bool Sleep(std::chrono::milliseconds duration);
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);

    // The body is set up and does its work: wakes WaitUntilReady.
    void SignalReady();

    // Requested by Terminate(); for waits of the body's own
    // (std::condition_variable_any, std::stop_callback).
    std::stop_token StopToken() const { return FStop.get_token(); }

  private:
    void Run();
    static void ApplyName(const std::string& name);

    mutable std::mutex FMutex;
    std::condition_variable_any FChanged;
    std::stop_source FStop;
    bool FStarted = false;
    bool FFinished = false;
    bool FReady = false;
    std::function<void(TThread&)> FOnFinished;
    std::string FFatalError;
    std::string FName;
    std::thread::id FThreadId;
    // Last member: its own destructor joins before the fields above go.
    std::jthread FThread;
};

} // namespace vyr
