/*
 * Shares a fixed number of render places among client addresses. Request admits, queues or refuses
 * under FLock, judging by the free places, the queue length and an estimated wait. An admitted
 * turn carries a pointer back to the admission; when the turn ends, GiveBack records how long the
 * place was held and passes it to the next address in rotation. Callbacks run only after the lock
 * is left, because a callback that drops its turn enters GiveBack again. Helpers such as Estimate,
 * TakeNext and Refusal take no lock themselves and count on the caller holding it.
 */
#include "datasvc/web/uRenderAdmission.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <exception>
#include <future>
#include <thread>
#include <utility>

namespace vyr {

namespace {

using std::chrono::nanoseconds;

// The renders the estimate is the median of: enough that one render cut
// at its deadline does not move it, few enough to follow a change soon.
constexpr std::size_t cRecentRenders = 15;

TRenderAdmissionOptions WithRunLimit(TRenderAdmissionOptions Options) {
    // hardware_concurrency may return 0 when the count is unknown; the max keeps the limit at 1 or
    // more, which ExpectedWait needs because it divides by it.
    if (Options.RunLimit == 0)
        Options.RunLimit = std::max(1u, std::thread::hardware_concurrency());
    return Options;
}

std::string Milliseconds(nanoseconds Time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Time).count()) + " ms";
}

} // namespace

// ---- The turn ------------------------------------------------------------------

TRenderTurn::TRenderTurn(TRenderTurn&& Other) noexcept
    : FState(Other.FState), FRetryAfter(Other.FRetryAfter),
      FAdmission(std::exchange(Other.FAdmission, nullptr)), FStart(Other.FStart) {}

TRenderTurn& TRenderTurn::operator=(TRenderTurn&& Other) noexcept {
    if (this != &Other) {
        // The place held so far must go back before FAdmission is overwritten, or FRunning would
        // stay one too high for good.
        GiveBack();
        FState = Other.FState;
        FRetryAfter = Other.FRetryAfter;
        FAdmission = std::exchange(Other.FAdmission, nullptr);
        FStart = Other.FStart;
    }
    return *this;
}

TRenderTurn::~TRenderTurn() {
    GiveBack();
}

void TRenderTurn::GiveBack() {
    // The exchange clears the pointer first, so a place goes back once at most. Moved-from,
    // refused and deferred turns hold null and do nothing here.
    if (TRenderAdmission* admission = std::exchange(FAdmission, nullptr))
        admission->GiveBack(admission->FClock() - FStart);
}

// ---- The admission ---------------------------------------------------------------

TRenderAdmission::TRenderAdmission(TRenderAdmissionOptions Options, TClock Clock)
    : FOptions(WithRunLimit(Options)),
      FClock(Clock ? std::move(Clock) : TClock(std::chrono::steady_clock::now)) {
    FRecent.reserve(cRecentRenders);
}

TRenderTurn TRenderAdmission::Request(const std::string& Address, TOnTurn OnTurn) {
    std::lock_guard<std::mutex> lock(FLock);
    const TTimePoint now = FClock();
    // Requests wait only while all places are taken, since GiveBack passes a freed place on under
    // the same lock. The test for an empty queue keeps a newcomer from overtaking those that wait.
    if (FRunning < FOptions.RunLimit && FWaitingCount == 0)
        return Admission(now);
    if (FWaitingCount >= FOptions.QueueLimit)
        return Refusal(Address, std::to_string(FWaitingCount) + " renders wait already");
    const nanoseconds wait = ExpectedWait(PlaceInQueue(Address));
    if (wait > FOptions.MaxWait)
        return Refusal(Address, "its turn would come in about " + Milliseconds(wait) + ", past the " +
                                    Milliseconds(FOptions.MaxWait) + " a render may wait");
    std::deque<TEntry>& queue = FQueues[Address];
    // An address stands in FRotation exactly once while it has waiting requests, so it is added
    // only with its first one.
    if (queue.empty())
        FRotation.push_back(Address);
    // No timer watches the deadline. An expired request stays in the queue and is counted until a
    // returned place makes GiveBack take it out.
    queue.push_back({std::move(OnTurn), now + FOptions.MaxWait});
    ++FWaitingCount;
    return TRenderTurn(TRenderTurn::TState::tsDeferred, std::chrono::seconds(0), nullptr, now);
}

TRenderTurn TRenderAdmission::Wait(const std::string& Address) {
    std::promise<TRenderTurn> later;
    std::future<TRenderTurn> turn = later.get_future();
    // The callback refers to the local promise. If the turn is deferred, get() keeps this frame
    // alive until the value is set; otherwise Request has dropped the callback uncalled. A caller
    // that already holds a turn could wait here for its own place.
    TRenderTurn now = Request(Address, [&later](TRenderTurn Turn) { later.set_value(std::move(Turn)); });
    return now.Deferred() ? turn.get() : std::move(now);
}

std::size_t TRenderAdmission::Waiting() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWaitingCount;
}

unsigned TRenderAdmission::Running() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRunning;
}

nanoseconds TRenderAdmission::RenderEstimate() const {
    std::lock_guard<std::mutex> lock(FLock);
    return Estimate();
}

// A place comes free: it goes to the next request in turn whose wait is not
// over; those past it are refused on the way. Their functions run after the
// lock is left.
void TRenderAdmission::GiveBack(nanoseconds Held) {
    std::vector<TDue> due;
    {
        std::lock_guard<std::mutex> lock(FLock);
        Record(Held);
        --FRunning;
        const TTimePoint now = FClock();
        std::size_t late = 0;
        while (FWaitingCount > 0) {
            TEntry next = TakeNext();
            // A request taken exactly at its deadline is still admitted.
            if (now > next.Deadline) {
                ++late;
                // TakeNext has already lowered FWaitingCount, so the retry time covers only the
                // requests that remain queued.
                due.push_back({std::move(next.OnTurn), false, RetryAfterNow()});
                continue;
            }
            due.push_back({std::move(next.OnTurn), true, std::chrono::seconds(0)});
            break;
        }
        if (late > 0 && !FRefusing)
            LogWarning("graph", std::to_string(late) +
                                    " renders answered 503: their turn did not come within " +
                                    Milliseconds(FOptions.MaxWait) + " (a render takes about " +
                                    Milliseconds(Estimate()) +
                                    "); further refusals are not logged until a render is admitted");
        FRefusing = FRefusing || late > 0;
        // The loop stops at the first admitted entry, so that entry can only be the last. FRunning
        // rises again under the same lock that lowered it, so no Request can take the place in
        // between.
        if (!due.empty() && due.back().Admitted) {
            ++FRunning;
            FRefusing = false;
        }
    }
    // The clock is read anew so that the held time leaves out the work under the lock. Refusal
    // callbacks that run before the admitted one still count towards it.
    const TTimePoint now = FClock();
    for (TDue& turn : due) {
        try {
            if (turn.Admitted)
                turn.OnTurn(TRenderTurn(TRenderTurn::TState::tsAdmitted, turn.RetryAfter, this, now));
            else
                turn.OnTurn(TRenderTurn(TRenderTurn::TState::tsRefused, turn.RetryAfter, nullptr, now));
        } catch (const std::exception& e) {
            // Against the contract; the turn went back as the call unwound.
            LogError("graph", std::string("a render's turn was not taken: ") + e.what());
        }
    }
}

void TRenderAdmission::Record(nanoseconds Held) {
    if (FRecent.size() < cRecentRenders) {
        FRecent.push_back(Held);
        return;
    }
    // FNextRecent stays 0 while the ring fills, so the first overwrite hits the oldest time, and
    // so do the later ones.
    FRecent[FNextRecent] = Held;
    FNextRecent = (FNextRecent + 1) % cRecentRenders;
}

nanoseconds TRenderAdmission::Estimate() const {
    if (FRecent.empty())
        return FOptions.FirstEstimate;
    // nth_element reorders its range, so it works on a copy; FRecent must keep its order for the
    // ring. With an even count the upper middle is taken: 10, 20, 30 and 40 ms give 30 ms.
    std::vector<nanoseconds> sorted = FRecent;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

// The place a new request of Address would take in the order of service:
// Address's own waiting ones come first, and before its k-th each other
// address gives at most k of its own.
std::size_t TRenderAdmission::PlaceInQueue(const std::string& Address) const {
    const auto own = FQueues.find(Address);
    // With one own request waiting, the newcomer is in round 2. Another address with five waiting
    // adds min(5, 2) = 2, so the place is 4.
    const std::size_t round = (own == FQueues.end() ? 0 : own->second.size()) + 1;
    std::size_t place = round;
    for (const auto& [address, queue] : FQueues) {
        if (address != Address)
            place += std::min(queue.size(), round);
    }
    return place;
}

// The places render side by side: the Place-th waiting render starts after
// about Place renders shared among them.
nanoseconds TRenderAdmission::ExpectedWait(std::size_t Place) const {
    // Multiplying before dividing keeps the precision: 50 ms, place 4 and 8 places to run give 25
    // ms.
    return Estimate() * static_cast<long long>(Place) / static_cast<long long>(FOptions.RunLimit);
}

// The time until the queue as it stands has been served.
std::chrono::seconds TRenderAdmission::RetryAfterNow() const {
    const nanoseconds drained = ExpectedWait(FWaitingCount);
    // Rounded up to whole seconds: 256 waiting renders of 50 ms on 4 places need 3200 ms, which
    // gives 4 s. An empty queue still gives 1 s.
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(drained));
}

// Needs FWaitingCount above 0, since it reads the front unchecked. If A has two requests and B
// one, with A in front, the order is A, B, A.
TRenderAdmission::TEntry TRenderAdmission::TakeNext() {
    const std::string address = std::move(FRotation.front());
    FRotation.pop_front();
    const auto queue = FQueues.find(address);
    TEntry next = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty())
        FQueues.erase(queue);
    else
        FRotation.push_back(address);
    --FWaitingCount;
    return next;
}

TRenderTurn TRenderAdmission::Refusal(const std::string& Address, const std::string& Why) {
    const std::chrono::seconds retryAfter = RetryAfterNow();
    // Only the log line depends on FRefusing; the refusal itself is returned each time.
    if (!FRefusing)
        LogWarning(Address.empty() ? std::string("graph") : Address,
                   "graph answered 503 (Retry-After " + std::to_string(retryAfter.count()) + " s): " + Why +
                       " (a render takes about " + Milliseconds(Estimate()) +
                       "); further refusals are not logged until a render is admitted");
    FRefusing = true;
    return TRenderTurn(TRenderTurn::TState::tsRefused, retryAfter, nullptr, FClock());
}

TRenderTurn TRenderAdmission::Admission(TTimePoint Now) {
    ++FRunning;
    FRefusing = false;
    return TRenderTurn(TRenderTurn::TState::tsAdmitted, std::chrono::seconds(0), this, Now);
}

} // namespace vyr
