/*
 * Checks the life cycle of TThread: creation running or suspended, Start, Terminate, WaitFor,
 * Join, and what happens when the owner lets go. Small subclasses supply the bodies: one that
 * ignores Terminate(), some that sleep until told to end, and some that throw. The tests watch
 * them through atomics, or read plain members once the body has ended. Waits carry time limits, so
 * a thread that hangs shows up as a failed expectation where the limit is reached.
 */
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// Counts the TCountedThread objects in existence; back at 0 it proves that the destructor has run.
std::atomic<int> gAlive{0};

class TCountedThread : public TThread {
  public:
    TCountedThread(std::atomic<bool>* release, std::atomic<bool>* bodyEnded)
        : FRelease(release), FBodyEnded(bodyEnded) {
        ++gAlive;
    }
    ~TCountedThread() override { --gAlive; }

  protected:
    void Execute() override {
        SetName("CountedThread");
        // Does not look at Terminated() on purpose. The 500 rounds of 2 ms end the body after
        // about a second even if nobody releases it.
        for (int i = 0; i < 500 && !*FRelease; ++i)
            std::this_thread::sleep_for(2ms);
        *FBodyEnded = true;
    }

  private:
    // Both flags belong to the test and must outlive the thread, so tests declare them before it.
    std::atomic<bool>* FRelease;
    std::atomic<bool>* FBodyEnded;
};

class TLoopThread : public TThread {
  public:
    // A plain int written by the thread's body; read it after WaitFor has reported the end.
    int Ticks = 0;

  protected:
    void Execute() override {
        // Sleep returns false once Terminate() was called, which is what ends the loop.
        while (Sleep(5ms))
            ++Ticks;
    }
};

class TFailingThread : public TThread {
  protected:
    void Execute() override { throw std::runtime_error("worker failed at start-up"); }
};

TEST(Thread, OwnerLettingGoJoinsTheBodyBeforeTheObjectGoes) {
    std::atomic<bool> release{false}, bodyEnded{false};
    // Declared outside the inner block, so that letting go of the thread there does not first wait
    // for the releaser, and after the flags, so that it is joined before they go.
    std::jthread releaser;
    {
        auto thread = TThread::Create<TCountedThread>(&release, &bodyEnded);
        EXPECT_EQ(gAlive, 1);
        // The body ignores Terminate(); only the release ends it.
        releaser = std::jthread([&] {
            std::this_thread::sleep_for(50ms);
            release = true;
        });
    } // the owner lets go while the body still runs: this waits for the body
    EXPECT_TRUE(bodyEnded) << "object freed under its running body";
    EXPECT_EQ(gAlive, 0);
}

TEST(Thread, OwnerLettingGoEndsASleepingBody) {
    auto thread = TThread::Create<TLoopThread>();
    // Gives the body time to be inside Sleep, so that the request has to wake it.
    std::this_thread::sleep_for(20ms);
    thread.reset(); // Terminate, then join: returns because Sleep wakes on the request
    EXPECT_EQ(thread, nullptr);
}

TEST(Thread, TerminateBeforeStartIsSeenByTheBody) {
    auto thread = TThread::CreateSuspended<TLoopThread>();
    thread->Terminate();
    thread->Start();
    ASSERT_TRUE(thread->WaitFor(2s));
    // The request was pending before the first Sleep, which returned false at once without a tick.
    EXPECT_EQ(thread->Ticks, 0);
    thread->Join();
    thread->Join(); // a second join does nothing
}

TEST(Thread, SuspendedThreadRunsOnlyAfterStart) {
    // Released from the beginning: if the body ran before Start, it would end at once and the 30
    // ms wait would notice.
    std::atomic<bool> release{true}, bodyEnded{false};
    auto thread = TThread::CreateSuspended<TCountedThread>(&release, &bodyEnded);
    EXPECT_FALSE(thread->WaitFor(30ms));
    EXPECT_FALSE(bodyEnded);
    thread->Start();
    thread->Start(); // a second start does nothing
    EXPECT_TRUE(thread->WaitFor(2s));
    EXPECT_TRUE(bodyEnded);
    EXPECT_TRUE(thread->Finished());
}

TEST(Thread, TerminateEndsASleepingBodyAndWaitForReportsIt) {
    auto thread = TThread::Create<TLoopThread>();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(thread->Finished());
    thread->Terminate();
    EXPECT_TRUE(thread->Terminated());
    EXPECT_TRUE(thread->WaitFor(1s));
    EXPECT_TRUE(thread->FatalError().empty());
}

TEST(Thread, ExceptionInExecuteEndsOnlyTheThread) {
    auto thread = TThread::Create<TFailingThread>();
    ASSERT_TRUE(thread->WaitFor(2s));
    EXPECT_EQ(thread->FatalError(), "worker failed at start-up");
    // Still here: the process was not terminated.
}

TEST(Thread, UnstartedThreadIsNotFinished) {
    auto thread = TThread::CreateSuspended<TLoopThread>();
    EXPECT_FALSE(thread->Finished());
    EXPECT_FALSE(thread->WaitFor(0ms));
}

} // namespace
} // namespace vyr

namespace vyr {
namespace {

// Sets itself up, says so, then sleeps until told to end, as a worker does.
class TReadyThenSleeping : public TThread {
  protected:
    void Execute() override {
        SignalReady();
        // An hour outlasts the test by far, so the thread can end in time only because letting go
        // of it interrupts this sleep.
        SleepUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
    }
};

class TEndsWithoutReady : public TThread {
  protected:
    void Execute() override { throw std::runtime_error("settings unreadable"); }
};

TEST(Thread, WaitUntilReadySeesTheSignalOfABodyThatSleepsOn) {
    // Repeated with fresh threads, since the signal may come before or after the wait begins and
    // either order must work.
    for (int i = 0; i < 50; ++i) {
        auto thread = TThread::Create<TReadyThenSleeping>();
        EXPECT_TRUE(thread->WaitUntilReady(std::chrono::seconds(5))) << "round " << i;
        EXPECT_FALSE(thread->Finished());
    }
}

TEST(Thread, WaitUntilReadyReturnsWhenTheBodyEndsWithoutIt) {
    auto thread = TThread::Create<TEndsWithoutReady>();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread->WaitUntilReady(std::chrono::seconds(10)));
    // Well below the 10 s limit: the wait has to end with the body and not by running out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(thread->FatalError(), "settings unreadable");
}

TEST(Thread, FinishedHandlerRunsOnceWithTheErrorKnown) {
    std::atomic<int> calls{0};
    std::string seen;
    auto thread = TThread::CreateSuspended<TEndsWithoutReady>();
    // Set while the thread is still suspended, so that even a body that fails at once cannot
    // finish before the handler is in place.
    thread->SetOnFinished([&](TThread& finished) {
        ++calls;
        seen = finished.FatalError();
    });
    thread->Start();
    // The plain string written by the handler may be read after this join.
    thread->Join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "settings unreadable");
}

} // namespace
} // namespace vyr
