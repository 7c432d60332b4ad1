/*
 * Checks how work is handed from other threads to the main thread, with the test body itself
 * running on the main thread. Most tests start a second thread that calls Synchronize while the
 * main thread serves the requests in RunLoop. The shutdown test leaves the loop out on purpose, so
 * its caller stays queued until Shutdown releases it. The shutdown state is shared by the process,
 * which is why that test ends with Reopen.
 */
#include "platform/core/MainThread.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// Runs `body` on another thread while this (the main) thread serves hand-overs.
// The loop has no tick: it ends only because the body's end wakes it.
template <class Body> void RunBesideMainLoop(Body body) {
    // The flag is set before Wake, so the woken loop finds it true and ends. The jthread joins
    // when this function returns, which keeps the captured references valid for as long as the
    // thread uses them.
    std::atomic<bool> done{false};
    std::jthread other([&] {
        body();
        done = true;
        TMainThread::Wake();
    });
    TMainThread::RunLoop([&] { return done.load(); });
}

TEST(TMainThread, TestBodyRunsOnTheMainThread) {
    EXPECT_TRUE(TMainThread::IsMainThread());
    bool ranHere = false;
    TMainThread::Synchronize([&] { ranHere = true; }); // runs directly, no loop needed
    EXPECT_TRUE(ranHere);
}

TEST(TMainThread, HandOverRunsOnMainThreadAndCallerWaits) {
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    bool sawResult = false;
    RunBesideMainLoop([&] {
        EXPECT_FALSE(TMainThread::IsMainThread());
        TMainThread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        sawResult = ranOn == mainId; // visible only if the caller waited
    });
    EXPECT_TRUE(sawResult);
}

TEST(TMainThread, ExceptionIsRaisedAgainInTheCaller) {
    std::string caught;
    RunBesideMainLoop([&] {
        try {
            TMainThread::Synchronize([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    EXPECT_EQ(caught, "handler failed");
}

TEST(TMainThread, HandOversRunOneAtATimeInOrder) {
    // The vector needs no lock: the pushes happen on the main thread, and it is read after the
    // other thread has been joined.
    std::vector<int> order;
    RunBesideMainLoop([&] {
        for (int i = 0; i < 20; ++i)
            TMainThread::Synchronize([&order, i] { order.push_back(i); });
    });
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(TMainThread, ShutdownReleasesWaitingAndLaterCallers) {
    std::promise<std::string> waitingResult;
    std::thread waiting([&] {
        try {
            TMainThread::Synchronize([] {});
            waitingResult.set_value("ran");
        } catch (const EMainThreadShutdown&) {
            waitingResult.set_value("shutdown");
        }
    });
    std::this_thread::sleep_for(50ms); // let it queue; the main thread does not serve
    TMainThread::Shutdown();
    auto future = waitingResult.get_future();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(future.get(), "shutdown");
    waiting.join();

    // This runs on a thread of its own because a call from the main thread would run directly
    // instead of being handed over.
    std::thread later([] { EXPECT_THROW(TMainThread::Synchronize([] {}), EMainThreadShutdown); });
    later.join();
    TMainThread::Reopen();
    EXPECT_FALSE(TMainThread::IsShutDown());
}

} // namespace
} // namespace vyr
