/*
 * Starts a program with posix_spawn, its output going into two pipes that a background thread
 * empties into two strings. That thread and the text waits share the strings under FLock, and each
 * append wakes the waiters through FChanged. The exit status takes a separate path: Reap fetches
 * it with waitpid and keeps it in FExitCode. FExitCode has no lock, so the calls that signal the
 * child or ask about its end belong on one thread at a time.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace vyr::test {

namespace {

using TClock = std::chrono::steady_clock;

// The map keeps one value per name, so an entry of extra replaces the inherited one instead of
// standing beside it as a duplicate.
std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Split at the first equals sign, so "A=b=c" is the name A with the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra)
        values[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : values)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the strings themselves: texts must outlive the result and stay unchanged
// while it is in use. The closing null marks the end of the array for posix_spawn.
std::vector<char*> PointerVector(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child ended by SIGKILL (9) gives 137, the number a shell would report.
int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

TChildProcess::TChildProcess(std::vector<std::string> argv, TChildOptions options) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of spawned programs; the copies that dup2 makes below
    // lose the flag, so the child gets just its standard streams.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!options.WorkingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.WorkingDir.c_str());
    // The child starts with default signal dispositions and no blocked signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = MergedEnvironment(options.Env);
    std::vector<char*> argPointers = PointerVector(argv);
    std::vector<char*> envPointers = PointerVector(environment);
    const int error = ::posix_spawn(&FPid, argv.at(0).c_str(), &actions, &attributes, argPointers.data(),
                                    envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now in either case. While one stayed open, the reader
    // would never see the end of the output.
    if (error != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    // Started last, when every member it uses exists and no later step can throw past a running
    // thread.
    FReader = std::thread([this, out = outPipe[0], err = errPipe[0]] { ReadOutput(out, err); });
}

TChildProcess::~TChildProcess() {
    // The child has to be dead before the join, because the reader ends when the write ends of
    // both pipes are closed.
    if (!Reap(false)) {
        ::kill(FPid, SIGKILL);
        Reap(true);
    }
    if (FReader.joinable())
        FReader.join();
}

// Drains both pipes until the child and everything it started have closed them.
void TChildProcess::ReadOutput(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* targets[2] = {&FStdout, &FStderr};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up must also lead to read, whose 0 marks
            // the end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                {
                    // Held for the append alone, so that nobody asking for the output waits behind
                    // a blocking call.
                    std::lock_guard<std::mutex> lock(FLock);
                    targets[i]->append(buffer, static_cast<std::size_t>(n));
                }
                FChanged.notify_all();
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
}

void TChildProcess::Signal(int sig) {
    // Once the child is reaped its process id may belong to another process, so nothing is sent
    // any more.
    if (!FExitCode)
        ::kill(FPid, sig);
}

// waitpid reports a child's end just once, hence the stored code that answers later calls. With
// wait false it returns at once, and false means that no end has been collected.
bool TChildProcess::Reap(bool wait) {
    if (FExitCode)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(FPid, &status, wait ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == FPid) {
        FExitCode = ExitCodeOf(status);
        return true;
    }
    return false;
}

// Looks every 10 ms, and at least once even with a zero timeout. The reader may still be appending
// when the code is returned; use the text waits for a child's last words.
std::optional<int> TChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    while (!Reap(false)) {
        if (TClock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return FExitCode;
}

bool TChildProcess::Running() {
    return !Reap(false);
}

std::string TChildProcess::Stdout() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStdout;
}

std::string TChildProcess::Stderr() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStderr;
}

bool TChildProcess::WaitForText(const std::string TChildProcess::*stream, std::string_view text,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(FLock);
    // The whole output so far is searched under the lock, first before any waiting. Text that came
    // earlier counts, and so does text split over two reads.
    return FChanged.wait_for(lock, timeout, [&] { return (this->*stream).find(text) != std::string::npos; });
}

bool TChildProcess::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const {
    return WaitForText(&TChildProcess::FStdout, text, timeout);
}

bool TChildProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const {
    return WaitForText(&TChildProcess::FStderr, text, timeout);
}

} // namespace vyr::test
