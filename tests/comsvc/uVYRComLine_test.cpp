// The com line kept alive: a device missing at start is waited for, a lost
// line is reopened and subscribed again, a silent controller gets the
// subscription again, and each change of state is one line in the log. The
// line's clock is passed in, so retries and silences need no waiting.
#include "comsvc/uVYRComLine.h"

#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HexBytes;
using test::TPseudoTerminal;

const std::string cSubscribe("\x7B\x4D\x43\x04\x12\x0A\x08\x00\x08\x7D", 10);
const std::string cUnsubscribe("\x7B\x4D\x45\x00\x00\x7D", 6);

std::size_t CountLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The device is reached through a symbolic link (as /dev/serial/by-id/...
// is), so a test can take it away and bring it back at the same path.
class ComLineTest : public ::testing::Test {
  protected:
    void PointLinkTo(const TPseudoTerminal& line) {
        std::filesystem::remove(FLink);
        std::filesystem::create_symlink(line.SlavePath(), FLink);
    }

    std::unique_ptr<TVYRComLine> MakeLine(TComLineTiming timing = {}) {
        TSerialSettings settings;
        settings.Port = FLink.string();
        return std::make_unique<TVYRComLine>(
            settings, cSubscribe, cUnsubscribe, timing, [](std::string_view) {},
            [this] {
                std::lock_guard<std::mutex> lock(FWakeLock);
                FWoken = true;
                FWakeChanged.notify_all();
            });
    }

    bool WaitForWake(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(FWakeLock);
        return FWakeChanged.wait_for(lock, timeout, [this] { return FWoken; });
    }

    test::TTempFolder FFolder{"vyrmon-comline"};
    std::filesystem::path FLink = FFolder.File("boiler");
    std::mutex FWakeLock;
    std::condition_variable FWakeChanged;
    bool FWoken = false;
};

TEST_F(ComLineTest, DeviceMissingAtStartIsWaitedForAndPickedUp) {
    auto line = MakeLine();
    const auto t0 = Clock::now();
    testing::internal::CaptureStderr();
    line->Start(t0);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(line->NextDeadline(), t0 + 3s);
    line->Service(t0 + 1s); // not due
    line->Service(t0 + 3s); // due, fails the same way
    line->Service(t0 + 6s);
    const std::string waiting = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(waiting), 1u) << waiting;
    EXPECT_TRUE(Contains(waiting,
                         FLink.string() + ": cannot open: No such file or directory; trying again every 3 s"))
        << waiting;

    TPseudoTerminal device;
    PointLinkTo(device);
    testing::internal::CaptureStderr();
    line->Service(t0 + 8s); // not due yet: the last attempt was at 6 s
    EXPECT_FALSE(line->IsOpen());
    line->Service(t0 + 9s);
    const std::string opened = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line->IsOpen());
    EXPECT_TRUE(device.WaitForBytes(cSubscribe, 2s)) << HexBytes(device.Received());
    EXPECT_EQ(opened, FLink.string() + ": open, subscription sent\n");

    line->Stop();
    EXPECT_TRUE(device.WaitForBytes(cSubscribe + cUnsubscribe, 2s)) << HexBytes(device.Received());
}

// The far end goes (a pulled cable: hang-up, then the device is missing) and
// comes back as another device at the same path.
TEST_F(ComLineTest, LostLineIsReopenedAndSubscribedAgain) {
    auto first = std::make_unique<TPseudoTerminal>();
    PointLinkTo(*first);
    auto line = MakeLine();
    testing::internal::CaptureStderr();
    line->Start(Clock::now());
    ASSERT_TRUE(line->IsOpen());
    EXPECT_TRUE(first->WaitForBytes(cSubscribe, 2s));

    first.reset();
    std::filesystem::remove(FLink);
    ASSERT_TRUE(WaitForWake(1s)) << "the hang-up was not reported within a second";
    const auto lost = Clock::now();
    line->Service(lost);
    EXPECT_FALSE(line->IsOpen());
    line->Service(lost + 3s); // still missing: nothing new to say
    line->Service(lost + 6s);
    const std::string gone = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(gone), 1u) << gone;
    EXPECT_TRUE(Contains(gone, FLink.string() + ": line lost: ")) << gone;
    EXPECT_TRUE(Contains(gone, "; trying to reopen every 3 s")) << gone;

    TPseudoTerminal second;
    PointLinkTo(second);
    testing::internal::CaptureStderr();
    line->Service(lost + 9s);
    const std::string back = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line->IsOpen());
    EXPECT_TRUE(second.WaitForBytes(cSubscribe, 2s)) << HexBytes(second.Received());
    EXPECT_EQ(back, FLink.string() + ": open again, subscription sent\n");
}

// A controller that restarted has forgotten the subscription and sends
// nothing: after the silence limit it is subscribed again, said once until
// frames come back.
TEST_F(ComLineTest, SilenceSendsTheSubscriptionAgain) {
    TPseudoTerminal device;
    PointLinkTo(device);
    TComLineTiming timing;
    timing.SilenceLimit = 500ms;
    auto line = MakeLine(timing);
    const auto t0 = Clock::now();
    testing::internal::CaptureStderr();
    line->Start(t0);
    EXPECT_EQ(line->NextDeadline(), t0 + 500ms);
    line->FrameReceived(t0 + 400ms);
    line->Service(t0 + 800ms); // a frame came 400 ms ago
    EXPECT_TRUE(device.WaitForBytes(cSubscribe, 2s));
    EXPECT_EQ(device.Received(), cSubscribe);

    line->Service(t0 + 900ms);
    line->Service(t0 + 1400ms);
    EXPECT_TRUE(device.WaitForBytes(cSubscribe + cSubscribe + cSubscribe, 2s)) << HexBytes(device.Received());
    line->FrameReceived(t0 + 1500ms);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, FLink.string() + ": no frame for 500 ms; subscription sent again\n" + FLink.string() +
                       ": frames arrive again\n");
    EXPECT_EQ(line->NextDeadline(), t0 + 2000ms);
}

// Settings that no device could take cannot heal: they end the start.
TEST_F(ComLineTest, SettingsThePortCannotTakeAreNotWaitedFor) {
    TPseudoTerminal device;
    PointLinkTo(device);
    TSerialSettings settings;
    settings.Port = FLink.string();
    settings.StopBits = TSerialStopBits::ssOneAndHalf;
    TVYRComLine line(settings, cSubscribe, cUnsubscribe, {}, {}, {});
    EXPECT_THROW(line.Start(Clock::now()), ESerialError);
    EXPECT_EQ(device.Received(), "");
}

// A permission error names the group that may open the device.
TEST(AccessGroupHintTest, NamesTheDevicesGroup) {
    test::TTempFolder folder{"vyrmon-comline-group"};
    const std::string device = folder.WriteFile("ttyFake", "").string();
    const group* dialout = ::getgrnam("dialout");
    const gid_t gid = dialout ? dialout->gr_gid : ::getgid();
    if (::chown(device.c_str(), static_cast<uid_t>(-1), gid) != 0)
        GTEST_SKIP() << "cannot give the file to another group";
    const group* owner = ::getgrgid(gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(AccessGroupHint(device), std::string("; the group ") + owner->gr_name + " grants access to it");
    EXPECT_EQ(AccessGroupHint(folder.File("missing").string()), "");
}

struct TRefusalCase {
    const char* Title;
    int Code;
    TDeviceAccess Access;
    std::string Hint;
};

void PrintTo(const TRefusalCase& c, std::ostream* os) {
    *os << c.Title;
}

const std::string cPolicyHint =
    "; the service's unit does not allow this device (DevicePolicy=closed): add a "
    "DeviceAllow= line for it with systemctl edit";

class OpenRefusalHintTest : public ::testing::TestWithParam<TRefusalCase> {};

// A device policy refuses with EPERM, file permissions with EACCES; a group
// is named only where joining it would let the service in.
TEST_P(OpenRefusalHintTest, NamesTheRealCause) {
    EXPECT_EQ(OpenRefusalHint(GetParam().Code, GetParam().Access), GetParam().Hint);
}

constexpr auto dkCharacter = TDeviceKind::dkCharacter;
constexpr auto dkOther = TDeviceKind::dkOther;
constexpr auto dkUnknown = TDeviceKind::dkUnknown;

INSTANTIATE_TEST_SUITE_P(
    Table, OpenRefusalHintTest,
    ::testing::Values(
        TRefusalCase{"OutsideTheGroup",
                     EACCES,
                     {dkCharacter, "dialout", 0660, false},
                     "; the group dialout grants access to it"},
        TRefusalCase{"InTheGroupThatMayReadWrite",
                     EACCES,
                     {dkCharacter, "dialout", 0660, true},
                     "; this process is in its group dialout, which may read and write it: an ACL or a "
                     "security module refuses"},
        TRefusalCase{"ConsoleGroupMayOnlyWrite",
                     EACCES,
                     {dkCharacter, "tty", 0620, false},
                     "; its mode 0620 does not let its group tty read and write it"},
        TRefusalCase{"InTheGroupThatMayOnlyRead",
                     EACCES,
                     {dkCharacter, "dialout", 0640, true},
                     "; its mode 0640 does not let its group dialout read and write it"},
        TRefusalCase{"OrdinaryFileOutsideTheGroup",
                     EACCES,
                     {dkOther, "dialout", 0660, false},
                     "; the group dialout grants access to it"},
        TRefusalCase{"GroupWithoutName", EACCES, {dkCharacter, "", 0660, false}, ""},
        TRefusalCase{"PathNotExamined", EACCES, {dkUnknown, "", 0, false}, ""},
        TRefusalCase{"PolicyWhileInTheGroup", EPERM, {dkCharacter, "dialout", 0660, true}, cPolicyHint},
        TRefusalCase{"PolicyWhileOutsideTheGroup", EPERM, {dkCharacter, "dialout", 0660, false}, cPolicyHint},
        TRefusalCase{"NotPermittedOnAFile", EPERM, {dkOther, "dialout", 0660, false}, ""},
        TRefusalCase{"NotPermittedUnexamined", EPERM, {dkUnknown, "", 0, false}, ""},
        TRefusalCase{"Busy", EBUSY, {dkCharacter, "dialout", 0660, false}, ""}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return std::string(info.param.Title); });

// What the refusal is judged on comes from the inode and from this
// process's own groups.
TEST(DeviceAccessOfTest, ReadsKindModeAndGroup) {
    const TDeviceAccess null = DeviceAccessOf("/dev/null");
    EXPECT_EQ(null.Kind, TDeviceKind::dkCharacter);
    EXPECT_EQ(null.Mode, 0666u);

    test::TTempFolder folder{"vyrmon-comline-access"};
    const std::string file = folder.WriteFile("ttyFake", "").string();
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const TDeviceAccess own = DeviceAccessOf(file);
    EXPECT_EQ(own.Kind, TDeviceKind::dkOther);
    EXPECT_EQ(own.Mode, 0640u);
    EXPECT_TRUE(own.InGroup) << "a new file gets a group of its creator";
    const group* owner = ::getgrgid(::getegid());
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(own.Group, owner->gr_name);

    EXPECT_EQ(DeviceAccessOf(folder.File("missing").string()).Kind, TDeviceKind::dkUnknown);

    const group* other = ::getgrnam("nogroup");
    if (other == nullptr || other->gr_gid == ::getegid() ||
        ::chown(file.c_str(), static_cast<uid_t>(-1), other->gr_gid) != 0)
        GTEST_SKIP() << "cannot give the file to a group of which this process is not a member";
    const TDeviceAccess foreign = DeviceAccessOf(file);
    EXPECT_EQ(foreign.Group, "nogroup");
    EXPECT_FALSE(foreign.InGroup);
}

} // namespace
} // namespace vyr
