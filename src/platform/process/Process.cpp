#include "platform/process/Process.h"

#include "platform/core/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace vyr {

namespace {

using Clock = std::chrono::steady_clock;

bool MakePipe(TFileDescriptor& readEnd, TFileDescriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

// posix_spawn file actions that put stdin on /dev/null, stdout and stderr on
// the pipes, and change into the working directory.
class TSpawnActions {
  public:
    TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
    posix_spawn_file_actions_t* Get() { return &FActions; }

  private:
    posix_spawn_file_actions_t FActions;
};

pid_t Spawn(const std::vector<std::string>& argv, const std::string& workingDir, const TRunLimits& limits,
            int outFd, int errFd) {
    TSpawnActions actions;
    posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.Get(), outFd, 1);
    posix_spawn_file_actions_adddup2(actions.Get(), errFd, 2);
    // Nothing else of the service reaches the child: a listening socket
    // inherited by a hung child would keep the service's port bound after it stops.
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(actions.Get(), workingDir.c_str());

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The child starts with default signal handling and no blocked signals,
    // whatever the service has blocked for its own signal handling.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (limits.OwnProcessGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> env;
    if (limits.Environment) {
        for (const std::string& entry : *limits.Environment)
            env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], actions.Get(), &attr, args.data(),
                                limits.Environment ? env.data() : environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Reads what is there; returns false at end of file.
bool ReadSome(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

enum class TDrainEnd { deClosed, deDeadline, deTooLarge };

// Drains both pipes until both are closed, the deadline passes or one of
// them brought more than `limit` bytes.
TDrainEnd DrainUntil(TFileDescriptor& outRead, TFileDescriptor& errRead, Clock::time_point deadline,
                     std::size_t limit, std::string& out, std::string& err) {
    while (outRead.Get() >= 0 || errRead.Get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return TDrainEnd::deDeadline;
        pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {errRead.Get(), POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR)
            return TDrainEnd::deDeadline;
        if (rc <= 0)
            continue;
        if (fds[0].revents && !ReadSome(outRead.Get(), out))
            outRead.Reset();
        if (fds[1].revents && !ReadSome(errRead.Get(), err))
            errRead.Reset();
        if (out.size() > limit || err.size() > limit)
            return TDrainEnd::deTooLarge;
    }
    return TDrainEnd::deClosed;
}

int ExitStatusOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return ExitStatusOf(status);
}

// A descriptor that becomes readable when the child has ended (Linux 5.3);
// -1 where the kernel has none.
int OpenPidFd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// True when the child has ended. It is left a zombie (not reaped), so that
// its pid, and with it its process group, cannot pass to another process
// before the caller has dealt with the group.
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR)
            return true; // nothing left to wait for
    }
    return info.si_pid == pid;
}

// After the pipes have closed, the child may still be running (it closed its
// output early); wait for it within the deadline. The wait sleeps on the
// child's pidfd until it ends or the deadline passes; without a pidfd only
// the deadline ends the wait early (then the child is killed by the caller).
bool WaitForEnd(pid_t pid, Clock::time_point deadline) {
    TFileDescriptor pidFd(OpenPidFd(pid));
    for (;;) {
        if (HasEnded(pid))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        const int timeout = static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
        if (pidFd.Get() < 0) {
            ::poll(nullptr, 0, timeout);
            continue;
        }
        pollfd ended{pidFd.Get(), POLLIN, 0};
        ::poll(&ended, 1, timeout);
    }
}

} // namespace

TRunResult RunAndCapture(const std::vector<std::string>& argv, const std::string& workingDir,
                         std::chrono::milliseconds timeLimit, std::string& out, std::string& err) {
    TRunLimits limits;
    limits.TimeLimit = timeLimit;
    return RunAndCapture(argv, workingDir, limits, out, err);
}

TRunResult RunAndCapture(const std::vector<std::string>& argv, const std::string& workingDir,
                         const TRunLimits& limits, std::string& out, std::string& err) {
    TRunResult result;
    out.clear();
    err.clear();
    if (argv.empty())
        return result;
    TFileDescriptor outRead, outWrite, errRead, errWrite;
    if (!MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite))
        return result;
    const Clock::time_point deadline = Clock::now() + limits.TimeLimit;
    const pid_t pid = Spawn(argv, workingDir, limits, outWrite.Get(), errWrite.Get());
    outWrite.Reset();
    errWrite.Reset();
    if (pid < 0)
        return result;
    result.Started = true;
    ::fcntl(outRead.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);

    const TDrainEnd drained = DrainUntil(outRead, errRead, deadline, limits.OutputLimit, out, err);
    const bool ended = drained == TDrainEnd::deClosed && WaitForEnd(pid, deadline);
    result.TimedOut = !ended && drained != TDrainEnd::deTooLarge;
    result.OutputTooLarge = drained == TDrainEnd::deTooLarge;
    // The child is not reaped yet, so its group is still its own to end.
    if (limits.OwnProcessGroup)
        ::kill(-pid, SIGKILL);
    else if (!ended)
        ::kill(pid, SIGKILL);
    result.ExitStatus = Reap(pid);
    return result;
}

} // namespace vyr
