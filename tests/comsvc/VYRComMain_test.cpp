// The instance name switch and what it does to the service's names.
#include "comsvc/VYRComMain.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vyr
