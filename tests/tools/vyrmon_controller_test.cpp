// Runs the controller emulator as a program and talks to it over its pseudo
// terminal as the com service does. Every wait is bounded.
#include "shared/uSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Drives the emulator binary from outside and checks its standard output, its standard error, its
// exit status and its serial line. ControllerProcess spawns the child and reads its output line by
// line; the first line gives the path of the pseudo terminal, which a SerialClient opens to send
// subscriptions and collect frames. A test that uses the line asks for SerialPath before it waits
// for other lines, because SerialPath looks at the next unread line alone. The fixture gives each
// test its own temporary folder, where the child's standard error also goes; the tests read that
// file once the child has ended.
extern char** environ;

namespace vyr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;
using TClock = std::chrono::steady_clock;

const std::string cProgram = std::string(VYRMON_BIN_DIR) + "/vyrmon-controller";

// The length byte counts what stands between the checksum and the closing brace: 0A and three
// bytes for each index, here 1 + 2 * 3 = 7. The checksum is the sum of those bytes modulo 256:
// 0A+08+00+08+08+00+0C = 2E.
const TBytes cSubscribe8And12{0x7B, 0x4D, 0x43, 0x07, 0x2E, 0x0A, 0x08, 0x00, 0x08, 0x08, 0x00, 0x0C, 0x7D};
const TBytes cSubscribe12{0x7B, 0x4D, 0x43, 0x04, 0x1E, 0x0A, 0x08, 0x00, 0x0C, 0x7D};
// The payload 0A 08 00 08 adds up to 1A, so 00 is a wrong checksum in a frame that is otherwise
// well formed.
const TBytes cSubscribe8BadChecksum{0x7B, 0x4D, 0x43, 0x04, 0x00, 0x0A, 0x08, 0x00, 0x08, 0x7D};
const TBytes cSubscribeNone{0x7B, 0x4D, 0x43, 0x01, 0x0A, 0x0A, 0x7D};
const TBytes cUnsubscribe{0x7B, 0x4D, 0x45, 0x00, 0x00, 0x7D};

// The result is never negative, because poll takes a negative timeout as a wait without end. With
// 0, poll still reports what has already arrived.
int MillisecondsLeft(TClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class TempDir {
  public:
    // mkdtemp writes the name it chose over the six X, so it needs the writable buffer of the
    // string, and FPath can be set only after the call.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vyrmon-controller-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    // The overload with an error code does not throw for a file it cannot remove; an exception
    // leaving a destructor would end the whole test program.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }

  private:
    fs::path FPath;
};

// The emulator as a child process: standard output through a pipe, read line
// by line; standard error into a file.
class ControllerProcess {
  public:
    // Spawns the program with the write end of a pipe as its standard output. The parent then
    // closes its own copy of that end; if it stayed open, ReadLine would never see the end of the
    // stream after the child has exited.
    ControllerProcess(std::vector<std::string> args, const fs::path& stderrFile) {
        int pipeFds[2];
        // Both ends close on exec, while the copy that dup2 makes in the child does not, so the
        // program inherits the pipe as standard output alone.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // Truncated at each start: when a test runs several processes one after another, the file
        // holds the text of the latest.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), cProgram);
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn has returned. The null pointer marks the end of the list.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int error = ::posix_spawn(&FPid, cProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        FStdout = pipeFds[0];
        if (error != 0)
            throw std::runtime_error("cannot start " + cProgram + " (build the target vyrmon-controller)");
    }
    // Kills and reaps a child that a failed assertion left running. After WaitForExit has reaped
    // it, FPid is -1 and no signal goes out, as the number may by then belong to another process.
    ~ControllerProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::close(FStdout);
    }

    // The next line of standard output, or nothing when none comes in time.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
        // One deadline for all rounds of the loop, so output that trickles in without a newline
        // cannot stretch the wait.
        auto deadline = TClock::now() + timeout;
        for (;;) {
            // The buffer comes before the poll because one read can bring several lines; waiting
            // first could time out while a complete line is already here.
            if (auto newline = FBuffer.find('\n'); newline != std::string::npos) {
                std::string line = FBuffer.substr(0, newline);
                FBuffer.erase(0, newline + 1);
                return line;
            }
            pollfd fd{FStdout, POLLIN, 0};
            if (::poll(&fd, 1, MillisecondsLeft(deadline)) <= 0)
                return std::nullopt;
            char chunk[1024];
            ssize_t count = ::read(FStdout, chunk, sizeof chunk);
            // A count of 0 means that the child has closed its output, usually by exiting. Text
            // without a final newline stays in FBuffer and is not returned.
            if (count <= 0)
                return std::nullopt;
            FBuffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Reads lines until one contains `text`; false when none does in time.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = 2000ms) {
        // Lines that do not match are consumed, so successive waits must name their lines in the
        // order in which the program prints them. Lines already in the buffer are searched even
        // when no time is left.
        auto deadline = TClock::now() + timeout;
        while (auto line = ReadLine(std::chrono::milliseconds(MillisecondsLeft(deadline))))
            if (line->find(text) != std::string::npos)
                return true;
        return false;
    }

    // The path after "serial: " in the first line.
    std::string SerialPath() {
        auto line = ReadLine(3000ms);
        if (!line || !line->starts_with("serial: "))
            return "";
        // Skips the 8 characters of "serial: ". The tests take an empty result as a failed start.
        return line->substr(8);
    }

    // Exit status, or -1 when the process does not end within the timeout.
    int WaitForExit(std::chrono::milliseconds timeout = 3000ms) {
        auto deadline = TClock::now() + timeout;
        while (TClock::now() < deadline) {
            int status = 0;
            // WNOHANG makes waitpid return at once while the child still runs, which lets the loop
            // keep its deadline by asking every 10 ms.
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                // The child is reaped now; -1 tells the destructor that nothing is left to kill.
                FPid = -1;
                // A death by signal is mapped above the ordinary exit codes, as shells do it:
                // SIGKILL (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void Signal(int sig) { ::kill(FPid, sig); }

    // A result of 0 shows that the program handled SIGTERM and left by itself; dying of the signal
    // would give 128 + 15 = 143.
    int Terminate() {
        ::kill(FPid, SIGTERM);
        return WaitForExit();
    }

  private:
    pid_t FPid = -1;
    int FStdout = -1;
    std::string FBuffer;
};

// The client side of the line, opened like the com service opens its port.
class SerialClient {
  public:
    // O_NOCTTY keeps the pseudo terminal from becoming the controlling terminal of the test
    // program.
    explicit SerialClient(const std::string& path) : FFd(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        // Raw mode is needed for binary frames: in its usual mode a terminal holds input back
        // until a newline, echoes it and translates some bytes.
        termios settings{};
        if (FFd < 0 || ::tcgetattr(FFd, &settings) != 0)
            throw std::runtime_error("cannot open " + path);
        ::cfmakeraw(&settings);
        ::tcsetattr(FFd, TCSANOW, &settings);
    }
    ~SerialClient() { ::close(FFd); }

    // The assertion leaves only this method, not the calling test, which goes on with the failure
    // recorded.
    void Write(const TBytes& bytes) {
        ASSERT_EQ(::write(FFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Bytes that arrive until `quiet` passes without any (at most `limit` in all).
    TBytes ReadUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 2000ms) {
        TBytes received;
        auto deadline = TClock::now() + limit;
        pollfd fd{FFd, POLLIN, 0};
        // The quiet span starts anew after each chunk, while the deadline bounds the whole. As the
        // deadline is checked between waits, a call can overrun it by up to one quiet span.
        while (TClock::now() < deadline && ::poll(&fd, 1, static_cast<int>(quiet.count())) > 0) {
            std::uint8_t chunk[512];
            ssize_t count = ::read(FFd, chunk, sizeof chunk);
            if (count <= 0)
                break;
            received.insert(received.end(), chunk, chunk + count);
        }
        return received;
    }

    // The next `count` frames, "{" to "}", braces included; fewer when they do not come in time.
    std::vector<TBytes> ReadFrames(std::size_t count, std::chrono::milliseconds timeout = 2500ms) {
        // Reads one byte at a time, so bytes behind the last frame wanted stay in the terminal for
        // the next read. A frame cut off by the timeout stays in FPartial and is continued by the
        // next call.
        std::vector<TBytes> frames;
        auto deadline = TClock::now() + timeout;
        while (frames.size() < count && MillisecondsLeft(deadline) > 0) {
            pollfd fd{FFd, POLLIN, 0};
            std::uint8_t byte = 0;
            if (::poll(&fd, 1, MillisecondsLeft(deadline)) <= 0 || ::read(FFd, &byte, 1) != 1)
                break;
            // An opening brace starts afresh and drops garbage or half a frame before it. This
            // relies on frames having no brace byte inside; such a byte would cut the frame short.
            if (byte == 0x7B)
                FPartial.clear();
            FPartial.push_back(byte);
            // The check of the first byte rejects a closing brace whose opening was never seen.
            // The exchange hands the frame over and leaves FPartial empty.
            if (byte == 0x7D && FPartial.front() == 0x7B)
                frames.push_back(std::exchange(FPartial, {}));
        }
        return frames;
    }

    // True when the far end has hung up: a read fails (EIO) or finds the end.
    bool HungUp() {
        pollfd fd{FFd, POLLIN, 0};
        // A timeout of 0 asks for the present state without waiting. poll reports POLLHUP and
        // POLLERR even though only POLLIN was requested.
        if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLHUP | POLLERR)) == 0)
            return false;
        std::uint8_t byte = 0;
        return ::read(FFd, &byte, 1) <= 0;
    }

  private:
    int FFd;
    TBytes FPartial;
};

// Two digits and a space per byte, so 0A 7D becomes "0A 7D ". The cast to int matters: a
// std::uint8_t would be written as a character.
std::string Hex(const TBytes& bytes) {
    std::ostringstream text;
    for (std::uint8_t byte : bytes)
        text << std::hex << std::uppercase << (byte < 16 ? "0" : "") << int(byte) << ' ';
    return text.str();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Checks the frame layout 7B 4D 44 len chk (08 00 idx hi lo)... 7D for the
// given indices; returns the raw values in entry order.
std::vector<unsigned> CheckDataFrame(const TBytes& frame, const std::vector<std::uint8_t>& indices) {
    // The failures here do not stop the caller. After a wrong size the result is empty, which the
    // caller can test before it uses the values.
    std::vector<unsigned> values;
    SCOPED_TRACE("frame " + Hex(frame));
    // Five bytes stand before the entries and one brace after them, with five bytes per entry: two
    // indices make a frame of 16 bytes and a length byte of 10.
    EXPECT_EQ(frame.size(), 6 + 5 * indices.size());
    if (frame.size() != 6 + 5 * indices.size())
        return values;
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 3), (TBytes{0x7B, 0x4D, 0x44}));
    EXPECT_EQ(frame[3], 5 * indices.size());
    // The sum runs over the entries alone, from behind the checksum up to the closing brace.
    unsigned sum = 0;
    for (std::size_t i = 5; i + 1 < frame.size(); ++i)
        sum += frame[i];
    EXPECT_EQ(frame[4], sum % 256);
    for (std::size_t j = 0; j < indices.size(); ++j) {
        const std::uint8_t* entry = &frame[5 + 5 * j];
        EXPECT_EQ(TBytes(entry, entry + 3), (TBytes{0x08, 0x00, indices[j]}));
        // The high byte comes first: 01 2C is 1 * 256 + 44 = 300.
        values.push_back(entry[3] * 256u + entry[4]);
    }
    EXPECT_EQ(frame.back(), 0x7D);
    return values;
}

// GoogleTest builds a new fixture object for each test, so no files or links pass from one test to
// the next.
class VyrmonControllerTest : public ::testing::Test {
  protected:
    fs::path ErrorFile() const { return FDir.Path() / "stderr.txt"; }

    TempDir FDir;
};

TEST_F(VyrmonControllerTest, HelpExitsZeroAndWrongOptionsExitTwo) {
    struct Case {
        std::vector<std::string> Args;
        int ExitCode;
    };
    // Exit status 2 is for options that cannot be used: 300 does not fit the single index byte of
    // a frame, 70000 does not fit its two value bytes, and --device excludes --link.
    const Case cases[] = {
        {{"--help"}, 0},           {{"--interval", "0"}, 2},    {{"--interval", "x"}, 2},
        {{"--value", "300=1"}, 2}, {{"--value", "8=70000"}, 2}, {{"--value", "8"}, 2},
        {{"--bogus"}, 2},          {{"--interval"}, 2},         {{"--device", "/dev/null", "--link", "x"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.front() + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
        ControllerProcess controller(c.Args, ErrorFile());
        EXPECT_EQ(controller.WaitForExit(), c.ExitCode);
    }
    ControllerProcess help({"--help"}, ErrorFile());
    std::string text;
    // The loop ends when the child closes its output, so the 2 s are spent only if the program
    // hangs.
    while (auto line = help.ReadLine(2000ms))
        text += *line + "\n";
    for (const char* option : {"--device", "--link", "--interval", "--value", "--quiet"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST_F(VyrmonControllerTest, AnswersSubscriptionWithDataFramesUntilUnsubscribed) {
    ControllerProcess controller({"--interval", "0.2", "--value", "8=215"}, ErrorFile());
    std::string path = controller.SerialPath();
    ASSERT_FALSE(path.empty());
    SerialClient client(path);

    client.Write(cSubscribe8And12);
    EXPECT_TRUE(controller.WaitForLine("rx MC 7B 4D 43 07 2E 0A 08 00 08 08 00 0C 7D"));
    auto frames = client.ReadFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    for (const TBytes& frame : frames) {
        auto values = CheckDataFrame(frame, {8, 12});
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0], 215u); // bytes 00 D7
        // Index 12 has no fixed value here, so a range is all that can be asked of it.
        EXPECT_GE(values[1], 300u);
        EXPECT_LE(values[1], 800u);
        for (std::size_t i = 1; i + 1 < frame.size(); ++i)
            EXPECT_TRUE(frame[i] != 0x7B && frame[i] != 0x7D) << "brace byte inside " << Hex(frame);
    }

    client.Write(cUnsubscribe);
    ASSERT_TRUE(controller.WaitForLine("rx ME 7B 4D 45 00 00 7D"));
    client.ReadUntilQuiet(100ms); // frames sent before the unsubscribe was read
    // A second of silence spans five intervals of 0.2 s; a subscription still alive would have
    // sent within it.
    EXPECT_TRUE(client.ReadUntilQuiet(1000ms).empty()) << "data after the unsubscribe";
    EXPECT_EQ(controller.Terminate(), 0);
}

TEST_F(VyrmonControllerTest, ANewSubscriptionReplacesTheOldOneAndBadFramesAreIgnored) {
    ControllerProcess controller({"--interval", "0.2", "--value", "12=300"}, ErrorFile());
    std::string path = controller.SerialPath();
    ASSERT_FALSE(path.empty());
    SerialClient client(path);

    // Garbage before the frame, and the frame in two pieces.
    client.Write({0x41, 0x42, 0x7B, 0x4D, 0x43, 0x07, 0x2E, 0x0A});
    // The pause makes it likely that the two pieces are read separately, so the emulator has to
    // keep the unfinished frame between reads.
    std::this_thread::sleep_for(50ms);
    client.Write({0x08, 0x00, 0x08, 0x08, 0x00, 0x0C, 0x7D});
    EXPECT_TRUE(controller.WaitForLine("rx garbage 41 42"));
    auto frames = client.ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    CheckDataFrame(frames[0], {8, 12});

    client.Write(cSubscribe12);
    ASSERT_TRUE(controller.WaitForLine("rx MC 7B 4D 43 04 1E"));
    // Drains frames the old subscription left behind. The quiet span of 100 ms is shorter than the
    // 200 ms between frames, so the call can return between two of them.
    client.ReadUntilQuiet(100ms);
    frames = client.ReadFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    // The value 300 is 01 2C, the length is 5 for one entry, and the checksum is 08+00+0C+01+2C =
    // 41.
    EXPECT_EQ(frames[0], (TBytes{0x7B, 0x4D, 0x44, 0x05, 0x41, 0x08, 0x00, 0x0C, 0x01, 0x2C, 0x7D}));

    // A subscribe frame with a wrong checksum does not change the subscription.
    client.Write(cSubscribe8BadChecksum);
    // The program logs the bad frame too. Waiting for that line makes sure that the frame has been
    // read before the next data is judged.
    ASSERT_TRUE(controller.WaitForLine("rx MC 7B 4D 43 04 00"));
    client.ReadUntilQuiet(100ms);
    frames = client.ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    CheckDataFrame(frames[0], {12});

    client.Write(cSubscribeNone);
    ASSERT_TRUE(controller.WaitForLine("rx MC 7B 4D 43 01 0A 0A 7D"));
    client.ReadUntilQuiet(100ms);
    EXPECT_TRUE(client.ReadUntilQuiet(1000ms).empty()) << "data after an empty subscription";
    EXPECT_EQ(controller.Terminate(), 0);
}

TEST_F(VyrmonControllerTest, LinkReplacesAnOldLinkAndIsRemovedAtExit) {
    fs::path link = FDir.Path() / "ttyBoiler";
    // The target does not exist, as with a link left over from a terminal that is gone; the
    // emulator must replace it all the same.
    fs::create_symlink(FDir.Path() / "gone", link);

    ControllerProcess controller({"--link", link.string()}, ErrorFile());
    std::string path = controller.SerialPath();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), path);
    SerialClient client(link.string()); // the link leads to a working line
    client.Write(cUnsubscribe);
    EXPECT_TRUE(controller.WaitForLine("rx ME"));

    EXPECT_EQ(controller.Terminate(), 0);
    // symlink_status looks at the link itself. A plain exists would follow it and also report
    // false for a dangling link that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A hang-up closes the pty (the client's reads fail), removes the link and
// forgets the subscription; the line comes back as a new pty behind the same
// link. SIGUSR1 does the same at once.
TEST_F(VyrmonControllerTest, HangUpClosesTheLineAndBringsItBackBehindTheLink) {
    fs::path link = FDir.Path() / "ttyBoiler";
    ControllerProcess controller(
        // The simple curves: the boiler model first catches up a month in
        // one-second steps, which under the sanitizers outlasts the half
        // second before the first hang-up.
        {"--curves", "--link", link.string(), "--interval", "0.1", "--drop-after", "0.5", "--drop-for", "1"},
        ErrorFile());
    const std::string first = controller.SerialPath();
    ASSERT_FALSE(first.empty());
    {
        // The block closes this client before the line comes back, so that the second one starts
        // with a descriptor of its own on the new terminal.
        SerialClient client(link.string());
        client.Write(cSubscribe8And12);
        EXPECT_EQ(client.ReadFrames(1).size(), 1u);
        ASSERT_TRUE(controller.WaitForLine("line dropped", 2000ms));
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_TRUE(client.ReadUntilQuiet(100ms, 500ms).empty());
        EXPECT_TRUE(client.HungUp());
    }
    ASSERT_TRUE(controller.WaitForLine("line back: ", 2000ms));
    ASSERT_TRUE(fs::is_symlink(link));
    SerialClient again(link.string());
    // The silence of 300 ms covers three intervals of 0.1 s, enough for a subscription that had
    // survived to show itself.
    EXPECT_TRUE(again.ReadUntilQuiet(300ms).empty()) << "the old subscription was kept";
    again.Write(cSubscribe8And12);
    EXPECT_EQ(again.ReadFrames(1).size(), 1u);

    controller.Signal(SIGUSR1);
    EXPECT_TRUE(controller.WaitForLine("line dropped", 2000ms));
    EXPECT_TRUE(controller.WaitForLine("line back: ", 3000ms));
    EXPECT_EQ(controller.Terminate(), 0);
    EXPECT_EQ(ReadFile(ErrorFile()), "");
}

TEST_F(VyrmonControllerTest, LinkRefusesToOverwriteARegularFile) {
    fs::path file = FDir.Path() / "ttyBoiler";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the emulator starts.
    std::ofstream(file) << "keep me";

    ControllerProcess controller({"--link", file.string()}, ErrorFile());
    EXPECT_EQ(controller.WaitForExit(), 1);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadFile(file), "keep me");
    EXPECT_NE(ReadFile(ErrorFile()).find("not a symbolic link"), std::string::npos);
}

TEST_F(VyrmonControllerTest, WarnsAboutAFixedValueThatContainsABraceByte) {
    ControllerProcess controller({"--value", "8=125"}, ErrorFile()); // 00 7D
    // The value draws a warning and no refusal: the line comes up as usual and the program still
    // ends with 0.
    ASSERT_FALSE(controller.SerialPath().empty());
    EXPECT_EQ(controller.Terminate(), 0);
    EXPECT_NE(ReadFile(ErrorFile()).find("warning: --value 8=125"), std::string::npos);
}

// A message has no length or checksum byte, unlike a data frame: the text runs from IM to the
// closing brace.
TBytes MessageFrame(const std::string& text) {
    const std::string frame = "{IM" + text + "}";
    return TBytes(frame.begin(), frame.end());
}

const std::string cFault21 = "St\xF6rung F 21: keine Flammenbildung";
const std::string cFault21Ended = "St\xF6rung F 21 behoben";

// Subscribed or not, a fault comes after --message-every and its end after
// half of that; each is one line on standard output, with --quiet too, its
// text in UTF-8. The frames carry the controller's code page.
TEST_F(VyrmonControllerTest, SendsAFaultAndLaterItsEnd) {
    ControllerProcess controller({"--message-every", "0.6", "--quiet"}, ErrorFile());
    std::string path = controller.SerialPath();
    ASSERT_FALSE(path.empty());
    SerialClient client(path);
    // No subscription was written. The fault is due after 0.6 s and its end 0.3 s later, so the 5
    // s leave ample room for a slow machine.
    const std::vector<TBytes> frames = client.ReadFrames(2, 5000ms);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Hex(frames[0]), Hex(MessageFrame(cFault21)));
    EXPECT_EQ(Hex(frames[1]), Hex(MessageFrame(cFault21Ended)));
    EXPECT_TRUE(controller.WaitForLine("tx IM St\xC3\xB6rung F 21: keine Flammenbildung"));
    EXPECT_TRUE(controller.WaitForLine("tx IM St\xC3\xB6rung F 21 behoben"));
    EXPECT_EQ(controller.Terminate(), 0);
    EXPECT_EQ(ReadFile(ErrorFile()), "");
}

// With --message-every 0 nothing comes by itself; SIGUSR2 sends the next
// message at once, a fault and then its end.
TEST_F(VyrmonControllerTest, SigUsr2SendsTheNextMessageAtOnce) {
    ControllerProcess controller({"--message-every", "0"}, ErrorFile());
    std::string path = controller.SerialPath();
    ASSERT_FALSE(path.empty());
    SerialClient client(path);
    EXPECT_TRUE(client.ReadUntilQuiet(500ms).empty());
    // Each frame is read before the next signal goes out, because two pending signals of the same
    // number merge into one and a message would be missed.
    for (const std::string& text : {cFault21, cFault21Ended}) {
        controller.Signal(SIGUSR2);
        const std::vector<TBytes> frames = client.ReadFrames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Hex(frames[0]), Hex(MessageFrame(text)));
    }
    EXPECT_EQ(controller.Terminate(), 0);
    EXPECT_EQ(ReadFile(ErrorFile()), "");
}

TEST_F(VyrmonControllerTest, MessageEveryTakesZeroOrSecondsFromAHundredthOn) {
    // 0.001 lies below the smallest interval accepted, and 86401 is one second more than a day.
    for (const char* value : {"-1", "0.001", "86401", "x", ""}) {
        SCOPED_TRACE(value);
        ControllerProcess controller({"--message-every", value}, ErrorFile());
        EXPECT_EQ(controller.WaitForExit(), 2);
        EXPECT_NE(ReadFile(ErrorFile()).find("--message-every must be 0 or a number of seconds"),
                  std::string::npos);
    }
    ControllerProcess help({"--help"}, ErrorFile());
    std::string text;
    while (auto line = help.ReadLine(2000ms))
        text += *line + "\n";
    EXPECT_NE(text.find("--message-every"), std::string::npos);
    EXPECT_NE(text.find("SIGUSR2"), std::string::npos);
}

// --write-history writes the day files of a service folder, tells it in one
// line and exits; it never writes over a history, and its options are
// checked like the others.
TEST_F(VyrmonControllerTest, WriteHistoryWritesTheFolderDayFilesOnceAndExits) {
    const fs::path folder = FDir.Path() / "service";
    fs::create_directory(folder);
    fs::copy_file(std::string(VYRMON_SOURCE_DIR) + "/examples/monitorlist.json", folder / "monitorlist.json");
    TSettings settings;
    // These two monitors decide what the history covers: 2 monitors over 2 days make the 4 day
    // files expected below.
    settings.SetMonitorListe({8, 75});
    settings.SaveToFile((folder / "settings.dat").string());

    ControllerProcess writer({"--write-history", folder.string(), "--days", "2", "--seed", "4"}, ErrorFile());
    const std::optional<std::string> line = writer.ReadLine(20000ms);
    EXPECT_EQ(writer.WaitForExit(20000ms), 0) << ReadFile(ErrorFile());
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with("history: ")) << *line;
    EXPECT_TRUE(line->ends_with(" samples of 2 monitors in 4 day files of 2 days in " + folder.string() +
                                "/Log/Monitor/"))
        << *line;
    int dayFiles = 0;
    for (const auto& entry : fs::directory_iterator(folder / "Log" / "Monitor"))
        dayFiles += entry.path().filename().string().ends_with("_Monitor.log");
    EXPECT_EQ(dayFiles, 4);

    // The folder now holds a history, so the second run must refuse with status 1, a failure at
    // work, and not with 2, which is for wrong options.
    ControllerProcess again({"--write-history", folder.string()}, ErrorFile());
    EXPECT_EQ(again.WaitForExit(20000ms), 1);
    EXPECT_NE(ReadFile(ErrorFile()).find("exists; a history is only written where there is none"),
              std::string::npos)
        << ReadFile(ErrorFile());

    // The list pairs options that are wrong alone, such as --days without --write-history, with
    // values and combinations that are refused, such as 0 or 32 days or a history together with
    // --link.
    const std::vector<std::vector<std::string>> wrong = {
        {"--days", "3"},
        {"--write-history", folder.string(), "--days", "0"},
        {"--write-history", folder.string(), "--days", "32"},
        {"--write-history", folder.string(), "--link", "x"},
        {"--write-history", ""},
        {"--seed", "-1"},
        {"--curves=1"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(args.front() + " " + args.back());
        ControllerProcess controller(args, ErrorFile());
        EXPECT_EQ(controller.WaitForExit(), 2);
    }
}

} // namespace
} // namespace vyr
