/*
 * Keeps one serial line to the controller subscribed, and open again after a loss, without ever
 * blocking on a retry: the owner passes in the time, calls Start once and then Service whenever
 * NextDeadline passes or the wake callback fires. An open line is watched for silence and a closed
 * one for its next retry. The port's event thread touches only a locked mailbox holding the loss,
 * which Service empties on the caller's thread. The free functions turn a refused open into a hint
 * about group, mode or device policy for the log.
 */
#include "comsvc/uVYRComLine.h"

#include "platform/core/Log.h"
#include "platform/service/Notify.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace vyr {

namespace {

// "3 s", "250 ms": durations in log lines.
std::string DurationText(std::chrono::milliseconds duration) {
    // Only whole seconds are shortened: 3000 gives "3 s", while 1500 stays "1500 ms".
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// A device that is not there (unplugged, link removed). A lost line is
// expected to look like this until it is back, so retries that find it so
// add nothing to the log.
bool IsGone(int code) {
    return code == ENOENT || code == ENODEV || code == ENXIO;
}

constexpr const char* cGoneKind = "gone";

// All codes that mean an absent device share one kind, so a change from ENOENT to ENXIO between
// retries does not count as a new failure in Wait.
std::string FailureKind(int code) {
    return IsGone(code) ? cGoneKind : std::to_string(code);
}

std::string GroupGrantsHint(const std::string& group) {
    return "; the group " + group + " grants access to it";
}

// The kernel lets a member of the group in only with both bits set.
bool GroupMayReadWrite(unsigned mode) {
    return (mode & S_IRGRP) != 0 && (mode & S_IWGRP) != 0;
}

std::string OctalMode(unsigned mode) {
    // Masked to 07777, the mode has at most four octal digits, so the text always fits.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

bool ProcessHasGroup(gid_t gid) {
    // getgroups need not list the effective group, so that one is compared separately.
    if (::getegid() == gid)
        return true;
    // A size of 0 only asks for the number of supplementary groups; the second call fills the
    // list.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    return filled > 0 && std::find(groups.begin(), groups.begin() + filled, gid) != groups.begin() + filled;
}

// EACCES: the file's permission bits refuse. Joining the group helps only a
// process outside it, and only when the group may read and write.
std::string FilePermissionHint(const TDeviceAccess& access) {
    if (!GroupMayReadWrite(access.Mode))
        return "; its mode " + OctalMode(access.Mode) + " does not let its group " + access.Group +
               " read and write it";
    if (!access.InGroup)
        return GroupGrantsHint(access.Group);
    return "; this process is in its group " + access.Group +
           ", which may read and write it: an ACL or a security module refuses";
}

// EPERM on a character device: the device cgroup of the unit refuses,
// whatever the file's permissions say.
std::string DevicePolicyHint() {
    return "; the service's unit does not allow this device (DevicePolicy=closed): add a DeviceAllow= "
           "line for it with systemctl edit";
}

bool IsRefusal(int code) {
    return code == EACCES || code == EPERM;
}

} // namespace

// stat follows links, so a /dev/serial/by-id name yields the mode and group of the device itself.
// If stat fails, the result keeps its defaults; a group id without a name leaves Group empty, and
// the hints then say nothing.
TDeviceAccess DeviceAccessOf(const std::string& device) {
    TDeviceAccess access;
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0)
        return access;
    access.Kind = S_ISCHR(status.st_mode) ? TDeviceKind::dkCharacter : TDeviceKind::dkOther;
    access.Mode = status.st_mode & 07777u;
    const group* owner = ::getgrgid(status.st_gid);
    if (owner != nullptr && owner->gr_name != nullptr)
        access.Group = owner->gr_name;
    access.InGroup = ProcessHasGroup(status.st_gid);
    return access;
}

std::string AccessGroupHint(const std::string& device) {
    const TDeviceAccess access = DeviceAccessOf(device);
    if (access.Kind == TDeviceKind::dkUnknown || access.Group.empty())
        return "";
    return GroupGrantsHint(access.Group);
}

std::string OpenRefusalHint(int code, const TDeviceAccess& access) {
    // EPERM is decided before the group is looked at, because the device policy refuses regardless
    // of mode and membership.
    if (code == EPERM)
        return access.Kind == TDeviceKind::dkCharacter ? DevicePolicyHint() : "";
    if (code != EACCES || access.Kind == TDeviceKind::dkUnknown || access.Group.empty())
        return "";
    return FilePermissionHint(access);
}

TVYRComLine::TVYRComLine(TSerialSettings Settings, std::string SubscribeFrame, std::string UnsubscribeFrame,
                         TComLineTiming Timing, TSerialPort::TReceiveHandler OnBytes,
                         std::function<void()> Wake)
    : FDevice(SerialDevicePath(Settings.Port)), FSubscribeFrame(std::move(SubscribeFrame)),
      FUnsubscribeFrame(std::move(UnsubscribeFrame)), FTiming(Timing), FWake(std::move(Wake)) {
    FPort.SetSettings(Settings);
    FPort.SetOnReceive(std::move(OnBytes));
}

// The port joins its event thread before the mailbox goes.
TVYRComLine::~TVYRComLine() {
    FPort.Close();
}

// Both Service and NextDeadline choose between the silence and the retry deadline by this state.
bool TVYRComLine::IsOpen() const {
    return FPort.Connected();
}

void TVYRComLine::Start(Clock::time_point Now) {
    TryOpen(Now);
}

void TVYRComLine::Service(Clock::time_point Now) {
    // A reported loss is handled before the deadlines, so that no subscription is written to a
    // line already known to be lost.
    if (const auto loss = TakeLoss()) {
        Lose(*loss, Now);
        return;
    }
    if (!IsOpen()) {
        if (Now >= FRetryDue)
            TryOpen(Now);
        return;
    }
    if (Now < FSilenceDue)
        return;
    if (!FSilenceReported)
        LogWarning(FDevice,
                   "no frame for " + DurationText(FTiming.SilenceLimit) + "; subscription sent again");
    // Set before Subscribe, because a failing write ends in Lose, which clears the flag for the
    // next connection. While it stays set, the subscription is repeated after each silence limit
    // but the warning is not.
    FSilenceReported = true;
    Subscribe(Now);
}

void TVYRComLine::FrameReceived(Clock::time_point Now) {
    FSilenceDue = Now + FTiming.SilenceLimit;
    if (FSilenceReported)
        LogInfo(FDevice, "frames arrive again");
    FSilenceReported = false;
}

TVYRComLine::Clock::time_point TVYRComLine::NextDeadline() const {
    return IsOpen() ? FSilenceDue : FRetryDue;
}

// The line may be gone or blocked: the stop goes on regardless, after one
// line that says the controller was not told.
void TVYRComLine::Stop() {
    if (IsOpen() && !TakeLoss()) {
        try {
            if (FPort.Write(FUnsubscribeFrame, FTiming.UnsubscribeWait) < FUnsubscribeFrame.size())
                LogWarning(FDevice, "unsubscribe not taken by the line within " +
                                        DurationText(FTiming.UnsubscribeWait));
        } catch (const EVyrError& e) {
            LogWarning(FDevice, std::string("unsubscribe not sent: ") + e.what());
        }
    }
    FPort.Close();
}

// Only settings the port cannot take (code 0) throw: they cannot heal.
void TVYRComLine::TryOpen(Clock::time_point Now) {
    // The handler carries the number this connection will have, but FGeneration takes it only once
    // Open succeeds. A late report from an earlier connection therefore has a lower number and is
    // dropped by TakeLoss.
    const unsigned generation = FGeneration + 1;
    FPort.SetOnLineLost([this, generation](const std::string& cause) { ReportLineLost(generation, cause); });
    try {
        FPort.Open();
    } catch (const ESerialError& e) {
        if (e.Code() == 0)
            throw;
        const std::string hint =
            IsRefusal(e.Code()) ? OpenRefusalHint(e.Code(), DeviceAccessOf(FDevice)) : std::string();
        Wait(std::strerror(e.Code()) + hint, FailureKind(e.Code()), Now);
        return;
    } catch (const EOSError& e) {
        Wait(e.what(), FailureKind(e.Code()), Now);
        return;
    }
    FGeneration = generation;
    const bool waited = !FWaitingKind.empty();
    // Cleared before Subscribe: if that write fails, Lose sets the kind anew, and clearing it
    // afterwards would make the next retry log an absent device.
    FWaitingKind.clear();
    if (!Subscribe(Now))
        return;
    if (waited)
        LogInfo(FDevice, std::string(FEverOpen ? "open again" : "open") + ", subscription sent");
    FEverOpen = true;
    NotifyStatus("Subscribed on " + FDevice);
}

// Returns false only when the write threw, and Lose has then already closed the port and set the
// retry. A write cut short by the timeout counts as true: the silence deadline set here brings the
// next attempt.
bool TVYRComLine::Subscribe(Clock::time_point Now) {
    FSilenceDue = Now + FTiming.SilenceLimit;
    try {
        if (FPort.Write(FSubscribeFrame, FTiming.SubscribeWait) < FSubscribeFrame.size())
            LogWarning(FDevice,
                       "subscription not taken by the line within " + DurationText(FTiming.SubscribeWait));
        return true;
    } catch (const EVyrError& e) {
        Lose(e.what(), Now);
        return false;
    }
}

void TVYRComLine::Lose(const std::string& Cause, Clock::time_point Now) {
    FPort.Close();
    LogError(FDevice,
             "line lost: " + Cause + "; trying to reopen every " + DurationText(FTiming.RetryInterval));
    // Presets the kind that an unplugged device gives, so retries that find it absent stay quiet,
    // while another failure such as EACCES is still logged once.
    FWaitingKind = cGoneKind;
    FSilenceReported = false;
    FRetryDue = Now + FTiming.RetryInterval;
    NotifyStatus("Waiting for " + FDevice + ": " + Cause);
}

// The status and retry time are renewed on every failed attempt, but the log gets a line only when
// the kind changes: ENOENT, ENOENT, EACCES after a first start gives two lines.
void TVYRComLine::Wait(const std::string& Cause, const std::string& Kind, Clock::time_point Now) {
    FRetryDue = Now + FTiming.RetryInterval;
    NotifyStatus("Waiting for " + FDevice + ": " + Cause);
    if (Kind == FWaitingKind)
        return;
    FWaitingKind = Kind;
    LogError(FDevice,
             "cannot open: " + Cause + "; trying again every " + DurationText(FTiming.RetryInterval));
}

// Serial event thread.
void TVYRComLine::ReportLineLost(unsigned Generation, const std::string& Cause) {
    {
        std::lock_guard<std::mutex> lock(FLossLock);
        FLossGeneration = Generation;
        FLoss = Cause;
    }
    // Called after the lock is released, so a thread it wakes can enter TakeLoss at once.
    if (FWake)
        FWake();
}

std::optional<std::string> TVYRComLine::TakeLoss() {
    std::lock_guard<std::mutex> lock(FLossLock);
    if (!FLoss)
        return std::nullopt;
    // The mailbox is emptied even when the report turns out to be stale, so an old loss cannot
    // come up again. A report for a port closed meanwhile is dropped too, since Lose has already
    // dealt with it.
    std::optional<std::string> loss = std::exchange(FLoss, std::nullopt);
    if (FLossGeneration != FGeneration || !IsOpen())
        return std::nullopt;
    return loss;
}

} // namespace vyr
