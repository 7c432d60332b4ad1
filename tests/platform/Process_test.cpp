#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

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
    const TRunResult r = RunAndCapture({"printf", "[%s]", "a b; echo injected", "$HOME"}, "", 5s, out, err);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(out, "[a b; echo injected][$HOME]");
}

TEST(Process, RunsInTheWorkingDirectoryWithStdinClosed) {
    std::string out, err;
    const TRunResult r = RunAndCapture({"/bin/sh", "-c", "pwd; cat; echo end"}, "/usr", 5s, out, err);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(out, "/usr\nend\n");
}

// A descriptor the service holds open (a listening socket, say) without
// close-on-exec must not reach the child.
TEST(Process, ChildGetsNoDescriptorBeyondTheStandardThree) {
    const int held = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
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
    const TRunResult r = RunAndCapture({"/bin/sh", "-c", "echo before; exec sleep 30"}, "", 300ms, out, err);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(r.Started);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.ExitStatus, 128 + 9);
    EXPECT_EQ(out, "before\n");
}

TEST(Process, MissingProgramIsNotStarted) {
    std::string out, err;
    EXPECT_FALSE(RunAndCapture({"/nonexistent/php-cgi"}, "", 1s, out, err).Started);
    EXPECT_FALSE(RunAndCapture({"/bin/true"}, "/nonexistent-dir", 1s, out, err).Started);
    EXPECT_FALSE(RunAndCapture({}, "", 1s, out, err).Started);
}

} // namespace
} // namespace vyr
