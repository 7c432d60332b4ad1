#pragma once
// A fixed set of threads that runs posted tasks, with a bounded queue: a task
// that finds every thread busy and the queue full is refused at once, so a
// burst of slow work cannot pile up without end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyr {

class TWorkPool {
  public:
    // `threads` (at least one) threads named `name` (for debuggers, at most
    // 15 characters); `queueLimit` tasks may wait for a free thread. Throws
    // EOSError when the system cannot create the threads.
    TWorkPool(std::size_t threads, std::size_t queueLimit, const std::string& name);
    ~TWorkPool(); // Stop()
    TWorkPool(const TWorkPool&) = delete;
    TWorkPool& operator=(const TWorkPool&) = delete;

    // False, and the task is destroyed unrun, when every thread is busy and
    // queueLimit tasks wait already, or after Stop. A task that throws ends
    // only itself.
    bool TryPost(std::function<void()> task);

    // For the next step of work that was admitted already (a streamed answer
    // asks for its next piece): queued even when the queue is full, so that
    // work once taken is never dropped halfway; the caller bounds how much
    // such work there is. False, and the task destroyed unrun, after Stop.
    bool PostContinuation(std::function<void()> task);

    // Takes no more tasks, lets the threads run what is queued and waits for
    // them. Idempotent; never called from a task.
    void Stop();

  private:
    void Run();

    std::mutex FLock;
    std::condition_variable FQueued;
    std::deque<std::function<void()>> FQueue;
    std::size_t FBusy = 0;
    std::size_t FThreadCount;
    std::size_t FQueueLimit;
    bool FStopping = false;
    std::vector<std::jthread> FThreads;
};

} // namespace vyr
