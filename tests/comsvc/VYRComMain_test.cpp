// The instance name switch and what it does to the service's names.
#include "comsvc/VYRComMain.h"

#include "platform/process/Process.h"
#include "platform/service/UnitFile.h"
#include "shared/uSettings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ostream>

#include <string>
#include <vector>

namespace vyr {
namespace {

struct TNameCase {
    const char* Title;
    std::vector<std::string> Args;
    std::string Instance;
    std::string ServiceName;
    std::string DisplayName;
};

void PrintTo(const TNameCase& c, std::ostream* os) {
    *os << c.Title;
}

class ServiceNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(ServiceNameTest, NameSwitchExtendsBothNames) {
    const TNameCase& c = GetParam();
    TVYRMonCom service;
    service.SetArgs(c.Args);
    service.ServiceCreate();
    EXPECT_EQ(service.InstanceName(), c.Instance);
    EXPECT_EQ(service.Name(), c.ServiceName);
    EXPECT_EQ(service.DisplayName(), c.DisplayName);
    EXPECT_FALSE(service.Exefile().empty());
    EXPECT_EQ(service.Webserver(), nullptr);
}

const std::string cPlainName = "VYRMonCom";
const std::string cPlainDisplay = "VYR-Mon-Com";

INSTANTIATE_TEST_SUITE_P(
    Switches, ServiceNameTest,
    ::testing::Values(
        TNameCase{"NoSwitch", {}, "", cPlainName, cPlainDisplay},
        TNameCase{
            "TwoArguments", {"-name", "Kessel2"}, "Kessel2", "VYRMonCom_Kessel2", "VYR-Mon-Com(Kessel2)"},
        TNameCase{
            "SlashUpperCaseColon", {"/NAME:Kessel2"}, "Kessel2", "VYRMonCom_Kessel2", "VYR-Mon-Com(Kessel2)"},
        TNameCase{"ValueAppended", {"-nameKessel3"}, "Kessel3", "VYRMonCom_Kessel3", "VYR-Mon-Com(Kessel3)"},
        TNameCase{
            "AfterOtherSwitches", {"-silent", "/Name", "Ost"}, "Ost", "VYRMonCom_Ost", "VYR-Mon-Com(Ost)"},
        TNameCase{"FirstSwitchCounts", {"-name", "A", "-name", "B"}, "A", "VYRMonCom_A", "VYR-Mon-Com(A)"},
        TNameCase{"SwitchLast", {"-install", "-name"}, "", cPlainName, cPlainDisplay},
        TNameCase{"FollowedByASwitch", {"-name", "-silent"}, "", cPlainName, cPlainDisplay},
        TNameCase{"FollowedBySlashArgument", {"-name", "/x"}, "", cPlainName, cPlainDisplay},
        TNameCase{"EmptyAfterColon", {"-name:"}, "", cPlainName, cPlainDisplay}),
    [](const ::testing::TestParamInfo<TNameCase>& info) { return std::string(info.param.Title); });

// Without a worker, stop, pause and shutdown have nothing to do.
TEST(ServiceHostTest, StopWithoutWorkerTouchesNothing) {
    TVYRMonCom service;
    service.ServiceCreate();
    service.ServicePause();
    service.ServiceStop();
    service.ServiceShutdown();
    EXPECT_EQ(service.Webserver(), nullptr);
    EXPECT_TRUE(service.JoinStoppedWorker(std::chrono::milliseconds(0)));
}

// A PC's ports and adapters, and a Raspberry Pi's UART (ttyAMA); the links
// /dev/serial0 and /dev/serial/by-id/... lead to devices of these classes.
const std::vector<std::string> cSerialClasses = {"char-ttyS", "char-ttyUSB", "char-ttyACM", "char-ttyAMA"};

class ComUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TSettings settings;
        settings.SetComport("/dev/serial0");
        settings.SaveToFile(FFolder.FolderWithSlash() + "settings.dat");
        FService.SetArgs({"-name", "kessel", "-dir", FFolder.Path().string()});
    }

    test::TTempFolder FFolder{"vyrmon-comunit"};
    TVYRMonCom FService;
};

// The instance's unit names its configured port besides the classes; the
// template serves every machine, so it has the classes only.
TEST_F(ComUnitTest, UnitsAllowTheSerialDeviceClasses) {
    const std::string instance = BuildUnitFile(FService, "/usr/bin/VYRMonComSvc");
    const std::string shared = BuildTemplateUnitFile(FService, "/usr/bin/VYRMonComSvc");
    for (const std::string* unit : {&instance, &shared}) {
        EXPECT_NE(unit->find("DevicePolicy=closed\n"), std::string::npos) << *unit;
        for (const std::string& deviceClass : cSerialClasses)
            EXPECT_NE(unit->find("DeviceAllow=" + deviceClass + " rw\n"), std::string::npos)
                << deviceClass << "\n"
                << *unit;
    }
    EXPECT_NE(instance.find("DeviceAllow=/dev/serial0 rw\n"), std::string::npos) << instance;
    EXPECT_EQ(shared.find("/dev/serial0"), std::string::npos) << shared;
}

// A class this kernel does not list in /proc/devices (ttyAMA off a Pi) is
// left out by systemd at start; it must not make the unit invalid.
TEST_F(ComUnitTest, SystemdAcceptsBothUnits) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    const auto instancePath =
        FFolder.WriteFile("VYRMonCom_kessel.service", BuildUnitFile(FService, "/bin/true"));
    const auto templatePath =
        FFolder.WriteFile("vyrmon-com@kessel.service", BuildTemplateUnitFile(FService, "/bin/true"));
    for (const auto& path : {instancePath, templatePath}) {
        std::string out, err;
        const TRunResult run =
            RunAndCapture({"/usr/bin/systemd-analyze", "verify", "--man=no", path.string()},
                          FFolder.Path().string(), std::chrono::seconds(30), out, err);
        EXPECT_TRUE(run.Started);
        EXPECT_EQ(run.ExitStatus, 0) << path << ": " << out << err;
    }
}

} // namespace
} // namespace vyr
