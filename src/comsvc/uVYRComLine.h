#pragma once
// The com service's serial line to the boiler controller, kept alive: opened
// and subscribed, reopened when it is lost or could not be opened, and
// subscribed again when the controller has gone silent (it may have restarted
// and forgotten the subscription).
//
// States: open (subscribed), or waiting for the device (a retry is due every
// RetryInterval). Every change of state, and every new kind of failure while
// waiting, is one line in the log with the device first; a retry that fails
// the same way again is not logged, only shown in the service status.
//
// Threads: everything runs on the worker's thread except the two handlers
// given to the constructor and the loss report, which run on the serial
// event thread. A loss is kept in a mailbox until the worker's next
// Service() call; `wake` tells the worker to make that call.
#include "platform/serial/SerialPort.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

struct TComLineTiming {
    // Between two attempts to open a device that is missing or was lost.
    std::chrono::milliseconds RetryInterval{3000};
    // Without any frame for this long, the subscription is sent again.
    std::chrono::milliseconds SilenceLimit{60000};
    // The longest the unsubscribe frame may take at stop.
    std::chrono::milliseconds UnsubscribeWait{1000};
    // The longest the subscribe frame may take.
    std::chrono::milliseconds SubscribeWait{1000};
};

// The hint naming the group that may open `device` ("; the group dialout
// grants access to it"), or "" when that cannot be told.
std::string AccessGroupHint(const std::string& device);

enum class TDeviceKind { dkUnknown, dkCharacter, dkOther };

// What can explain a refused open of a device: its inode and whether this
// process holds the inode's group.
struct TDeviceAccess {
    // dkUnknown: the path could not be examined (missing, dangling link).
    TDeviceKind Kind = TDeviceKind::dkUnknown;
    // Name of the owning group; "" when the group has no name.
    std::string Group;
    // Permission bits of the inode (0660).
    unsigned Mode = 0;
    // The group is this process's effective or a supplementary group: what
    // the kernel checks, not what /etc/group says of the user.
    bool InGroup = false;
};

// The device as this process sees it.
TDeviceAccess DeviceAccessOf(const std::string& device);

// What an open refused with errno `code` tells the operator, appended to
// strerror(code) ("; ..."); "" when there is nothing true to add. A device
// policy (the unit's DevicePolicy=closed) refuses with EPERM, file
// permissions with EACCES: the two call for different remedies, and a group
// hint is given only where joining the group would let the service in.
std::string OpenRefusalHint(int code, const TDeviceAccess& access);

class TVYRComLine {
  public:
    using Clock = std::chrono::steady_clock;

    // onBytes runs on the serial event thread with every batch received;
    // wake runs there when the line is lost.
    TVYRComLine(TSerialSettings Settings, std::string SubscribeFrame, std::string UnsubscribeFrame,
                TComLineTiming Timing, TSerialPort::TReceiveHandler OnBytes, std::function<void()> Wake);
    ~TVYRComLine();
    TVYRComLine(const TVYRComLine&) = delete;
    TVYRComLine& operator=(const TVYRComLine&) = delete;

    // The device path as opened ("/dev/ttyUSB0").
    const std::string& Device() const { return FDevice; }
    bool IsOpen() const;

    // First attempt to open and subscribe. A device that cannot be opened is
    // logged and waited for; only settings the port cannot take throw.
    void Start(Clock::time_point Now);
    // Acts on what is due at `Now`: a reported loss, a retry, a silence.
    void Service(Clock::time_point Now);
    // A frame has arrived: the controller knows the subscription.
    void FrameReceived(Clock::time_point Now);
    // When Service() must run next even if nothing happens.
    Clock::time_point NextDeadline() const;
    // Unsubscribes (within UnsubscribeWait) when open, and closes the port.
    void Stop();

  private:
    void TryOpen(Clock::time_point Now);
    // False when the write found the line lost (then closed and waiting).
    bool Subscribe(Clock::time_point Now);
    void Lose(const std::string& Cause, Clock::time_point Now);
    void Wait(const std::string& Cause, const std::string& Kind, Clock::time_point Now);
    void ReportLineLost(unsigned Generation, const std::string& Cause);
    std::optional<std::string> TakeLoss();

    std::string FDevice;
    std::string FSubscribeFrame;
    std::string FUnsubscribeFrame;
    TComLineTiming FTiming;
    std::function<void()> FWake;
    TSerialPort FPort;
    // Counts opens; a loss reported by the event thread of an earlier open
    // (already closed) is ignored.
    unsigned FGeneration = 0;
    bool FEverOpen = false;
    // Kind of the failure last logged while waiting ("" when none is).
    std::string FWaitingKind;
    Clock::time_point FRetryDue{};
    Clock::time_point FSilenceDue{};
    bool FSilenceReported = false;

    std::mutex FLossLock;
    unsigned FLossGeneration = 0;
    std::optional<std::string> FLoss;
};

} // namespace vyr
