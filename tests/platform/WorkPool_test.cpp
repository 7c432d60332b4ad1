/*
 * Checks how many tasks TWorkPool admits and what Stop does with them. TGate holds tasks inside
 * the pool's threads, so a test knows exactly which threads are busy while it fills the queue.
 * Counters then show which tasks ran.
 */
#include "platform/core/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// Tasks that wait until the test opens the gate.
class TGate {
  public:
    // Reports its arrival before blocking, which wakes WaitForWaiting. The time limit keeps a
    // failed test from hanging the pool.
    void Wait() {
        std::unique_lock<std::mutex> lock(FLock);
        ++FWaiting;
        FChanged.notify_all();
        FChanged.wait_for(lock, 10s, [this] { return FOpen; });
    }
    bool WaitForWaiting(int count) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, 5s, [&] { return FWaiting >= count; });
    }
    // The gate stays open, so later arrivals pass straight through.
    void Open() {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FWaiting = 0;
    bool FOpen = false;
};

TEST(WorkPool, TakesAsManyTasksAsThreadsPlusQueueAndRunsThemAll) {
    TGate gate;
    std::atomic<int> done{0};
    TWorkPool pool(2, 3, "test");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(pool.TryPost([&] {
            gate.Wait();
            ++done;
        }));
    // Both tasks must have left the queue first, or they would take up places counted below.
    ASSERT_TRUE(gate.WaitForWaiting(2));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pool.TryPost([&] { ++done; })) << "queued task " << i;
    EXPECT_FALSE(pool.TryPost([&] { ++done; })) << "both threads busy and the queue full";
    EXPECT_TRUE(pool.PostContinuation([&] { ++done; })) << "the next step of admitted work is never dropped";
    gate.Open();
    for (int i = 0; i < 500 && done < 6; ++i)
        std::this_thread::sleep_for(5ms);
    // Two gated tasks, three queued and one continuation.
    EXPECT_EQ(done, 6);
    EXPECT_TRUE(pool.TryPost([&] { ++done; })) << "room again once the work is done";
    pool.Stop();
    EXPECT_EQ(done, 7);
    EXPECT_FALSE(pool.PostContinuation([&] { ++done; })) << "after Stop";
}

TEST(WorkPool, StopRunsWhatIsQueuedWaitsForWhatRunsAndTakesNoMore) {
    TGate gate;
    std::atomic<int> done{0};
    TWorkPool pool(1, 2, "test");
    pool.TryPost([&] {
        gate.Wait();
        ++done;
    });
    ASSERT_TRUE(gate.WaitForWaiting(1));
    pool.TryPost([&] { ++done; });
    pool.TryPost([&] { throw std::runtime_error("ends only itself"); });
    // Stop blocks until the gated task ends, so another thread has to open the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        gate.Open();
    });
    pool.Stop();
    // The task that throws adds nothing, and the pool survives it.
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(pool.TryPost([&] { ++done; }));
    opener.join();
    pool.Stop();
    EXPECT_EQ(done, 2);
}

} // namespace
} // namespace vyr
