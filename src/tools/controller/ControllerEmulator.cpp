#include "tools/controller/ControllerEmulator.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "tools/controller/EventLog.h"
#include "tools/controller/FrameSplitter.h"
#include "tools/controller/Frames.h"
#include "tools/controller/IntervalTimer.h"
#include "tools/controller/MessageSource.h"
#include "tools/controller/SerialEnd.h"
#include "tools/controller/SerialLink.h"
#include "tools/controller/TerminationSignals.h"
#include "tools/controller/ValueSource.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace vyr::controller {

namespace {

constexpr std::size_t cMaxPendingOutput = 4096;

void WarnAboutBraceValues(const TOptions& options) {
    for (auto [index, raw] : options.FixedValues)
        if (HasBraceByte(raw))
            LogWarning("--value " + std::to_string(index) + "=" + std::to_string(raw) +
                       " contains the byte 7B or 7D; a receiver that cuts frames at \"}\" loses "
                       "the rest of the frame");
}

void LogGarbage(const TBytes& garbage) {
    LogLine("rx garbage " + HexBytes(garbage));
}

class TControllerEmulator {
  public:
    TControllerEmulator(const TOptions& options, TSerialEnd& serial, std::optional<TSerialLink>& link,
                        std::unique_ptr<TValueSource> values)
        : FOptions(options), FSerial(serial), FLink(link), FValues(std::move(values)),
          FTimer(options.IntervalSeconds), FDropTimer(1.0), FMessages(options.MessageEverySeconds),
          FMessageTimer(1.0), FSplitter([this](const TBytes& frame) { HandleFrame(frame); }, LogGarbage) {}

    // Runs until a termination signal; a failure of the line raises an error.
    void Run(int signalFd) {
        if (FOptions.DropAfterSeconds)
            FDropTimer.StartOnce(*FOptions.DropAfterSeconds);
        if (FOptions.MessageEverySeconds > 0)
            FMessageTimer.StartOnce(FMessages.SecondsToNext());
        for (;;) {
            pollfd fds[5] = {
                {FSerial.Line.Get(), static_cast<short>(POLLIN | (FPending.empty() ? 0 : POLLOUT)), 0},
                {signalFd, POLLIN, 0},
                {FTimer.Fd(), POLLIN, 0},
                {FDropTimer.Fd(), POLLIN, 0},
                {FMessageTimer.Fd(), POLLIN, 0}};
            if (::poll(fds, 5, -1) < 0) {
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
            if ((fds[4].revents & POLLIN) && FMessageTimer.Consume())
                SendMessage();
        }
    }

  private:
    // False for a termination signal; SIGUSR1 hangs up the line, SIGUSR2
    // sends the next message.
    bool HandleSignal(int signalFd) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != sizeof info)
            return true;
        if (info.ssi_signo == SIGUSR1) {
            if (FSerial.Line.Get() >= 0 && FOptions.Device.empty())
                ToggleLine();
            return true;
        }
        if (info.ssi_signo == SIGUSR2) {
            SendMessage();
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
        FSplitter.Clear();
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
        for (std::uint8_t index : FSubscribed) {
            text += ' ';
            text += std::to_string(index);
        }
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
        FValues->AdvanceTo(std::chrono::system_clock::now());
        TBytes frame = BuildDataFrame(FValues->FrameValues(FSubscribed));
        WarnOnceIfCut(frame);
        if (!HasRoomFor(frame, "data frame"))
            return;
        if (!FOptions.Quiet)
            LogLine("tx MD " + HexBytes(frame));
        QueueOutput(frame);
    }

    // The next message goes out now, and the one after it is timed from
    // here. A message while the line is down is lost, as it would be on a
    // pulled cable. Messages are few, so each is logged, also with --quiet,
    // with its text as UTF-8.
    void SendMessage() {
        const std::string text = FMessages.Next();
        if (FOptions.MessageEverySeconds > 0)
            FMessageTimer.StartOnce(FMessages.SecondsToNext());
        const TBytes frame = BuildMessageFrame(text);
        if (FSerial.Line.Get() < 0 || !HasRoomFor(frame, "message"))
            return;
        LogLine("tx IM " + Cp1252ToUtf8(text));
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
    bool HasRoomFor(const TBytes& frame, const std::string& what) const {
        if (FPending.size() + frame.size() <= cMaxPendingOutput)
            return true;
        LogWarning("nobody reads the serial line; " + what + " dropped");
        return false;
    }

    void QueueOutput(const TBytes& frame) {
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
    std::unique_ptr<TValueSource> FValues;
    TIntervalTimer FTimer;
    TIntervalTimer FDropTimer; // one-shot: the next hang-up or return of the line
    TMessageSource FMessages;
    TIntervalTimer FMessageTimer; // one-shot: the next message
    TFrameSplitter FSplitter;
    std::vector<std::uint8_t> FSubscribed;
    TBytes FPending;
    bool FCutWarned = false;
};

} // namespace

void RunController(const TOptions& options) {
    TFileDescriptor signals = OpenTerminationSignals();
    ::signal(SIGPIPE, SIG_IGN); // a closed log reader must not kill us before the link is removed
    WarnAboutBraceValues(options);
    // The boiler model starts a month back and catches up second by second:
    // done before the line opens, the first frame is answered at once (a
    // client's first request would otherwise wait for the month).
    const auto now = std::chrono::system_clock::now();
    std::unique_ptr<TValueSource> values = MakeValueSource(options, now);
    values->AdvanceTo(now);
    TSerialEnd serial = options.Device.empty() ? OpenPseudoTerminal() : OpenDevice(options.Device);
    std::optional<TSerialLink> link;
    if (!options.Link.empty())
        link.emplace(options.Link, serial.Path);
    std::cout << "serial: " << serial.Path << std::endl;
    if (link)
        LogLine("link: " + options.Link + " -> " + serial.Path);
    TControllerEmulator(options, serial, link, std::move(values)).Run(signals.Get());
}

} // namespace vyr::controller
