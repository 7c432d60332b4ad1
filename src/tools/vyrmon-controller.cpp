// vyrmon-controller: an emulator of the boiler controller's serial service
// interface, for the demo and the integration tests.
//
// It opens a pseudo terminal (or an existing serial device), prints the path of
// the serial end as the first line of standard output, logs every frame it
// receives, and answers a subscribe frame with one data frame of all subscribed
// monitors every interval until it receives the unsubscribe frame.
//
// Frames on the line: "{" code ... "}". The receiving side cuts a frame at the
// first "}", so no byte inside a frame that we can choose ever equals 0x7D; we
// keep 0x7B away from those bytes too, so that a frame that does get cut cannot
// start a false one.
#include "platform/core/Errors.h"
#include "platform/core/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vyr {
namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t cFrameStart = 0x7B;  // "{"
constexpr std::uint8_t cFrameStop = 0x7D;   // "}"
constexpr std::uint8_t cEntryMarker = 0x08; // opens every monitor entry
constexpr std::uint8_t cSubscribeHead = 0x0A;
constexpr std::size_t cSplitterLimit = 1024; // the receiver's buffer limit
constexpr std::size_t cMaxPendingOutput = 4096;
constexpr std::size_t cDataEntrySize = 5;
constexpr std::size_t cMaxDataLength = 250; // largest multiple of 5 in one byte

constexpr int cExitOk = 0;
constexpr int cExitFailure = 1;
constexpr int cExitUsage = 2;

// ---------------------------------------------------------------------------
// Options

struct TOptions {
    std::string Device;
    std::string Link;
    double IntervalSeconds = 10.0;
    std::map<std::uint8_t, std::uint16_t> FixedValues;
    std::set<std::uint8_t> Switches;
    std::optional<double> DropAfterSeconds;
    double DropForSeconds = 5.0;
    bool Quiet = false;
    bool Help = false;
};

const char* const cUsage = R"(Usage: vyrmon-controller [OPTIONS]

Emulates the serial service interface of the boiler controller for the VYR-Mon
com service. Opens a pseudo terminal and prints the path of its serial end as
the first line of standard output ("serial: /dev/pts/N"); point the com
service's port name at that path (or at the --link path).

Protocol:
  subscribe   {MC len chk 0A (08 00 idx)... }  starts reporting the listed
              monitors; a new subscription replaces the previous one, an empty
              one stops reporting.
  unsubscribe {ME 00 00}                       stops reporting.
  data        {MD len chk (08 00 idx hi lo)... } sent by this program: one
              frame with all subscribed monitors, the first at once, then one
              every interval. len = 5 x monitors, chk = sum of the entry bytes
              modulo 256. Raw values are tenths (215 = 21.5).
Unless fixed with --value, a monitor follows a slowly changing temperature
curve (raw 350..750) or, with --switch, toggles between 0 and 10 (off/on).
Default values never contain the bytes 7B "{" or 7D "}": the receiver cuts a
frame at the first "}".

Output: one line per event, with the local time, for example
  12:00:01.250 rx MC 7B 4D 43 07 2E 0A 08 00 08 08 00 0C 7D
  12:00:01.250 tx MD 7B 4D 44 0A ... 7D
Received frames are cut from "{" to the first "}"; bytes outside a frame and
frames other than subscribe and unsubscribe are logged as "rx garbage ...".
Warnings and errors go to standard error.

Options:
  --device PATH       use an existing serial device or tty instead of a new
                      pseudo terminal (put into raw mode when it is a tty)
  --link PATH         create a symbolic link PATH to the serial end of the
                      pseudo terminal and remove it at exit; an existing
                      symbolic link is replaced, any other file is refused
  --interval SECONDS  time between data frames, fractions allowed
                      (0.01 to 86400; default 10)
  --value INDEX=RAW   fix the raw 16-bit value (0..65535) of monitor INDEX
                      (0..255); repeatable
  --switch INDEX      let monitor INDEX toggle between 0 and 10; repeatable
  --drop-after SECONDS hang up the line once, SECONDS after the start: the
                      pseudo terminal is closed (its serial end sees a
                      hang-up), the --link is removed, and after --drop-for
                      a new pseudo terminal is opened and the link points to
                      it; the subscription is forgotten meanwhile
  --drop-for SECONDS  how long a hang-up lasts (default 5)
  --quiet             do not log sent frames
  --help              show this text and exit

SIGUSR1 hangs up the line as --drop-after does, at once. Hang-ups are logged
as "line dropped" and "line back: /dev/pts/N".
Ends cleanly on SIGTERM, SIGINT or SIGHUP. Exit status: 0 after a signal,
1 on a failure, 2 on wrong options.
)";

template <typename T> T ParseNumber(std::string_view text, T low, T high, const std::string& what) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw EConvertError(what + " must be a number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ": \"" + std::string(text) + "\"");
    return value;
}

std::uint8_t ParseMonitorIndex(std::string_view text) {
    return static_cast<std::uint8_t>(ParseNumber<unsigned>(text, 0, 255, "monitor index"));
}

double ParseInterval(const std::string& text, const std::string& name) {
    char* end = nullptr;
    errno = 0;
    double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0.01 ||
        seconds > 86400)
        throw EConvertError(name + " must be a number of seconds from 0.01 to 86400: \"" + text + "\"");
    return seconds;
}

void ParseFixedValue(const std::string& text, TOptions& options) {
    auto equals = text.find('=');
    if (equals == std::string::npos)
        throw EConvertError("--value must have the form INDEX=RAW: \"" + text + "\"");
    std::string_view view(text);
    std::uint8_t index = ParseMonitorIndex(view.substr(0, equals));
    options.FixedValues[index] =
        static_cast<std::uint16_t>(ParseNumber<unsigned>(view.substr(equals + 1), 0, 65535, "raw value"));
}

// Accepts "--name value" and "--name=value".
TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        if (auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw EConvertError(name + " needs a value");
            return argv[++i];
        };
        if (name == "--help" || name == "-h")
            options.Help = true;
        else if (name == "--quiet")
            options.Quiet = true;
        else if (name == "--device")
            options.Device = value();
        else if (name == "--link")
            options.Link = value();
        else if (name == "--interval")
            options.IntervalSeconds = ParseInterval(value(), name);
        else if (name == "--value")
            ParseFixedValue(value(), options);
        else if (name == "--switch")
            options.Switches.insert(ParseMonitorIndex(value()));
        else if (name == "--drop-after")
            options.DropAfterSeconds = ParseInterval(value(), name);
        else if (name == "--drop-for")
            options.DropForSeconds = ParseInterval(value(), name);
        else
            throw EConvertError("unknown option \"" + name + "\"");
        if (inlineValue && (name == "--help" || name == "-h" || name == "--quiet"))
            throw EConvertError(name + " takes no value");
    }
    if (!options.Device.empty() && !options.Link.empty())
        throw EConvertError("--link names the pseudo terminal; it cannot be combined with --device");
    if (!options.Device.empty() && options.DropAfterSeconds)
        throw EConvertError("--drop-after hangs up a pseudo terminal; it cannot be combined with --device");
    return options;
}

// ---------------------------------------------------------------------------
// Logging

std::string TimeStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string HexBytes(const TBytes& bytes) {
    std::string text;
    char hex[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        if (!text.empty())
            text += ' ';
        text += hex;
    }
    return text;
}

// Every line is flushed at once: scripts and tests follow the log as it grows.
void LogLine(const std::string& text) {
    std::cout << TimeStamp() << ' ' << text << std::endl;
}

void LogWarning(const std::string& text) {
    std::cerr << TimeStamp() << " warning: " << text << std::endl;
}

bool IsBraceByte(std::uint8_t byte) {
    return byte == cFrameStart || byte == cFrameStop;
}

bool HasBraceByte(std::uint16_t raw) {
    return IsBraceByte(static_cast<std::uint8_t>(raw >> 8)) || IsBraceByte(static_cast<std::uint8_t>(raw));
}

void WarnAboutBraceValues(const TOptions& options) {
    for (auto [index, raw] : options.FixedValues)
        if (HasBraceByte(raw))
            LogWarning("--value " + std::to_string(index) + "=" + std::to_string(raw) +
                       " contains the byte 7B or 7D; a receiver that cuts frames at \"}\" loses "
                       "the rest of the frame");
}

// ---------------------------------------------------------------------------
// Frames

// Cuts the received byte stream into frames the way the com service does: from
// "{" to the first "}" after it. Bytes outside a frame are reported as garbage
// at once (the receiver would drop them as soon as the next "{" arrives), and a
// frame that grows to the receiver's buffer limit without "}" is dropped whole.
class TFrameSplitter {
  public:
    using THandler = std::function<void(const TBytes&)>;

    TFrameSplitter(THandler onFrame, THandler onGarbage)
        : FOnFrame(std::move(onFrame)), FOnGarbage(std::move(onGarbage)) {}

    void Feed(const std::uint8_t* data, std::size_t count) {
        FBuffer.insert(FBuffer.end(), data, data + count);
        while (TakeGarbage() && TakeFrame()) {
        }
        if (FBuffer.size() >= cSplitterLimit)
            EmitAndErase(FOnGarbage, FBuffer.size());
    }

  private:
    // Drops what lies before "{"; true when the buffer now starts with "{".
    bool TakeGarbage() {
        auto start = std::find(FBuffer.begin(), FBuffer.end(), cFrameStart);
        EmitAndErase(FOnGarbage, static_cast<std::size_t>(start - FBuffer.begin()));
        return !FBuffer.empty();
    }

    // Takes the frame at the buffer's start; false when its "}" has not arrived.
    bool TakeFrame() {
        auto stop = std::find(FBuffer.begin() + 1, FBuffer.end(), cFrameStop);
        if (stop == FBuffer.end())
            return false;
        EmitAndErase(FOnFrame, static_cast<std::size_t>(stop - FBuffer.begin()) + 1);
        return true;
    }

    void EmitAndErase(const THandler& handler, std::size_t count) {
        if (count == 0)
            return;
        TBytes part(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(count));
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(count));
        handler(part);
    }

    THandler FOnFrame;
    THandler FOnGarbage;
    TBytes FBuffer;
};

std::uint8_t ChecksumOf(TBytes::const_iterator first, TBytes::const_iterator last) {
    unsigned sum = 0;
    for (; first != last; ++first)
        sum += *first;
    return static_cast<std::uint8_t>(sum);
}

// The frame's code: the two bytes after "{", or "" for a shorter frame.
std::string FrameCode(const TBytes& frame) {
    if (frame.size() < 4)
        return "";
    return std::string{static_cast<char>(frame[1]), static_cast<char>(frame[2])};
}

struct TSubscribeRequest {
    std::vector<std::uint8_t> Indices;
    std::string Fault; // empty when the frame is well formed
};

// Reads "{" "MC" len chk 0A (08 00 idx)* "}". A controller ignores a frame
// whose length or checksum does not match.
TSubscribeRequest ParseSubscribeFrame(const TBytes& frame) {
    TSubscribeRequest request;
    if (frame.size() < 7 || frame[5] != cSubscribeHead) {
        request.Fault = "payload does not start with 0A";
        return request;
    }
    auto payloadBegin = frame.begin() + 5;
    auto payloadEnd = frame.end() - 1;
    if (frame[3] != payloadEnd - payloadBegin || (frame[3] - 1) % 3 != 0)
        request.Fault = "length byte does not match the payload";
    else if (frame[4] != ChecksumOf(payloadBegin, payloadEnd))
        request.Fault = "wrong checksum";
    for (auto entry = payloadBegin + 1; request.Fault.empty() && entry < payloadEnd; entry += 3) {
        if (entry[0] != cEntryMarker || entry[1] != 0)
            request.Fault = "monitor entry is not 08 00 INDEX";
        else
            request.Indices.push_back(entry[2]);
    }
    if (!request.Fault.empty())
        request.Indices.clear();
    return request;
}

bool IsUnsubscribeFrame(const TBytes& frame) {
    return frame == TBytes{cFrameStart, 'M', 'E', 0x00, 0x00, cFrameStop};
}

struct TMonitorValue {
    std::uint8_t Index;
    std::uint16_t Raw;
    bool Adjustable; // a default-curve value, which may be moved by a tenth
};

TBytes EntryBytes(const std::vector<TMonitorValue>& values) {
    TBytes entries;
    for (const TMonitorValue& value : values) {
        entries.insert(entries.end(),
                       {cEntryMarker, 0x00, value.Index, static_cast<std::uint8_t>(value.Raw >> 8),
                        static_cast<std::uint8_t>(value.Raw)});
    }
    return entries;
}

std::uint8_t DataLengthByte(std::size_t monitors) {
    return static_cast<std::uint8_t>(std::min(monitors * cDataEntrySize, cMaxDataLength));
}

// A checksum equal to "{" or "}" would cut the frame at the receiver: move the
// last default-curve value by the smallest step that avoids it without putting
// a brace into the value itself.
void KeepChecksumAwayFromBraces(std::vector<TMonitorValue>& values) {
    auto adjustable = std::find_if(values.rbegin(), values.rend(), [](auto& v) { return v.Adjustable; });
    if (adjustable == values.rend())
        return;
    std::uint16_t original = adjustable->Raw;
    for (std::uint16_t step = 0; step < 8; ++step) {
        adjustable->Raw = static_cast<std::uint16_t>(original + step);
        TBytes entries = EntryBytes(values);
        if (!HasBraceByte(adjustable->Raw) && !IsBraceByte(ChecksumOf(entries.begin(), entries.end())))
            return;
    }
    adjustable->Raw = original;
}

// "{" "MD" len chk (08 00 idx hi lo)* "}"
TBytes BuildDataFrame(const std::vector<TMonitorValue>& values) {
    TBytes entries = EntryBytes(values);
    TBytes frame{cFrameStart, 'M', 'D', DataLengthByte(values.size()),
                 ChecksumOf(entries.begin(), entries.end())};
    frame.insert(frame.end(), entries.begin(), entries.end());
    frame.push_back(cFrameStop);
    return frame;
}

// True when a byte between the braces equals "}", so the receiver loses part of the frame.
bool FrameWillBeCut(const TBytes& frame) {
    return std::find(frame.begin() + 1, frame.end() - 1, cFrameStop) != frame.end() - 1;
}

// ---------------------------------------------------------------------------
// Values

std::uint16_t NudgeAwayFromBraces(std::uint16_t raw) {
    auto high = static_cast<std::uint8_t>(raw >> 8);
    auto low = static_cast<std::uint8_t>(raw);
    if (IsBraceByte(high))
        ++high;
    if (IsBraceByte(low))
        ++low;
    return static_cast<std::uint16_t>(high << 8 | low);
}

// A slow sine per monitor: centre 450..649, amplitude 100, period 5 to 11 minutes,
// so different monitors are told apart on a graph.
std::uint16_t TemperatureCurve(std::uint8_t index, double seconds) {
    const double pi = std::acos(-1.0);
    double centre = 450 + (index * 37) % 200;
    double period = 300 + (index % 7) * 60;
    double value = centre + 100 * std::sin(2 * pi * seconds / period + index);
    return static_cast<std::uint16_t>(std::lround(value));
}

// Off and on (0 and 10) in turn, one to three minutes each.
std::uint16_t SwitchCurve(std::uint8_t index, double seconds) {
    double halfPeriod = 60 + (index % 5) * 30;
    return static_cast<long>(seconds / halfPeriod + index) % 2 == 0 ? 0 : 10;
}

class TValueSource {
  public:
    explicit TValueSource(const TOptions& options)
        : FFixed(options.FixedValues), FSwitches(options.Switches), FStart(std::chrono::steady_clock::now()) {
    }

    TMonitorValue ValueOf(std::uint8_t index) const {
        if (auto fixed = FFixed.find(index); fixed != FFixed.end())
            return {index, fixed->second, false};
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        std::uint16_t raw =
            FSwitches.contains(index) ? SwitchCurve(index, seconds) : TemperatureCurve(index, seconds);
        return {index, NudgeAwayFromBraces(raw), true};
    }

  private:
    std::map<std::uint8_t, std::uint16_t> FFixed;
    std::set<std::uint8_t> FSwitches;
    std::chrono::steady_clock::time_point FStart;
};

// ---------------------------------------------------------------------------
// Operating-system resources

TFileDescriptor CheckedFd(int fd, const std::string& what) {
    if (fd < 0)
        RaiseLastOSError(what);
    return TFileDescriptor(fd);
}

// Raw 8-bit line without modem control, so nothing is translated or echoed and
// a missing carrier does not hang up the line.
void MakeRaw(int fd, const std::string& path) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        RaiseLastOSError("tcgetattr " + path);
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        RaiseLastOSError("tcsetattr " + path);
}

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        RaiseLastOSError("fcntl O_NONBLOCK");
}

struct TSerialEnd {
    TFileDescriptor Line;     // what this program reads and writes
    TFileDescriptor HeldOpen; // the pty's serial end, kept open so clients may come and go
    std::string Path;         // the path a client opens
};

TSerialEnd OpenPseudoTerminal() {
    TSerialEnd end;
    end.Line = CheckedFd(::posix_openpt(O_RDWR | O_NOCTTY), "posix_openpt");
    if (::grantpt(end.Line.Get()) != 0 || ::unlockpt(end.Line.Get()) != 0)
        RaiseLastOSError("grantpt/unlockpt");
    char path[256];
    if (int error = ::ptsname_r(end.Line.Get(), path, sizeof path); error != 0)
        throw EOSError("ptsname_r", error);
    end.Path = path;
    end.HeldOpen = CheckedFd(::open(path, O_RDWR | O_NOCTTY), "open " + end.Path);
    MakeRaw(end.HeldOpen.Get(), end.Path);
    SetNonBlocking(end.Line.Get());
    return end;
}

TSerialEnd OpenDevice(const std::string& path) {
    TSerialEnd end;
    end.Path = path;
    end.Line = CheckedFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), "open " + path);
    if (::isatty(end.Line.Get()))
        MakeRaw(end.Line.Get(), path);
    return end;
}

// A symbolic link to the serial end for the lifetime of the program. An
// existing link is replaced (atomically, by rename); any other file is refused.
// At exit (and on a hang-up) the link is removed only while it still points to
// our serial end, so a link that someone has since taken over stays.
class TSerialLink {
  public:
    TSerialLink(std::string path, std::string target) : FPath(std::move(path)) {
        struct stat existing {};
        if (::lstat(FPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
            throw EOSError("--link " + FPath + " exists and is not a symbolic link", EEXIST);
        PointTo(std::move(target));
    }
    TSerialLink(const TSerialLink&) = delete;
    TSerialLink& operator=(const TSerialLink&) = delete;
    ~TSerialLink() { Remove(); }

    const std::string& Path() const { return FPath; }

    void Remove() {
        if (PointsToTarget())
            ::unlink(FPath.c_str());
    }

    void PointTo(std::string target) {
        FTarget = std::move(target);
        std::string temporary = FPath + ".tmp" + std::to_string(::getpid());
        if (::symlink(FTarget.c_str(), temporary.c_str()) != 0)
            RaiseLastOSError("symlink " + temporary);
        if (::rename(temporary.c_str(), FPath.c_str()) != 0) {
            int error = errno;
            ::unlink(temporary.c_str());
            throw EOSError("rename " + temporary + " to " + FPath, error);
        }
    }

  private:
    bool PointsToTarget() const {
        char target[4096];
        ssize_t length = ::readlink(FPath.c_str(), target, sizeof target);
        return length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == FTarget;
    }

    std::string FPath;
    std::string FTarget;
};

// The termination signals (and SIGUSR1, the hang-up) arrive through a descriptor, never in a handler.
// Blocked before any thread or descriptor exists.
TFileDescriptor OpenTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        RaiseLastOSError("sigprocmask");
    return CheckedFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK), "signalfd");
}

class TIntervalTimer {
  public:
    explicit TIntervalTimer(double seconds)
        : FFd(CheckedFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create")),
          FInterval(ToTimespec(seconds)) {}

    void Start() { Arm(FInterval, FInterval); }
    void StartOnce(double seconds) { Arm(ToTimespec(seconds), timespec{}); }
    void Stop() { Arm(timespec{}, timespec{}); }
    int Fd() const { return FFd.Get(); }

    // Clears the expiry count; false when the timer has not run out after all.
    bool Consume() {
        std::uint64_t expirations = 0;
        return ::read(FFd.Get(), &expirations, sizeof expirations) == sizeof expirations;
    }

  private:
    static timespec ToTimespec(double seconds) {
        timespec time{};
        time.tv_sec = static_cast<time_t>(seconds);
        time.tv_nsec = static_cast<long>((seconds - static_cast<double>(time.tv_sec)) * 1e9);
        return time;
    }

    void Arm(timespec first, timespec period) {
        const itimerspec timer{period, first};
        if (::timerfd_settime(FFd.Get(), 0, &timer, nullptr) != 0)
            RaiseLastOSError("timerfd_settime");
    }

    TFileDescriptor FFd;
    timespec FInterval;
};

// ---------------------------------------------------------------------------
// The emulator

class TControllerEmulator {
  public:
    TControllerEmulator(const TOptions& options, TSerialEnd& serial, std::optional<TSerialLink>& link)
        : FOptions(options), FSerial(serial), FLink(link), FValues(options), FTimer(options.IntervalSeconds),
          FDropTimer(1.0),
          FSplitter([this](const TBytes& frame) { HandleFrame(frame); },
                    [](const TBytes& garbage) { LogLine("rx garbage " + HexBytes(garbage)); }) {}

    // Runs until a termination signal; a failure of the line raises an error.
    void Run(int signalFd) {
        if (FOptions.DropAfterSeconds)
            FDropTimer.StartOnce(*FOptions.DropAfterSeconds);
        for (;;) {
            pollfd fds[4] = {
                {FSerial.Line.Get(), static_cast<short>(POLLIN | (FPending.empty() ? 0 : POLLOUT)), 0},
                {signalFd, POLLIN, 0},
                {FTimer.Fd(), POLLIN, 0},
                {FDropTimer.Fd(), POLLIN, 0}};
            if (::poll(fds, 4, -1) < 0) {
                if (errno == EINTR)
                    continue;
                RaiseLastOSError("poll");
            }
            // The line first: a signal or timer below may drop it.
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
                ReadLine(fds[0].revents);
            if (fds[0].revents & POLLOUT)
                WritePending();
            if ((fds[1].revents & POLLIN) && !HandleSignal(signalFd))
                return;
            if ((fds[2].revents & POLLIN) && FTimer.Consume())
                SendDataFrame();
            if ((fds[3].revents & POLLIN) && FDropTimer.Consume())
                ToggleLine();
        }
    }

  private:
    // False for a termination signal; SIGUSR1 hangs up the line.
    bool HandleSignal(int signalFd) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != sizeof info)
            return true;
        if (info.ssi_signo == SIGUSR1) {
            if (FSerial.Line.Get() >= 0 && FOptions.Device.empty())
                ToggleLine();
            return true;
        }
        LogLine(std::string("stopping on signal ") + ::strsignal(static_cast<int>(info.ssi_signo)));
        return false;
    }

    // A hang-up as a pulled cable looks to the far end: both ends of the pty
    // are closed, the link goes, and what was subscribed is forgotten. The
    // line comes back as a new pty behind the same link.
    void ToggleLine() {
        if (FSerial.Line.Get() >= 0) {
            DropLine();
            FDropTimer.StartOnce(FOptions.DropForSeconds);
        } else {
            RestoreLine();
        }
    }

    void DropLine() {
        FSerial.Line = TFileDescriptor();
        FSerial.HeldOpen = TFileDescriptor();
        if (FLink)
            FLink->Remove();
        FPending.clear();
        FSubscribed.clear();
        FTimer.Stop();
        FSplitter = TFrameSplitter([this](const TBytes& frame) { HandleFrame(frame); },
                                   [](const TBytes& garbage) { LogLine("rx garbage " + HexBytes(garbage)); });
        LogLine("line dropped");
    }

    void RestoreLine() {
        FSerial = OpenPseudoTerminal();
        if (FLink)
            FLink->PointTo(FSerial.Path);
        LogLine("line back: " + FSerial.Path);
    }

    // A line without a reader on its other side (the pty's serial end is held
    // open, so only a device can get there) ends the program.
    void ReadLine(short revents) {
        std::uint8_t buffer[512];
        ssize_t count = ::read(FSerial.Line.Get(), buffer, sizeof buffer);
        if (count > 0) {
            FSplitter.Feed(buffer, static_cast<std::size_t>(count));
            return;
        }
        bool retry = count < 0 && (errno == EAGAIN || errno == EINTR);
        if (retry && !(revents & (POLLHUP | POLLERR)))
            return;
        if (count < 0 && !retry && errno != EIO)
            RaiseLastOSError("read " + FSerial.Path);
        throw EOSError("serial line " + FSerial.Path + " hung up", EIO);
    }

    void HandleFrame(const TBytes& frame) {
        std::string code = FrameCode(frame);
        bool known = code == "MC" || code == "ME";
        LogLine("rx " + (known ? code : std::string("garbage")) + " " + HexBytes(frame));
        if (code == "MC")
            HandleSubscribe(ParseSubscribeFrame(frame));
        else if (code == "ME")
            HandleUnsubscribe(frame);
    }

    void HandleSubscribe(const TSubscribeRequest& request) {
        if (!request.Fault.empty()) {
            LogWarning("subscribe frame ignored: " + request.Fault);
            return;
        }
        FSubscribed = request.Indices;
        FCutWarned = false;
        LogSubscription();
        if (FSubscribed.empty()) {
            FTimer.Stop();
            return;
        }
        SendDataFrame();
        FTimer.Start();
    }

    void LogSubscription() const {
        std::string text = "subscribed:";
        for (std::uint8_t index : FSubscribed)
            text += " " + std::to_string(index);
        LogLine(FSubscribed.empty() ? "subscribed: none" : text);
        if (FSubscribed.size() * cDataEntrySize > cMaxDataLength)
            LogWarning("more than 50 monitors: the length byte of the data frame cannot count them all");
    }

    void HandleUnsubscribe(const TBytes& frame) {
        if (!IsUnsubscribeFrame(frame)) {
            LogWarning("unsubscribe frame ignored: it is not 7B 4D 45 00 00 7D");
            return;
        }
        FSubscribed.clear();
        FTimer.Stop();
        LogLine("unsubscribed");
    }

    void SendDataFrame() {
        if (FSubscribed.empty())
            return;
        std::vector<TMonitorValue> values;
        for (std::uint8_t index : FSubscribed)
            values.push_back(FValues.ValueOf(index));
        KeepChecksumAwayFromBraces(values);
        TBytes frame = BuildDataFrame(values);
        WarnOnceIfCut(frame);
        QueueOutput(frame);
    }

    void WarnOnceIfCut(const TBytes& frame) {
        if (FCutWarned || !FrameWillBeCut(frame))
            return;
        FCutWarned = true;
        LogWarning("a data frame contains the byte 7D \"}\" (subscribed index, length, checksum or fixed "
                   "value); the receiver loses the rest of it");
    }

    // Nobody may be reading the serial end: what the line cannot take is
    // dropped frame by frame instead of blocking the emulator.
    void QueueOutput(const TBytes& frame) {
        if (FPending.size() + frame.size() > cMaxPendingOutput) {
            LogWarning("nobody reads the serial line; data frame dropped");
            return;
        }
        if (!FOptions.Quiet)
            LogLine("tx MD " + HexBytes(frame));
        FPending.insert(FPending.end(), frame.begin(), frame.end());
        WritePending();
    }

    void WritePending() {
        ssize_t written = ::write(FSerial.Line.Get(), FPending.data(), FPending.size());
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            RaiseLastOSError("write " + FSerial.Path);
        if (written > 0)
            FPending.erase(FPending.begin(), FPending.begin() + written);
    }

    const TOptions& FOptions;
    TSerialEnd& FSerial;
    std::optional<TSerialLink>& FLink;
    TValueSource FValues;
    TIntervalTimer FTimer;
    TIntervalTimer FDropTimer; // one-shot: the next hang-up or return of the line
    TFrameSplitter FSplitter;
    std::vector<std::uint8_t> FSubscribed;
    TBytes FPending;
    bool FCutWarned = false;
};

int RunController(const TOptions& options) {
    TFileDescriptor signals = OpenTerminationSignals();
    ::signal(SIGPIPE, SIG_IGN); // a closed log reader must not kill us before the link is removed
    WarnAboutBraceValues(options);
    TSerialEnd serial = options.Device.empty() ? OpenPseudoTerminal() : OpenDevice(options.Device);
    std::optional<TSerialLink> link;
    if (!options.Link.empty())
        link.emplace(options.Link, serial.Path);
    std::cout << "serial: " << serial.Path << std::endl;
    if (link)
        LogLine("link: " + options.Link + " -> " + serial.Path);
    TControllerEmulator(options, serial, link).Run(signals.Get());
    return cExitOk;
}

} // namespace
} // namespace vyr

int main(int argc, char** argv) {
    vyr::TOptions options;
    try {
        options = vyr::ParseArguments(argc, argv);
    } catch (const vyr::EConvertError& error) {
        std::cerr << "vyrmon-controller: " << error.what() << "\nTry --help.\n";
        return vyr::cExitUsage;
    }
    if (options.Help) {
        std::cout << vyr::cUsage;
        return vyr::cExitOk;
    }
    try {
        return vyr::RunController(options);
    } catch (const std::exception& error) {
        std::cerr << "vyrmon-controller: " << error.what() << "\n";
        return vyr::cExitFailure;
    }
}
