#pragma once
// A serial line over termios, with an event thread that hands received bytes to
// one consumer.
//
// Threading rule: the receive handler runs on the port's event thread, one batch
// at a time. Close() stops that thread and joins it; a hand-over in progress
// completes first, so the handler is never called after Close() returned.
// Close() from inside the handler stops the thread without joining it (it
// cannot join itself); the next Open(), Close() or the destructor joins it. The handler must therefore never
// wait for the thread that calls Close() — with one exception: when Close() runs on the main thread, it keeps
// serving TMainThread::Synchronize while it waits, so a handler that hands its
// bytes to the main thread cannot deadlock against it. A handler that waits for
// a main thread that has been shut down gets EMainThreadShutdown; the event
// thread drops handler errors (LastHandlerError()) and keeps reading.
//
// A line that hangs up (POLLHUP/POLLERR, the far end of a pseudo terminal
// closed, a USB adapter pulled) or whose read fails (EIO, ENODEV, ENXIO) is
// reported once to the line-lost handler, on the event thread, after every
// byte read before it was handed over; the event thread then ends. The port
// stays open until its owner closes it: it decides whether to reopen.
#include "platform/core/Errors.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vyr {

// A port that cannot be opened or configured. Code() is the errno, 0 for a
// setting that the port cannot take.
class ESerialError : public EVyrError {
  public:
    ESerialError(const std::string& message, int code) : EVyrError(message), FCode(code) {}
    int Code() const { return FCode; }

  private:
    int FCode;
};

enum class TSerialParity { spNone, spOdd, spEven, spMark, spSpace };
enum class TSerialStopBits { ssOne, ssOneAndHalf, ssTwo };

struct TSerialSettings {
    std::string Port;         // "/dev/ttyUSB0", "COM1" (= /dev/ttyS0) or "ttyUSB0" (= /dev/ttyUSB0)
    unsigned BaudRate = 9600; // any rate; non-standard rates go through BOTHER
    int DataBits = 8;         // 5..8
    TSerialParity Parity = TSerialParity::spNone;
    TSerialStopBits StopBits = TSerialStopBits::ssOne; // 1.5 is refused on open
    bool CtsFlowOut = false;                           // hardware flow control of what is sent
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    unsigned char XonChar = 0x11;
    unsigned char XoffChar = 0x13;
    bool ParityCheck = false;
    bool ParityReplace = false; // takes effect only together with ParityCheck
    unsigned char ParityReplaceChar = 0;
    bool DTR = true;
    bool RTS = true;
};

// Maps a configured port name to the device path (rules in TSerialSettings::Port).
std::string SerialDevicePath(const std::string& portName);

class TSerialPort {
  public:
    using TReceiveHandler = std::function<void(std::string_view bytes)>;
    // `cause`: "hang-up" or the read error's text ("Input/output error").
    using TLineLostHandler = std::function<void(const std::string& cause)>;

    TSerialPort();
    ~TSerialPort(); // closes the port
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Settings and handler are taken on the next Open().
    void SetSettings(const TSerialSettings& settings);
    const TSerialSettings& Settings() const { return FSettings; }
    void SetOnReceive(TReceiveHandler handler);
    void SetOnLineLost(TLineLostHandler handler);

    // Opens the device exclusively, applies the settings and starts the event
    // thread. Throws ESerialError ("Unable to open com port (Error: N) ...").
    void Open();
    // Gives bytes still queued for sending the time they need on the line
    // (at most CloseDrainWait) and discards the rest, so a line that does
    // not take bytes (flow control held, a pty nobody reads) cannot block
    // the close.
    void Close();
    bool Connected() const;

    static constexpr std::chrono::milliseconds CloseDrainWait{1000};

    // Writes all bytes, waiting at most 1000 ms + 100 ms per byte, or at most
    // `timeout`. Returns the bytes written (fewer when the time ran out).
    // Throws EOSError on a real error and ESerialError when the port is closed.
    std::size_t Write(std::string_view bytes);
    std::size_t Write(std::string_view bytes, std::chrono::milliseconds timeout);

    // Message of the last exception the receive handler threw; empty when none.
    std::string LastHandlerError() const;

  private:
    struct TEventThread;
    void ConfigureLine(int fd);
    void DrainOutput(int fd) const;
    void StopEventThread();
    void JoinRetiredEventThread();

    TSerialSettings FSettings;
    TReceiveHandler FOnReceive;
    TLineLostHandler FOnLineLost;
    int FFd = -1;
    std::unique_ptr<TEventThread> FEvents;
    // An event thread stopped from inside its own handler, not joined yet.
    std::unique_ptr<TEventThread> FRetiredEvents;
    mutable std::mutex FWriteLock; // guards FFd against a close during a write
    std::string FLastHandlerError; // kept from the event thread after Close()
};

} // namespace vyr
