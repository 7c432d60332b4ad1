/*
 * Checks the serial port against a pseudo terminal, whose master side the test holds while the
 * port opens the slave by its path. Bytes written to the master come out in the receive handler on
 * the port's event thread, and bytes written to the port are read back from the master. Because
 * handlers run on that other thread, the tests share data under a lock and wait with time limits.
 * Further tests read the terminal's flags through the master, hang up the line, fill it, and close
 * the port while a handler is waiting for the main thread.
 */
#include "platform/core/MainThread.h"
#include "platform/serial/SerialPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>
#include <mutex>
#include <thread>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// The far end of a pseudo terminal: the test plays the boiler controller.
class PseudoTerminal {
  public:
    // The slave must be granted and unlocked before it can be opened. If a step fails the path
    // stays empty, which a test can check.
    PseudoTerminal() {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0)
            FSlavePath = ::ptsname(FMaster);
    }
    ~PseudoTerminal() { CloseMaster(); }
    const std::string& SlavePath() const { return FSlavePath; }
    int Master() const { return FMaster; }
    // Resetting the descriptor lets a test hang up early, with the destructor calling this again
    // without closing a number that may since belong to another file.
    void CloseMaster() {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }
    // Gathers pieces until `want` bytes are there or the time is up, and returns what has come by
    // then, so a short result means a timeout. The last piece may carry it beyond `want`.
    std::string Read(std::size_t want, std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (text.size() < want && std::chrono::steady_clock::now() < deadline) {
            // The short poll lets the loop look at its deadline again even when nothing arrives.
            pollfd p{FMaster, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    int FMaster = -1;
    std::string FSlavePath;
};

// Collects what the port hands over.
struct TReceived {
    // Add is called on the port's event thread while the test thread waits and reads, so both take
    // this lock.
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Bytes;
    int Batches = 0;

    void Add(std::string_view bytes) {
        std::lock_guard<std::mutex> lock(Lock);
        Bytes.append(bytes);
        ++Batches;
        Changed.notify_all();
    }
    // Returns a copy of the bytes so far once there are `size` of them, or after 2 seconds with
    // fewer. A size of 0 is met at once and simply gives a snapshot.
    std::string WaitFor(std::size_t size) {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait_for(lock, 2s, [&] { return Bytes.size() >= size; });
        return Bytes;
    }
};

TSerialSettings SettingsFor(const std::string& path) {
    TSerialSettings settings;
    settings.Port = path;
    return settings;
}

// COM ports count from 1 and ttyS devices from 0, so COM10 is ttyS9. "COMX" has no number and is
// treated like any other device name, a full path is kept, and an empty name stays empty.
TEST(SerialDevicePath, NamesMapToDevices) {
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("COM10"), "/dev/ttyS9");
    EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("/dev/pts/7"), "/dev/pts/7");
    EXPECT_EQ(SerialDevicePath("COMX"), "/dev/COMX");
    EXPECT_EQ(SerialDevicePath(""), "");
}

TEST(TSerialPort, BytesTravelBothWays) {
    PseudoTerminal pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    TReceived received;
    TSerialPort port;
    port.SetSettings(SettingsFor(pty.SlavePath()));
    port.SetOnReceive([&](std::string_view bytes) { received.Add(bytes); });
    port.Open();
    ASSERT_TRUE(port.Connected());

    // The length is given because the text holds a zero byte, at which a plain literal would end.
    const std::string subscribe("{MC\x03\x08\x0f\xff\x00}", 9);
    EXPECT_EQ(port.Write(subscribe), subscribe.size());
    EXPECT_EQ(pty.Read(subscribe.size(), 2s), subscribe) << "raw mode must pass every byte unchanged";

    // Carriage return, line feed and 0x11 (XON) are bytes that a terminal may translate or swallow
    // when it is not in raw mode.
    const std::string frame("{MD\x08\x00\xe6\r\n\x11}", 10);
    ASSERT_EQ(::write(pty.Master(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(received.WaitFor(frame.size()), frame);

    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_THROW(port.Write("x"), ESerialError);
}

TEST(TSerialPort, SecondOpenOfTheSameDeviceIsRefused) {
    PseudoTerminal pty;
    TSerialPort first, second;
    first.SetSettings(SettingsFor(pty.SlavePath()));
    second.SetSettings(SettingsFor(pty.SlavePath()));
    first.Open();
    try {
        second.Open();
        ADD_FAILURE() << "second open succeeded";
    } catch (const ESerialError& e) {
        // rfind with start position 0 can match at the beginning alone, so this tests for a
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (Error: ", 0), 0u) << e.what();
    }
    first.Close();
    EXPECT_NO_THROW(second.Open()) << "the lock must go with the close";
}

TEST(TSerialPort, OpenErrorsNameTheCause) {
    TSerialPort port;
    port.SetSettings(SettingsFor("/dev/vyr-no-such-tty"));
    try {
        port.Open();
        ADD_FAILURE();
    } catch (const ESerialError& e) {
        // ENOENT is 2 on Linux, the same number that the message shows below.
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (Error: 2)", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("/dev/vyr-no-such-tty"), std::string::npos);
    }
    port.SetSettings(SettingsFor(""));
    EXPECT_THROW(port.Open(), ESerialError);
    port.SetSettings(SettingsFor("/dev/null")); // exists, but is no terminal
    try {
        port.Open();
        ADD_FAILURE();
    } catch (const ESerialError& e) {
        EXPECT_EQ(e.Code(), ENOTTY);
    }
}

TEST(TSerialPort, LineSettingsReachTheTerminal) {
    PseudoTerminal pty;
    TSerialSettings settings = SettingsFor(pty.SlavePath());
    settings.DataBits = 7;
    settings.Parity = TSerialParity::spMark;
    settings.StopBits = TSerialStopBits::ssTwo;
    settings.XonXoffIn = true;
    // The usual XOFF character is 0x13; a different one shows that the value found in VSTOP came
    // from the settings and not from a default.
    settings.XoffChar = 0x14;
    TSerialPort port;
    port.SetSettings(settings);
    port.Open();
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.Master(), &tio), 0); // a pty master reports its slave's settings
    // A pty forces 8 data bits without parity, so only the rest can be seen here.
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    // In termios, IXOFF governs the pausing of what is received and IXON that of what is sent. The
    // settings name the first, so the second has to stay off.
    EXPECT_TRUE(tio.c_iflag & IXOFF);
    EXPECT_FALSE(tio.c_iflag & IXON);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x14);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO)) << "not in raw mode";
}

// What the line does with a byte that arrives damaged, and who may pause
// the flow, follows the settings exactly: a damaged byte is dropped (IGNPAR)
// unless it is to be replaced (PARMRK, decoded by the port); no flow control
// that the settings do not name.
struct TInputFlagsCase {
    const char* Title;
    // Changes the default settings for this case, so a row states just what differs from them.
    std::function<void(TSerialSettings&)> Adjust;
    tcflag_t Set;     // c_iflag bits that must be on
    tcflag_t Cleared; // c_iflag bits that must be off
    bool Rtscts;
};

TEST(TSerialPort, InputAndFlowFlagsFollowTheSettings) {
    const std::vector<TInputFlagsCase> cases = {
        {"defaults", [](TSerialSettings&) {}, IGNPAR | IGNBRK, INPCK | PARMRK | IXON | IXOFF | IXANY, false},
        {"parity checked, damaged bytes dropped",
         [](TSerialSettings& s) {
             s.Parity = TSerialParity::spEven;
             s.ParityCheck = true;
         },
         INPCK | IGNPAR, PARMRK, false},
        {"parity checked, damaged bytes replaced",
         [](TSerialSettings& s) {
             s.Parity = TSerialParity::spEven;
             s.ParityCheck = true;
             s.ParityReplace = true;
         },
         INPCK | PARMRK, IGNPAR, false},
        {"parity not checked", [](TSerialSettings& s) { s.Parity = TSerialParity::spOdd; }, IGNPAR,
         INPCK | PARMRK, false},
        {"CTS flow of what is sent", [](TSerialSettings& s) { s.CtsFlowOut = true; }, 0, IXON | IXOFF, true},
        {"XON/XOFF of what is sent", [](TSerialSettings& s) { s.XonXoffOut = true; }, IXON, IXOFF | IXANY,
         false},
        {"XON/XOFF of what is received", [](TSerialSettings& s) { s.XonXoffIn = true; }, IXOFF, IXON | IXANY,
         false},
    };
    for (const TInputFlagsCase& c : cases) {
        SCOPED_TRACE(c.Title);
        // A fresh terminal for each case keeps flags left by the case before from passing for the
        // port's own.
        PseudoTerminal pty;
        TSerialSettings settings = SettingsFor(pty.SlavePath());
        c.Adjust(settings);
        TSerialPort port;
        port.SetSettings(settings);
        port.Open();
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &tio), 0);
        // Comparing with the whole mask demands that each bit in it is on; a test for non-zero
        // would be content with one of several.
        EXPECT_EQ(tio.c_iflag & c.Set, c.Set);
        EXPECT_EQ(tio.c_iflag & c.Cleared, 0u);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.Rtscts);
    }
}

TEST(TSerialPort, UnsupportedSettingsAreRefusedClearly) {
    PseudoTerminal pty;
    TSerialSettings settings = SettingsFor(pty.SlavePath());
    // termios knows one or two stop bits, so one and a half cannot be set and must be refused
    // rather than rounded.
    settings.StopBits = TSerialStopBits::ssOneAndHalf;
    TSerialPort port;
    port.SetSettings(settings);
    try {
        port.Open();
        ADD_FAILURE();
    } catch (const ESerialError& e) {
        EXPECT_NE(std::string(e.what()).find("1.5 stop bits"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(port.Connected());
    settings.StopBits = TSerialStopBits::ssOne;
    // termios character sizes run from 5 to 8 bits, so 9 is out of range.
    settings.DataBits = 9;
    port.SetSettings(settings);
    EXPECT_THROW(port.Open(), ESerialError);
}

TEST(TSerialPort, CustomBaudRateIsAccepted) {
    PseudoTerminal pty;
    TSerialSettings settings = SettingsFor(pty.SlavePath());
    // This rate has no B constant in termios, so it cannot be set by way of the standard speed
    // table.
    settings.BaudRate = 250000;
    TSerialPort port;
    port.SetSettings(settings);
    EXPECT_NO_THROW(port.Open());
    EXPECT_TRUE(port.Connected());
}

// User and system time of the whole process together, which includes the port's event thread.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(TSerialPort, HangUpOfTheFarEndDoesNotSpin) {
    PseudoTerminal pty;
    TSerialPort port;
    port.SetSettings(SettingsFor(pty.SlavePath()));
    port.SetOnReceive([](std::string_view) {});
    port.Open();
    pty.CloseMaster();
    const double before = CpuSeconds();
    // A hung-up terminal keeps reporting itself as ready, so a thread that merely polled again
    // would burn close to 0.4 s of processor time here, twice the bound below.
    std::this_thread::sleep_for(400ms);
    EXPECT_LT(CpuSeconds() - before, 0.2) << "event thread busy-loops on a hang-up";
    // Close must also end promptly when the far end is already gone.
    const auto started = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// The far end hangs up: the bytes it sent before are handed over first, then
// the loss is reported once, and the port waits for its owner to close it.
TEST(TSerialPort, HangUpIsReportedOnceAfterTheLastBytes) {
    PseudoTerminal pty;
    TReceived received;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> losses;
    std::size_t bytesAtLoss = 0;
    TSerialPort port;
    port.SetSettings(SettingsFor(pty.SlavePath()));
    port.SetOnReceive([&](std::string_view bytes) { received.Add(bytes); });
    port.SetOnLineLost([&](const std::string& cause) {
        std::lock_guard<std::mutex> guard(lock);
        // Taken inside the loss handler, this count shows whether the last bytes had been handed
        // over before the loss was reported.
        bytesAtLoss = received.WaitFor(0).size();
        losses.push_back(cause);
        changed.notify_all();
    });
    port.Open();
    ASSERT_EQ(::write(pty.Master(), "last", 4), 4);
    EXPECT_EQ(received.WaitFor(4), "last");
    pty.CloseMaster();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 1s, [&] { return !losses.empty(); })) << "hang-up not noticed";
    }
    // Leaves time for a second report, which would make the count below 2.
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(losses.size(), 1u);
    EXPECT_FALSE(losses.front().empty());
    EXPECT_EQ(bytesAtLoss, 4u);
    EXPECT_TRUE(port.Connected()) << "the owner closes the port";
    port.Close();
    EXPECT_FALSE(port.Connected());
}

// A line that takes no bytes (the pty's far end stopped reading) neither
// blocks a write beyond its time limit nor the close after it.
TEST(TSerialPort, WriteAndCloseOnABlockedLineKeepTheirDeadlines) {
    PseudoTerminal pty;
    TSerialPort port;
    port.SetSettings(SettingsFor(pty.SlavePath()));
    port.Open();
    // One MiB is far more than a pseudo terminal buffers, and since nobody reads the master, the
    // write must stop part of the way and return the smaller count.
    const std::string filler(1 << 20, 'x');
    ASSERT_LT(port.Write(filler, 300ms), filler.size()) << "the line never filled up";
    const auto started = std::chrono::steady_clock::now();
    // The line is already full, so not one byte is taken and the write uses up its whole second.
    EXPECT_EQ(port.Write("{ME}", 1s), 0u);
    port.Close();
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the write did wait for its limit. The upper one adds the time
    // Close may spend draining and half a second for scheduling.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1s + TSerialPort::CloseDrainWait + 500ms);
    EXPECT_FALSE(port.Connected());
}

TEST(TSerialPort, CloseOnTheMainThreadServesAHandOverInProgress) {
    ASSERT_TRUE(TMainThread::IsMainThread());
    PseudoTerminal pty;
    std::atomic<bool> inHandler{false};
    std::string handedOver;
    TSerialPort port;
    port.SetSettings(SettingsFor(pty.SlavePath()));
    port.SetOnReceive([&](std::string_view bytes) {
        const std::string copy(bytes);
        // Set before the hand-over, so once the test sees it, the event thread is in Synchronize
        // or about to enter it.
        inHandler = true;
        TMainThread::Synchronize([&] { handedOver += copy; });
    });
    port.Open();
    ASSERT_EQ(::write(pty.Master(), "{x}", 3), 3);
    // Waits up to 400 times 5 ms, 2 seconds. Sleeping serves no hand-overs, so the handler is
    // still held up when Close is called.
    for (int i = 0; i < 400 && !inHandler; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(inHandler);
    port.Close(); // the event thread waits for us: Close must serve it, not deadlock
    EXPECT_EQ(handedOver, "{x}");
}

TEST(TSerialPort, HandlerErrorDoesNotStopReception) {
    PseudoTerminal pty;
    TReceived received;
    TSerialPort port;
    port.SetSettings(SettingsFor(pty.SlavePath()));
    port.SetOnReceive([&](std::string_view bytes) {
        // The bytes are recorded before the throw, so the "!" counts as received although its
        // handler fails.
        received.Add(bytes);
        if (bytes.find('!') != std::string_view::npos)
            throw std::runtime_error("bad packet");
    });
    port.Open();
    ASSERT_EQ(::write(pty.Master(), "!", 1), 1);
    // Waiting here puts "ok" into a later batch than "!". Arriving together, they would show
    // nothing about reception after an error.
    received.WaitFor(1);
    ASSERT_EQ(::write(pty.Master(), "ok", 2), 2);
    EXPECT_EQ(received.WaitFor(3), "!ok");
    // The text of the error is still there after the later batch was handled without one.
    EXPECT_EQ(port.LastHandlerError(), "bad packet");
}

} // namespace
} // namespace vyr
