// The admission of graph renders: by the time a turn would take, within a
// bounded queue, client addresses in turn. A clock of the test's own stands
// in for the steady clock, so no test waits for time to pass.
#include "datasvc/web/uRenderAdmission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using TState = TRenderTurn::TState;

// The admission under test with the clock it runs on, and every turn that
// came later, in the order it came, with the name of the request it was for.
class AdmissionTest : public ::testing::Test {
  protected:
    void Create(TRenderAdmissionOptions options) {
        options.RunLimit = options.RunLimit == 0 ? 2 : options.RunLimit;
        FAdmission.emplace(options, [this] { return FNow; });
    }

    TRenderTurn Ask(const std::string& address, const std::string& name) {
        return FAdmission->Request(address, [this, name](TRenderTurn turn) {
            FCame.push_back(name);
            if (!FClosing)
                FLater.push_back(std::move(turn));
        });
    }

    // Teaches the estimate: renders that held their place this long each.
    void Rendered(std::chrono::milliseconds held, int count = 1) {
        for (int i = 0; i < count; ++i) {
            TRenderTurn turn = Ask("192.0.2.99", "teach");
            ASSERT_TRUE(turn.Admitted());
            FNow += held;
        }
    }

    // Ends the render of a turn that came later: its place goes on.
    void EndRender(std::size_t index) {
        TRenderTurn ended = std::move(FLater.at(index));
        FLater.erase(FLater.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Turns that come from now on end at once, and so do those held.
    void EndAll() {
        FClosing = true;
        while (!FLater.empty())
            EndRender(FLater.size() - 1);
    }
    void TearDown() override { EndAll(); }

    std::chrono::steady_clock::time_point FNow{};
    std::optional<TRenderAdmission> FAdmission;
    std::vector<std::string> FCame;
    std::vector<TRenderTurn> FLater;
    bool FClosing = false;
};

TEST_F(AdmissionTest, EstimateIsTheMedianOfTheLastRenders) {
    Create({});
    EXPECT_EQ(FAdmission->RenderEstimate(), 50ms) << "the first estimate, before any render";
    Rendered(10ms, 2);
    Rendered(9000ms); // one render cut at its deadline does not move it
    EXPECT_EQ(FAdmission->RenderEstimate(), 10ms);
    Rendered(40ms, 15); // the last fifteen count, and the old ones go
    EXPECT_EQ(FAdmission->RenderEstimate(), 40ms);
}

// With every place taken, a request is queued while its turn would come
// within MaxWait: estimate x its place / places. The first one past that is
// refused at once, told to retry once the queue has been served.
TEST_F(AdmissionTest, QueuesWhileTheTurnWouldComeInTimeAndRefusesWithARetryTimeAfter) {
    const struct {
        std::chrono::milliseconds Estimate;
        std::size_t Queued;
        std::chrono::seconds RetryAfter;
    } cases[] = {
        {100ms, 40, 2s}, // 40 x 100 ms / 2 = 2 s
        {400ms, 10, 2s}, // 10 x 400 ms / 2 = 2 s
        {1500ms, 2, 2s}, // 2 x 1.5 s / 2 = 1.5 s; a third would wait 2.25 s
        {5000ms, 0, 1s}, // not even one: it would wait 2.5 s
        {1ms, 256, 1s},  // the queue's length is reached first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Estimate.count()) + " ms a render");
        Create({});
        Rendered(c.Estimate);
        std::vector<TRenderTurn> held;
        held.push_back(Ask("192.0.2.1", "first"));
        held.push_back(Ask("192.0.2.2", "second"));
        ASSERT_TRUE(held[0].Admitted() && held[1].Admitted());
        std::size_t queued = 0;
        for (int i = 0;; ++i) {
            const TRenderTurn turn = Ask("192.0.2." + std::to_string(10 + i % 100), "queued");
            if (!turn.Deferred()) {
                EXPECT_EQ(turn.State(), TState::tsRefused);
                EXPECT_EQ(turn.RetryAfter(), c.RetryAfter);
                break;
            }
            ++queued;
        }
        EXPECT_EQ(queued, c.Queued);
        EXPECT_EQ(FAdmission->Waiting(), c.Queued);
        EXPECT_TRUE(FCame.empty()) << "no turn comes before a place is given back";
        EndAll();
        held.clear();
        FClosing = false;
        FCame.clear();
    }
}

// A place given back goes to the next one waiting, who then holds it; one
// whose wait ran past MaxWait (renders took longer than estimated) is
// refused on the way instead of being started late.
TEST_F(AdmissionTest, PlacesGoToTheWaitingInTurnAndLateOnesAreRefused) {
    Create({});
    std::optional<TRenderTurn> first = Ask("192.0.2.1", "first");
    std::optional<TRenderTurn> second = Ask("192.0.2.1", "second");
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(Ask("192.0.2.1", name).Deferred());

    FNow += 100ms;
    first.reset();
    ASSERT_EQ(FCame, std::vector<std::string>{"a"});
    EXPECT_TRUE(FLater.front().Admitted());
    EXPECT_EQ(FAdmission->Running(), 2u);
    EXPECT_EQ(FAdmission->Waiting(), 2u);

    FNow += 3s;
    second.reset();
    ASSERT_EQ(FCame, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(FLater[1].State(), TState::tsRefused);
    EXPECT_EQ(FLater[2].State(), TState::tsRefused);
    EXPECT_GE(FLater[1].RetryAfter(), 1s);
    EXPECT_EQ(FAdmission->Running(), 1u) << "only a's place is held";
    EXPECT_EQ(FAdmission->Waiting(), 0u);
    EndRender(0);
    EXPECT_EQ(FAdmission->Running(), 0u);
    EXPECT_TRUE(Ask("192.0.2.1", "after").Admitted());
}

// A burst of fifty from one address does not put another address's one
// request behind all of them: addresses are served in turn.
TEST_F(AdmissionTest, AddressesAreServedInTurn) {
    Create({.RunLimit = 1, .QueueLimit = 256, .MaxWait = 60s, .FirstEstimate = 1ms});
    std::optional<TRenderTurn> running = Ask("192.0.2.1", "A running");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(Ask("192.0.2.1", "A" + std::to_string(i)).Deferred());
    ASSERT_TRUE(Ask("2001:db8::2", "B").Deferred());

    running.reset();
    for (int served = 1; served < 4; ++served)
        EndRender(0);
    EXPECT_EQ(FCame, (std::vector<std::string>{"A0", "B", "A1", "A2"}));
    EXPECT_EQ(FAdmission->Waiting(), 47u);
}

// The blocking form: a thread waits for its turn until a place comes free.
TEST_F(AdmissionTest, WaitReturnsTheTurnOnceAPlaceIsGivenBack) {
    Create({.RunLimit = 1});
    std::optional<TRenderTurn> running = FAdmission->Wait("192.0.2.1");
    ASSERT_TRUE(running->Admitted());
    std::future<TRenderTurn> waiting =
        std::async(std::launch::async, [this] { return FAdmission->Wait("192.0.2.2"); });
    while (FAdmission->Waiting() == 0)
        std::this_thread::yield();
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    running.reset();
    const TRenderTurn turn = waiting.get();
    EXPECT_TRUE(turn.Admitted());
    EXPECT_EQ(FAdmission->Running(), 1u);
}

} // namespace
} // namespace vyr
