#pragma once
// When a graph may be drawn: a few renders run at once (one per core), the
// others wait their turn in a bounded queue, and a render is refused (503
// with Retry-After) only when its turn could not come within the wait it may
// take. Whether it could is estimated by time, not by count: the median of
// the recent renders' times, times the place the newcomer would take in the
// queue, shared among the places that render. The queue serves client
// addresses in turn, so a burst of one client delays another by at most one
// of its renders per turn.
//
// The admission knows nothing of threads: a render that must wait hands it a
// function that is called when its turn comes, and its caller chooses whether
// to wait on its thread for that (Wait) or to go on and be called (Request).
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vyr {

class TRenderAdmission;

struct TRenderAdmissionOptions {
    // Renders at once; 0: one per core.
    unsigned RunLimit = 0;
    // Renders waiting at most; past that, one more is refused at once.
    std::size_t QueueLimit = 256;
    // The longest a render may wait for its turn.
    std::chrono::milliseconds MaxWait{2000};
    // A render's time before any has been measured.
    std::chrono::milliseconds FirstEstimate{50};
};

// The answer to a request for a turn. Admitted: the render may run, and its
// place is held until this turn is destroyed (the time it was held counts
// towards the estimate). Refused: RetryAfter tells when a new request may
// fare better. Deferred: the request waits in the queue, and its turn comes
// later, to the function given with it. Move-only.
class TRenderTurn {
  public:
    enum class TState { tsAdmitted, tsRefused, tsDeferred };

    TRenderTurn(TRenderTurn&& Other) noexcept;
    TRenderTurn& operator=(TRenderTurn&& Other) noexcept;
    TRenderTurn(const TRenderTurn&) = delete;
    TRenderTurn& operator=(const TRenderTurn&) = delete;
    ~TRenderTurn();

    TState State() const { return FState; }
    bool Admitted() const { return FState == TState::tsAdmitted; }
    bool Deferred() const { return FState == TState::tsDeferred; }
    // Whole seconds, at least one; 0 unless refused.
    std::chrono::seconds RetryAfter() const { return FRetryAfter; }

  private:
    friend class TRenderAdmission;
    using TTimePoint = std::chrono::steady_clock::time_point;
    TRenderTurn(TState State, std::chrono::seconds RetryAfter, TRenderAdmission* Admission, TTimePoint Start)
        : FState(State), FRetryAfter(RetryAfter), FAdmission(Admission), FStart(Start) {}
    void GiveBack();

    TState FState;
    std::chrono::seconds FRetryAfter;
    TRenderAdmission* FAdmission; // while admitted: the place to give back
    TTimePoint FStart;
};

class TRenderAdmission {
  public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TOnTurn = std::function<void(TRenderTurn Turn)>;

    // Clock: the time of waits and renders (a test's own clock, or the steady clock).
    explicit TRenderAdmission(TRenderAdmissionOptions Options = {}, TClock Clock = {});
    // Every admitted turn must have been given back; requests that still
    // wait are dropped with their functions, uncalled.
    ~TRenderAdmission() = default;
    TRenderAdmission(const TRenderAdmission&) = delete;
    TRenderAdmission& operator=(const TRenderAdmission&) = delete;

    // A turn for a render asked for by the client at Address. Decided at once
    // (a place is free, or the turn could not come within MaxWait, or the
    // queue is full): the turn is admitted or refused, and OnTurn is dropped.
    // Otherwise the request is queued and the turn is deferred: OnTurn is
    // called exactly once later, on the thread that gives back a place, with
    // the admitted turn, or with a refusal when the wait ran past MaxWait
    // after all (renders took longer than estimated). OnTurn must not throw;
    // it is never called with the admission's lock held.
    TRenderTurn Request(const std::string& Address, TOnTurn OnTurn);
    // The same, waiting on this thread for a deferred turn to come.
    TRenderTurn Wait(const std::string& Address);

    unsigned RunLimit() const { return FOptions.RunLimit; }
    std::size_t Waiting() const;
    unsigned Running() const;
    // What a render is taken to last: the median of the last renders.
    std::chrono::nanoseconds RenderEstimate() const;

  private:
    friend class TRenderTurn;
    using TTimePoint = std::chrono::steady_clock::time_point;
    struct TEntry {
        TOnTurn OnTurn;
        TTimePoint Deadline; // the latest its turn may start
    };
    struct TDue {
        TOnTurn OnTurn;
        bool Admitted;
        std::chrono::seconds RetryAfter;
    };

    void GiveBack(std::chrono::nanoseconds Held);
    void Record(std::chrono::nanoseconds Held);
    std::chrono::nanoseconds Estimate() const;
    std::size_t PlaceInQueue(const std::string& Address) const;
    std::chrono::nanoseconds ExpectedWait(std::size_t Place) const;
    std::chrono::seconds RetryAfterNow() const;
    TEntry TakeNext();
    TRenderTurn Refusal(const std::string& Address, const std::string& Why);
    TRenderTurn Admission(TTimePoint Now);

    const TRenderAdmissionOptions FOptions;
    const TClock FClock;
    mutable std::mutex FLock;
    unsigned FRunning = 0;
    std::size_t FWaitingCount = 0;
    // The waiting requests of each address, and the addresses in the order
    // they are served: the front one gives its next request and goes to the
    // back while it has more.
    std::map<std::string, std::deque<TEntry>> FQueues;
    std::deque<std::string> FRotation;
    // The times places were held, the last few (a ring).
    std::vector<std::chrono::nanoseconds> FRecent;
    std::size_t FNextRecent = 0;
    // A run of refusals is logged once, when it begins.
    bool FRefusing = false;
};

} // namespace vyr
