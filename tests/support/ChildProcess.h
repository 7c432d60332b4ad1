#pragma once
// A program started by a test: argument vector (no shell), its standard
// output and standard error collected in the background, signals, and a
// bounded wait for its end. The destructor kills (SIGKILL) and reaps a child
// that is still running, so no test leaves a process behind.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vyr::test {

struct TChildOptions {
    std::string WorkingDir;                               // empty: the test's
    std::vector<std::pair<std::string, std::string>> Env; // set on top of ours
};

class TChildProcess {
  public:
    // argv[0] is the program's path. Throws std::runtime_error when it cannot start.
    explicit TChildProcess(std::vector<std::string> argv, TChildOptions options = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    void Signal(int sig);

    // Exit code once the child has ended (128 + signal number when a signal
    // ended it); std::nullopt when it still runs after `timeout`.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    bool Running();

    std::string Stdout() const;
    std::string Stderr() const;
    // True once the output contains `text`; false when `timeout` passes first.
    bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const;
    bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const;

  private:
    void ReadOutput(int outFd, int errFd);
    bool WaitForText(const std::string TChildProcess::*stream, std::string_view text,
                     std::chrono::milliseconds timeout) const;
    bool Reap(bool wait);

    pid_t FPid = -1;
    std::optional<int> FExitCode;
    std::thread FReader;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::string FStdout;
    std::string FStderr;
};

} // namespace vyr::test
