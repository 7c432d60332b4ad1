#include "platform/MainThread.h"
#include "platform/Thread.h"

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
template <class Body> void RunBesideMainLoop(Body body) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        body();
        done = true;
        MainThread::Wake();
    });
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    MainThread::RunLoop([&] { return done.load() || std::chrono::steady_clock::now() > giveUp; }, 10ms);
    other.join();
}

TEST(MainThread, TestBodyRunsOnTheMainThread) {
    EXPECT_TRUE(MainThread::IsMainThread());
    bool ranHere = false;
    MainThread::Synchronize([&] { ranHere = true; }); // runs directly, no loop needed
    EXPECT_TRUE(ranHere);
}

TEST(MainThread, HandOverRunsOnMainThreadAndCallerWaits) {
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    bool sawResult = false;
    RunBesideMainLoop([&] {
        EXPECT_FALSE(MainThread::IsMainThread());
        MainThread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        sawResult = ranOn == mainId; // visible only if the caller waited
    });
    EXPECT_TRUE(sawResult);
}

TEST(MainThread, ExceptionIsRaisedAgainInTheCaller) {
    std::string caught;
    RunBesideMainLoop([&] {
        try {
            MainThread::Synchronize([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    EXPECT_EQ(caught, "handler failed");
}

TEST(MainThread, HandOversRunOneAtATimeInOrder) {
    std::vector<int> order;
    RunBesideMainLoop([&] {
        for (int i = 0; i < 20; ++i)
            MainThread::Synchronize([&order, i] { order.push_back(i); });
    });
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(MainThread, ShutdownReleasesWaitingAndLaterCallers) {
    std::promise<std::string> waitingResult;
    std::thread waiting([&] {
        try {
            MainThread::Synchronize([] {});
            waitingResult.set_value("ran");
        } catch (const EMainThreadShutdown&) {
            waitingResult.set_value("shutdown");
        }
    });
    std::this_thread::sleep_for(50ms); // let it queue; the main thread does not serve
    MainThread::Shutdown();
    auto future = waitingResult.get_future();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(future.get(), "shutdown");
    waiting.join();

    std::thread later([] { EXPECT_THROW(MainThread::Synchronize([] {}), EMainThreadShutdown); });
    later.join();
    MainThread::Reopen();
    EXPECT_FALSE(MainThread::IsShutDown());
}

} // namespace
} // namespace vyr
