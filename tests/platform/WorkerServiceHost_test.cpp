// The worker host's ownership of its workers: a stop that gives a stuck
// worker StopWait and no more, and a restart that joins the predecessor
// before the new worker starts.
#include "platform/service/WorkerServiceHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// What the workers did, in order, across all of them.
struct TJournal {
    std::mutex Lock;
    std::vector<std::string> Events;
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(Lock);
        Events.push_back(event);
    }
    std::vector<std::string> Copy() {
        std::lock_guard<std::mutex> lock(Lock);
        return Events;
    }
};

TJournal gJournal;
// While false, a worker asked to end keeps running (it holds on to "its port").
std::atomic<bool> gMayEnd{true};

class TSlowWorker : public TThread {
  public:
    explicit TSlowWorker(std::string) {}

  protected:
    void Execute() override {
        gJournal.Add("start");
        SignalReady();
        std::mutex lock;
        std::condition_variable_any stopped;
        std::unique_lock<std::mutex> held(lock);
        stopped.wait(held, StopToken(), [] { return false; });
        while (!gMayEnd)
            std::this_thread::sleep_for(5ms);
        gJournal.Add("end");
    }
};

class TSlowHost : public TWorkerServiceHost<TSlowWorker> {
  public:
    TSlowHost() : TWorkerServiceHost("SlowHost", "Slow host") {}
};

class WorkerServiceHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gMayEnd = true;
        std::lock_guard<std::mutex> lock(gJournal.Lock);
        gJournal.Events.clear();
    }
    void TearDown() override { gMayEnd = true; }

    static void WaitForEvents(std::size_t count) {
        for (int i = 0; i < 400 && gJournal.Copy().size() < count; ++i)
            std::this_thread::sleep_for(5ms);
    }
};

TEST_F(WorkerServiceHostTest, StopGivesAStuckWorkerStopWaitAndJoinsItAtExit) {
    TSlowHost host;
    host.ServiceCreate();
    host.ServiceStart();
    WaitForEvents(1);
    gMayEnd = false;
    const auto before = std::chrono::steady_clock::now();
    host.ServiceStop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, TSlowHost::StopWait);
    EXPECT_LT(took, 2s) << "the stop waited for the stuck worker";
    EXPECT_EQ(host.Webserver(), nullptr);
    EXPECT_TRUE(host.HasStoppedWorker());
    EXPECT_FALSE(host.JoinStoppedWorker(50ms)) << "a running worker counted as joined";

    gMayEnd = true;
    EXPECT_TRUE(host.JoinStoppedWorker(2s));
    EXPECT_FALSE(host.HasStoppedWorker());
    EXPECT_EQ(gJournal.Copy(), (std::vector<std::string>{"start", "end"}));
}

// The new worker would open the port the predecessor still holds.
TEST_F(WorkerServiceHostTest, ContinueJoinsThePredecessorBeforeTheNewWorkerStarts) {
    TSlowHost host;
    host.ServiceCreate();
    host.ServiceStart();
    WaitForEvents(1);
    gMayEnd = false;
    host.ServicePause();
    ASSERT_TRUE(host.HasStoppedWorker());
    std::jthread release([] {
        std::this_thread::sleep_for(200ms);
        gMayEnd = true;
    });
    host.ServiceContinue();
    WaitForEvents(3);
    EXPECT_EQ(gJournal.Copy(), (std::vector<std::string>{"start", "end", "start"}));
    EXPECT_FALSE(host.HasStoppedWorker());
    host.ServiceStop();
    EXPECT_TRUE(host.JoinStoppedWorker(2s));
}

} // namespace
} // namespace vyr
