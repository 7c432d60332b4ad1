#include "platform/serial/SerialPort.h"

#include "platform/core/MainThread.h"
#include "platform/serial/SerialBaudRate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vyr {

namespace {

using Clock = std::chrono::steady_clock;

// Bits on the line per byte, for the time queued bytes need: start, 8
// data, parity, 2 stop at most.
constexpr unsigned cMaxBitsPerByte = 12;

[[noreturn]] void RaiseOpenError(int err, const std::string& path) {
    throw ESerialError("Unable to open com port (Error: " + std::to_string(err) + ") " + std::strerror(err) +
                           ": " + path,
                       err);
}

[[noreturn]] void RaiseSettingError(const std::string& what) {
    throw ESerialError("Unable to open com port: " + what, 0);
}

// Bytes written but not yet sent; 0 when the driver cannot tell.
int QueuedOutput(int fd) {
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

bool IsComName(const std::string& name) {
    if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0))
        return false;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

speed_t StandardSpeed(unsigned baud) {
    switch (baud) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    default:
        return B0;
    }
}

void CheckSettings(const TSerialSettings& settings) {
    if (settings.StopBits == TSerialStopBits::ssOneAndHalf)
        RaiseSettingError("1.5 stop bits are not supported on this system");
    if (settings.DataBits < 5 || settings.DataBits > 8)
        RaiseSettingError("data bits must be 5 to 8, not " + std::to_string(settings.DataBits));
    if (settings.BaudRate == 0)
        RaiseSettingError("baud rate 0 is not a line speed");
}

tcflag_t DataBitsFlag(int bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t ParityFlags(TSerialParity parity) {
    switch (parity) {
    case TSerialParity::spOdd:
        return PARENB | PARODD;
    case TSerialParity::spEven:
        return PARENB;
    case TSerialParity::spMark:
        return PARENB | CMSPAR | PARODD;
    case TSerialParity::spSpace:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

bool MarksParityErrors(const TSerialSettings& s) {
    return s.Parity != TSerialParity::spNone && s.ParityCheck && s.ParityReplace;
}

// Sets or clears one modem line. A pseudo terminal has no modem lines; its
// refusal is not an error.
void SetModemLine(int fd, int line, bool on) {
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && errno != ENOTTY && errno != EINVAL)
        RaiseLastOSError("Unable to set modem line");
}

// With PARMRK the driver marks a byte received with a parity error as
// FF 00 <byte> and doubles a real FF. This turns marked bytes into the
// replacement character and undoubles FF; sequences may be split over reads.
class TParityMarkDecoder {
  public:
    explicit TParityMarkDecoder(unsigned char replacement) : FReplacement(static_cast<char>(replacement)) {}

    std::string Decode(std::string_view raw) {
        std::string out;
        out.reserve(raw.size());
        for (char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            if (FState == 0) {
                if (byte == 0xFF)
                    FState = 1;
                else
                    out.push_back(c);
            } else if (FState == 1) {
                if (byte == 0xFF) {
                    out.push_back(c);
                    FState = 0;
                } else {
                    FState = 2;
                }
            } else {
                out.push_back(FReplacement);
                FState = 0;
            }
        }
        return out;
    }

  private:
    char FReplacement;
    int FState = 0;
};

} // namespace

std::string SerialDevicePath(const std::string& portName) {
    if (portName.empty() || portName.find('/') != std::string::npos)
        return portName;
    if (IsComName(portName)) {
        const long number = std::stol(portName.substr(3));
        if (number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + portName;
}

// The event thread: polls the descriptor and hands each batch of received
// bytes to the handler. Owned by the port, which joins it; one that the handler
// stopped from inside (Close() on the event thread) is joined by the port's
// next Open(), Close() or destructor on another thread.
struct TSerialPort::TEventThread {
    int Fd = -1;
    int WakeFd = -1;
    TReceiveHandler Handler;
    TLineLostHandler LineLost;
    std::unique_ptr<TParityMarkDecoder> Decoder;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Done{false};
    std::mutex ErrorLock;
    std::string LastError;
    // Last member: destroyed (joined) before the fields the thread uses.
    std::jthread Thread;

    ~TEventThread() {
        if (Thread.joinable())
            Thread.join();
        if (WakeFd >= 0)
            ::close(WakeFd);
    }

    void Run();
    void HandOver(std::string_view bytes);
    void ReportLineLost(const std::string& cause);
    void Wake();
    void Join();
};

void TSerialPort::TEventThread::Wake() {
    Stopping = true;
    const std::uint64_t one = 1;
    if (::write(WakeFd, &one, sizeof one) < 0) {
        // The counter cannot overflow with one write; Stopping is seen anyway.
    }
}

// On the main thread the wait keeps serving hand-overs, because the thread may
// be inside one right now; its end wakes the main thread (see Run).
void TSerialPort::TEventThread::Join() {
    if (!Thread.joinable())
        return;
    if (TMainThread::IsMainThread())
        TMainThread::ProcessUntil([this] { return Done.load(); });
    Thread.join();
}

void TSerialPort::TEventThread::HandOver(std::string_view bytes) {
    std::string decoded;
    if (Decoder) {
        decoded = Decoder->Decode(bytes);
        bytes = decoded;
    }
    if (bytes.empty() || !Handler)
        return;
    try {
        Handler(bytes);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(ErrorLock);
        LastError = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> lock(ErrorLock);
        LastError = "unknown error";
    }
}

// Reads until the line is lost or the port is closed. Bytes still buffered
// when the far end hangs up are read (and handed over) before the loss is
// reported: POLLHUP stays set, so the loop reads until read() says so.
void TSerialPort::TEventThread::Run() {
    char buffer[4096];
    while (!Stopping) {
        pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0 || Stopping)
            break;
        const short revents = fds[0].revents;
        if (revents & POLLNVAL) {
            ReportLineLost("descriptor closed");
            break;
        }
        if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n > 0) {
            HandOver(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN) && (revents & (POLLHUP | POLLERR)) == 0)
            continue;
        // 0 bytes from a tty that poll called readable: it was hung up.
        ReportLineLost(n < 0 && errno != EAGAIN && errno != EINTR ? std::strerror(errno) : "hang-up");
        break;
    }
    Done = true;
    TMainThread::Wake(); // a Close() on the main thread may be waiting for Done
}

void TSerialPort::TEventThread::ReportLineLost(const std::string& cause) {
    if (!LineLost)
        return;
    try {
        LineLost(cause);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(ErrorLock);
        LastError = e.what();
    }
}

TSerialPort::TSerialPort() = default;

// The port must not be destroyed from inside its own handler: the event
// thread could not be joined.
TSerialPort::~TSerialPort() {
    try {
        Close();
    } catch (...) {
        // A destructor never throws; Close only fails on a broken thread join.
    }
}

void TSerialPort::SetSettings(const TSerialSettings& settings) {
    FSettings = settings;
}

void TSerialPort::SetOnReceive(TReceiveHandler handler) {
    FOnReceive = std::move(handler);
}

void TSerialPort::SetOnLineLost(TLineLostHandler handler) {
    FOnLineLost = std::move(handler);
}

bool TSerialPort::Connected() const {
    return FFd >= 0;
}

void TSerialPort::ConfigureLine(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        RaiseLastOSError("Unable to read the line settings");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | DataBitsFlag(FSettings.DataBits) | ParityFlags(FSettings.Parity);
    if (FSettings.StopBits == TSerialStopBits::ssTwo)
        tio.c_cflag |= CSTOPB;
    if (FSettings.CtsFlowOut)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | IGNBRK | BRKINT | ISTRIP);
    if (FSettings.XonXoffOut)
        tio.c_iflag |= IXON;
    if (FSettings.XonXoffIn)
        tio.c_iflag |= IXOFF;
    if (FSettings.Parity != TSerialParity::spNone && FSettings.ParityCheck)
        tio.c_iflag |= INPCK;
    // A byte received with a parity or framing error (or a break) would
    // otherwise arrive as 0x00, a value like any other: it is dropped, unless
    // the settings ask for it to be replaced (marked, then decoded).
    if (MarksParityErrors(FSettings))
        tio.c_iflag |= PARMRK;
    else
        tio.c_iflag |= IGNPAR | IGNBRK;
    tio.c_cc[VSTART] = static_cast<cc_t>(FSettings.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(FSettings.XoffChar);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(FSettings.BaudRate);
    if (speed != B0)
        ::cfsetspeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        RaiseLastOSError("Unable to apply the line settings");
    if (speed == B0 && !SetCustomBaudRate(fd, FSettings.BaudRate))
        RaiseLastOSError("Unable to set the baud rate " + std::to_string(FSettings.BaudRate));
    SetModemLine(fd, TIOCM_DTR, FSettings.DTR);
    SetModemLine(fd, TIOCM_RTS, FSettings.RTS);
    ::tcflush(fd, TCIOFLUSH);
}

void TSerialPort::Open() {
    if (Connected())
        return;
    CheckSettings(FSettings);
    const std::string path = SerialDevicePath(FSettings.Port);
    if (path.empty())
        RaiseOpenError(ENOENT, "(no port name)");
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        RaiseOpenError(errno, path);
    try {
        if (!::isatty(fd))
            RaiseOpenError(ENOTTY, path);
        // flock also keeps out a second opener running as root, whom
        // TIOCEXCL does not stop.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            RaiseOpenError(errno == EWOULDBLOCK ? EBUSY : errno, path);
        if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)
            RaiseOpenError(errno, path);
        ConfigureLine(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }

    auto events = std::make_unique<TEventThread>();
    events->Fd = fd;
    events->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    events->Handler = FOnReceive;
    events->LineLost = FOnLineLost;
    if (MarksParityErrors(FSettings))
        events->Decoder = std::make_unique<TParityMarkDecoder>(FSettings.ParityReplaceChar);
    if (events->WakeFd < 0) {
        const int err = errno;
        ::close(fd);
        RaiseOpenError(err, path);
    }
    JoinRetiredEventThread();
    events->Thread = std::jthread([raw = events.get()] { raw->Run(); });
    FFd = fd;
    FEvents = std::move(events);
}

// Stops the event thread and joins it. Called from inside the handler, the
// thread cannot be joined by itself: it ends when the handler returns and is
// kept as retired until the port is used from another thread again.
void TSerialPort::StopEventThread() {
    std::unique_ptr<TEventThread> events = std::move(FEvents);
    if (!events)
        return;
    events->Wake();
    const bool onEventThread = events->Thread.get_id() == std::this_thread::get_id();
    if (!onEventThread)
        events->Join();
    {
        std::lock_guard<std::mutex> errorLock(events->ErrorLock);
        std::lock_guard<std::mutex> lock(FWriteLock);
        FLastHandlerError = events->LastError;
    }
    if (onEventThread)
        FRetiredEvents = std::move(events);
}

void TSerialPort::JoinRetiredEventThread() {
    if (FRetiredEvents && FRetiredEvents->Thread.get_id() != std::this_thread::get_id()) {
        FRetiredEvents->Join();
        FRetiredEvents.reset();
    }
}

void TSerialPort::Close() {
    StopEventThread();
    JoinRetiredEventThread();
    std::lock_guard<std::mutex> lock(FWriteLock);
    if (FFd >= 0) {
        DrainOutput(FFd);
        // The exclusive flag stays on the tty after close while its other end
        // is open (a pseudo terminal); clear it so the next open succeeds.
        ::ioctl(FFd, TIOCNXCL);
        ::flock(FFd, LOCK_UN);
        ::close(FFd);
        FFd = -1;
    }
}

// One wait for the time the queued bytes need at the line's rate, then what
// is still queued is discarded: close() on a tty would otherwise wait for it
// (up to 30 s on a serial port whose flow control holds it back). Nothing is
// flushed when nothing is queued: on a pseudo terminal the flush would drop
// bytes already handed to the far end but not read by it yet.
void TSerialPort::DrainOutput(int fd) const {
    if (QueuedOutput(fd) == 0)
        return;
    const auto needed = std::chrono::milliseconds(1 + 1000LL * QueuedOutput(fd) * cMaxBitsPerByte /
                                                          std::max(FSettings.BaudRate, 1u));
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(needed, CloseDrainWait));
    if (QueuedOutput(fd) > 0)
        ::tcflush(fd, TCOFLUSH);
}

std::string TSerialPort::LastHandlerError() const {
    if (FEvents) {
        std::lock_guard<std::mutex> lock(FEvents->ErrorLock);
        return FEvents->LastError;
    }
    std::lock_guard<std::mutex> lock(FWriteLock);
    return FLastHandlerError;
}

std::size_t TSerialPort::Write(std::string_view bytes) {
    return Write(bytes, std::chrono::milliseconds(1000 + 100 * bytes.size()));
}

std::size_t TSerialPort::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(FWriteLock);
    if (FFd < 0)
        throw ESerialError("Com port not open", EBADF);
    const auto deadline = Clock::now() + timeout;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(FFd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            RaiseLastOSError("Unable to write to com port");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd out{FFd, POLLOUT, 0};
        if (::poll(&out, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            RaiseLastOSError("Unable to write to com port");
    }
    return written;
}

} // namespace vyr
