/*
 * Checks how a child program is run and its output captured: arguments, working directory,
 * descriptors, environment, time and output limits. Each test hands RunAndCapture a small command
 * and compares the result record and the two captured texts. The process group test goes further
 * and follows a grandchild through a pid file and /proc to see that it ends as well.
 */
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>

namespace vyr {
namespace {

using namespace std::chrono_literals;

TEST(Process, CapturesBothStreamsAndExitStatus) {
    std::string out, err;
    const TRunResult r =
        RunAndCapture({"/bin/sh", "-c", "echo hello; echo oops >&2; exit 3"}, "", 5s, out, err);
    EXPECT_TRUE(r.Started);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitStatus, 3);
    EXPECT_EQ(out, "hello\n");
    EXPECT_EQ(err, "oops\n");
}

TEST(Process, ArgumentWithBlanksAndShellCharactersIsOneArgument) {
    std::string out, err;
    // printf repeats its format for each further argument, so two pairs of brackets prove that
    // exactly two arguments arrived. With a shell in between, "$HOME" would have been replaced and
    // the semicolon would have started a second command.
    const TRunResult r = RunAndCapture({"printf", "[%s]", "a b; echo injected", "$HOME"}, "", 5s, out, err);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(out, "[a b; echo injected][$HOME]");
}

TEST(Process, RunsInTheWorkingDirectoryWithStdinClosed) {
    std::string out, err;
    // cat returns at once because its input is at its end; with an open input it would wait until
    // the time limit and "end" would be missing.
    const TRunResult r = RunAndCapture({"/bin/sh", "-c", "pwd; cat; echo end"}, "/usr", 5s, out, err);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(out, "/usr\nend\n");
}

// A descriptor the service holds open (a listening socket, say) without
// close-on-exec must not reach the child.
TEST(Process, ChildGetsNoDescriptorBeyondTheStandardThree) {
    const int held = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    // Numbers 0 to 2 are the standard streams, which the child does have, so the probe needs a
    // higher one.
    ASSERT_GE(held, 3);
    std::string out, err;
    const std::string probe =
        "test -e /proc/self/fd/" + std::to_string(held) + " && echo inherited || echo closed";
    const TRunResult r = RunAndCapture({"/bin/sh", "-c", probe}, "", 5s, out, err);
    ::close(held);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(out, "closed\n");
}

TEST(Process, LargeOutputOnBothPipesDoesNotBlock) {
    std::string out, err;
    // Each amount is larger than a Linux pipe holds by default (64 KiB). A parent that emptied one
    // pipe to its end before turning to the other would leave the child stuck in its write to
    // standard error.
    const TRunResult r = RunAndCapture(
        {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"},
        "", 5s, out, err);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(out.size(), 600000u);
    EXPECT_EQ(err.size(), 300000u);
}

TEST(Process, TimeLimitKillsTheChild) {
    std::string out, err;
    const auto started = std::chrono::steady_clock::now();
    // exec turns the shell itself into the sleeper, so killing the child leaves no process behind
    // that holds the pipes open.
    const TRunResult r = RunAndCapture({"/bin/sh", "-c", "echo before; exec sleep 30"}, "", 300ms, out, err);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(r.Started);
    EXPECT_TRUE(r.TimedOut);
    // A child ended by a signal is reported the way shells do it, as 128 plus the signal number;
    // SIGKILL is 9, which gives 137.
    EXPECT_EQ(r.ExitStatus, 128 + 9);
    EXPECT_EQ(out, "before\n");
}

TEST(Process, MissingProgramIsNotStarted) {
    std::string out, err;
    // Three causes give the same answer: no such program, no such working directory, and an empty
    // command.
    EXPECT_FALSE(RunAndCapture({"/nonexistent/php-cgi"}, "", 1s, out, err).Started);
    EXPECT_FALSE(RunAndCapture({"/bin/true"}, "/nonexistent-dir", 1s, out, err).Started);
    EXPECT_FALSE(RunAndCapture({}, "", 1s, out, err).Started);
}

// The pid written to a file by a grandchild that the child left behind.
pid_t PidIn(const std::filesystem::path& file) {
    std::string text;
    // The file may not be written yet, so this tries up to 200 times with 10 ms between, about 2
    // seconds, and then gives -1.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::ifstream(file) >> text;
        if (text.empty())
            ::usleep(10000);
    }
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool IsAlive(pid_t pid) {
    // A zombie that its parent (init here) has not reaped yet counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The line in /proc starts with pid, name in parentheses and state. Splitting at blanks works
    // because the name "sleep" has none; if the process is gone, the file cannot be read and the
    // result is false.
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

// A page that starts a sleeper in the background must not leave it behind,
// whether the page ends by itself, runs out of time or writes too much.
TEST(Process, OwnProcessGroupIsEndedAsAWhole) {
    const auto dir = std::filesystem::temp_directory_path() / ("vyr_pgroup_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct TCase {
        const char* Script;
        bool TimedOut;
        bool TooLarge;
    };
    // In the first and third script the sleeper's output is redirected, so it does not hold the
    // pipes. In the second it does, and the shell sleeps too, so the time limit ends the run. In
    // the third, "yes" writes until the output limit is passed.
    for (const TCase& c : {TCase{"sleep 60 >/dev/null 2>&1 & echo $! > pid; echo done", false, false},
                           TCase{"sleep 60 & echo $! > pid; sleep 60", true, false},
                           TCase{"sleep 60 >/dev/null 2>&1 & echo $! > pid; yes", false, true}}) {
        // A pid left from the round before would make the test watch the wrong process.
        std::filesystem::remove(dir / "pid");
        TRunLimits limits;
        limits.TimeLimit = 1s;
        limits.OutputLimit = 100000;
        limits.OwnProcessGroup = true;
        std::string out, err;
        const TRunResult r = RunAndCapture({"/bin/sh", "-c", c.Script}, dir.string(), limits, out, err);
        EXPECT_TRUE(r.Started) << c.Script;
        EXPECT_EQ(r.TimedOut, c.TimedOut) << c.Script;
        EXPECT_EQ(r.OutputTooLarge, c.TooLarge) << c.Script;
        EXPECT_LE(out.size(), 100000u + 65536u) << "reading stops soon after the limit";
        const pid_t sleeper = PidIn(dir / "pid");
        ASSERT_GT(sleeper, 0) << c.Script;
        bool gone = false;
        // A killed process does not vanish at once, so its end is awaited for up to about 2
        // seconds.
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = !IsAlive(sleeper);
            if (!gone)
                ::usleep(10000);
        }
        EXPECT_TRUE(gone) << "the sleeper of \"" << c.Script << "\" lives on";
        if (!gone)
            ::kill(sleeper, SIGKILL);
    }
    std::filesystem::remove_all(dir);
}

TEST(Process, GivenEnvironmentIsTheWholeEnvironment) {
    ::setenv("VYRMON_SECRET_OF_THE_SERVICE", "x", 1);
    TRunLimits limits;
    // The second entry has an equals sign in its value, which must arrive uncut. env prints what
    // it was given, so the variable set above would show up if the service's own environment
    // leaked through.
    limits.Environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "QUERY_STRING=a=1"};
    std::string out, err;
    const TRunResult r = RunAndCapture({"/usr/bin/env"}, "", limits, out, err);
    ::unsetenv("VYRMON_SECRET_OF_THE_SERVICE");
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(out, "PATH=/usr/bin:/bin\nQUERY_STRING=a=1\n");
}

} // namespace
} // namespace vyr
