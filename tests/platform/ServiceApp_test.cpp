/*
 * Exercises a service host from its command line to its exit code: switch lookup, the systemd unit
 * text built from a service's arguments and needs, installing and removing that unit, and a run
 * driven by signals. Small services derived from TService override the hooks and record which ones
 * ran. The install tests pass a full argument list to RunServiceApplication and read the files it
 * leaves in a scratch folder, while the BuildUnitFile tests set the arguments directly and inspect
 * the returned string. The running tests share the process-wide TMainThread, so they call Reopen
 * after a run.
 */
#include "platform/core/MainThread.h"
#include "platform/service/ServiceApp.h"
#include "platform/process/Process.h"
#include "platform/service/UnitFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vyr {
namespace {

// One row of the switch table. Expected keeps two outcomes apart: nullopt means the switch is
// absent, an empty string means it is present without a value.
struct TSwitchCase {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<std::string> Expected;
};

class FindSwitchValueCases : public ::testing::TestWithParam<TSwitchCase> {};

TEST_P(FindSwitchValueCases, FollowsTheSwitchRules) {
    EXPECT_EQ(FindSwitchValue(GetParam().Args, "name"), GetParam().Expected);
}

// The name is matched as a prefix, so "-nameKessel2" yields "Kessel2". One colon after it is
// skipped, which turns "-name::x" into ":x". An argument starting with '-' or '/' is not taken as
// a separate value, and the search ends at the first match even if that gives an empty string.
INSTANTIATE_TEST_SUITE_P(Table, FindSwitchValueCases,
                         ::testing::Values(TSwitchCase{"NoSwitch", {"-install", "x"}, std::nullopt},
                                           TSwitchCase{"ColonForm", {"/NAME:Kessel2"}, "Kessel2"},
                                           TSwitchCase{"SeparateForm", {"-name", "Kessel2"}, "Kessel2"},
                                           TSwitchCase{"AppendedWithoutColon", {"-nameKessel2"}, "Kessel2"},
                                           TSwitchCase{"OnlyOneColonSkipped", {"-name::x"}, ":x"},
                                           TSwitchCase{"AnyCase", {"/NaMe", "k"}, "k"},
                                           TSwitchCase{"LastArgument", {"-install", "-name"}, ""},
                                           TSwitchCase{"FollowedBySwitch", {"-name", "-silent"}, ""},
                                           TSwitchCase{"FollowedBySlashSwitch", {"-name", "/install"}, ""},
                                           TSwitchCase{"FirstMatchCounts", {"-name:a", "-name", "b"}, "a"},
                                           TSwitchCase{
                                               "FirstMatchEvenWhenEmpty", {"-name", "-x", "/name:b"}, ""},
                                           TSwitchCase{"NeedsSwitchCharacter", {"name", "x"}, std::nullopt},
                                           TSwitchCase{"ColonOnlyIsEmpty", {"-name:"}, ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The third argument lists the characters that mark the next argument as a switch. With "-" alone,
// "/var/lib/vyrmon" counts as a value; under the default used in the table above, a leading slash
// makes the value empty.
TEST(FindSwitchValue, DirSwitchTakesAnAbsolutePath) {
    EXPECT_EQ(FindSwitchValue({"-dir", "/var/lib/vyrmon"}, "dir", "-"), "/var/lib/vyrmon");
    EXPECT_EQ(FindSwitchValue({"-dir", "-silent"}, "dir", "-"), "");
}

// The result ends in exactly one slash and has its ".." parts resolved, so "/srv/a/../b/" becomes
// "/srv/b/". A relative value is taken from the current directory, and without -dir the folder of
// the executable is used.
TEST(ServiceFolder, DirValueMadeAbsoluteWithTrailingSlash) {
    EXPECT_EQ(ServiceFolder({"-dir", "/var/lib/vyrmon"}), "/var/lib/vyrmon/");
    EXPECT_EQ(ServiceFolder({"/DIR:/srv/a/../b/"}), "/srv/b/");
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(ServiceFolder({"-dir", "rel"}), cwd + "/rel/");
    EXPECT_EQ(ServiceFolder({}), ExecutableFolder());
    EXPECT_EQ(ExecutableFolder().back(), '/');
    EXPECT_TRUE(std::filesystem::exists(ExecutablePath()));
}

// The whole word must match here, unlike in FindSwitchValue: "-installer" is not "install"
// followed by a value.
TEST(HasSwitch, ExactSwitchInAnyCaseWithEitherPrefix) {
    EXPECT_TRUE(HasSwitch({"/INSTALL"}, "install"));
    EXPECT_TRUE(HasSwitch({"-x", "-Silent"}, "silent"));
    EXPECT_FALSE(HasSwitch({"-installer"}, "install"));
    EXPECT_FALSE(HasSwitch({"install"}, "install"));
}

// A service whose create handler reads the instance name the way the hosts do.
class TDemoService : public TService {
  public:
    TDemoService() : TService("VYRMonCom", "VYR-Mon-Com") {}
    // Both names are extended in place, so this may run only once per object. "Kessel2" gives
    // "VYR-Mon-Com(Kessel2)" and "VYRMonCom_Kessel2"; a missing or empty -name leaves both as
    // constructed.
    void ServiceCreate() override {
        const std::string name = FindSwitchValue(Args(), "name").value_or("");
        if (!name.empty()) {
            SetDisplayName(DisplayName() + "(" + name + ")");
            SetName(Name() + "_" + name);
        }
    }
    void ServiceAfterInstall() override { ++AfterInstallCalls; }
    TUnitNeeds UnitNeeds() const override { return Needs; }
    // Makes -maxage a known switch that takes a value, so that an install can carry it over into
    // ExecStart.
    std::vector<std::string> ExtraValueSwitches() const override { return {"maxage"}; }
    int AfterInstallCalls = 0;
    // A serial line and a folder of its own to write, unless a test says otherwise.
    TUnitNeeds Needs{{"Log"}, {"/dev/ttyUSB0", "char-ttyUSB"}, "dialout", "128M", 64, true};
};

// A file that cannot be opened gives an empty string, which then fails the caller's searches for
// expected text.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Points VYRMON_UNIT_DIR at a scratch folder, so installs made by these tests write there. The
// process id in the folder name keeps test processes running at the same time apart.
class UnitDirFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() / ("vyr_units_" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDir);
        ::setenv("VYRMON_UNIT_DIR", FDir.c_str(), 1);
    }
    // The variable is cleared as well, so that a later test in this process does not inherit a
    // folder that is gone.
    void TearDown() override {
        ::unsetenv("VYRMON_UNIT_DIR");
        std::filesystem::remove_all(FDir);
    }
    // Takes the arguments by value because argv needs writable characters that live until the call
    // returns.
    int Run(std::vector<std::string> args, TDemoService& service) {
        args.insert(args.begin(), "VYRMonComSvc");
        std::vector<char*> argv;
        // The pointers are collected only after the program name is inserted. Inserting moves the
        // strings, and a short string can hold its characters inside the object, so earlier
        // pointers would dangle.
        for (auto& a : args)
            argv.push_back(a.data());
        return RunServiceApplication(service, static_cast<int>(argv.size()), argv.data());
    }
    std::filesystem::path FDir;
};

TEST_F(UnitDirFixture, InstallWithInstanceWritesUnitAndUninstallRemovesIt) {
    TDemoService service;
    // Mixes both switch prefixes and both ways of giving a value. It is an ASSERT because
    // everything below reads the unit this call writes.
    ASSERT_EQ(
        Run({"/install", "/silent", "/NAME:Kessel2", "-dir", "/srv/vyr mon", "-maxage", "600"}, service), 0);
    EXPECT_EQ(service.Name(), "VYRMonCom_Kessel2");
    EXPECT_EQ(service.AfterInstallCalls, 1);
    const auto unitPath = FDir / "VYRMonCom_Kessel2.service";
    ASSERT_TRUE(std::filesystem::exists(unitPath));
    const std::string unit = ReadFile(unitPath);
    EXPECT_NE(unit.find("Description=VYR-Mon-Com(Kessel2)\n"), std::string::npos) << unit;
    // The command is rebuilt rather than copied: -install and -silent are gone, "/NAME:Kessel2"
    // has become "-name Kessel2", and the folder has gained its trailing slash and, because of the
    // space, quotes.
    EXPECT_NE(
        unit.find("ExecStart=" + ExecutablePath() + " -name Kessel2 -dir \"/srv/vyr mon/\" -maxage 600\n"),
        std::string::npos)
        << unit;
    // "Log" from Needs is joined to the service folder. The leading '-' tells systemd to ignore
    // the path if it does not exist.
    EXPECT_NE(unit.find("ReadWritePaths=-\"/srv/vyr mon/Log\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("EnvironmentFile=-/etc/default/vyrmon\n"), std::string::npos) << unit;
    // The newline in each string pins the end of the value: "TasksMax=64\n" does not match 640,
    // and "CapabilityBoundingSet=\n" matches only an empty set. The memory and task limits, the
    // extra group and the two DeviceAllow lines come from Needs.
    for (const char* line :
         {"Type=notify\n", "Restart=on-failure\n", "WatchdogSec=60\n", "User=vyrmon\n", "Group=vyrmon\n",
          "UMask=0027\n", "MemoryMax=128M\n", "TasksMax=64\n", "SupplementaryGroups=dialout\n",
          "DevicePolicy=closed\n", "DeviceAllow=/dev/ttyUSB0 rw\n", "DeviceAllow=char-ttyUSB rw\n",
          "ProtectSystem=strict\n", "NoNewPrivileges=yes\n", "CapabilityBoundingSet=\n",
          "SystemCallFilter=@system-service\n", "MemoryDenyWriteExecute=yes\n",
          "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n", "[Install]\nWantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // PrivateDevices would give the service a /dev of its own without the physical devices, so it
    // must be left out when Needs lists some.
    EXPECT_EQ(unit.find("PrivateDevices"), std::string::npos) << "the service must reach the serial device";
    // The quote directly after the slash keeps this search from matching the permitted Log line.
    EXPECT_EQ(unit.find("ReadWritePaths=-\"/srv/vyr mon/\""), std::string::npos)
        << "its folder stays read-only";

    // A fresh object is needed for each run: the first one is already renamed, and running
    // ServiceCreate on it again would give "VYRMonCom_Kessel2_Kessel2".
    TDemoService again;
    EXPECT_EQ(Run({"-uninstall", "-silent", "-name", "Kessel2"}, again), 0);
    EXPECT_FALSE(std::filesystem::exists(unitPath));
    TDemoService third;
    EXPECT_NE(Run({"-uninstall", "-silent", "-name", "Kessel2"}, third), 0) << "nothing left to remove";
}

TEST_F(UnitDirFixture, InstallWithoutInstanceKeepsPlainNames) {
    TDemoService service;
    // -name as the last argument has an empty value and counts as no instance. ExecStart must then
    // end right after the program path, with neither -name nor -dir.
    ASSERT_EQ(Run({"-install", "-silent", "-name"}, service), 0);
    const std::string unit = ReadFile(FDir / "VYRMonCom.service");
    EXPECT_NE(unit.find("Description=VYR-Mon-Com\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=" + ExecutablePath() + "\n"), std::string::npos) << unit;
}

// ServiceCreate appends the value unchecked, so the service name contains path separators by the
// time the install sees it. The run must fail and leave the unit folder empty.
TEST_F(UnitDirFixture, InstanceNameCannotLeaveTheUnitFolder) {
    TDemoService service;
    EXPECT_NE(Run({"-install", "-silent", "-name:../../evil"}, service), 0);
    EXPECT_FALSE(std::filesystem::exists(FDir.parent_path() / "evil.service"));
    EXPECT_TRUE(std::filesystem::is_empty(FDir));
}

// systemd expands '%' as a specifier, so a literal one is doubled. A line break in the display
// name would end the directive and let the rest be read as a new line, so it is dropped:
// "Line\nBreak 100%" becomes "LineBreak 100%%".
TEST(BuildUnitFile, QuotesAndEscapesWhatSystemdWouldReadSpecially) {
    TDemoService service;
    service.SetArgs({"-name", "K%1"});
    service.SetDisplayName("Line\nBreak 100%");
    const std::string unit = BuildUnitFile(service, "/opt/my vyr/VYRMonComSvc");
    EXPECT_NE(unit.find("Description=LineBreak 100%%\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"/opt/my vyr/VYRMonComSvc\" -name K%%1"), std::string::npos) << unit;
}

// A service that names no needs gets no devices, no writes and no groups.
TEST(BuildUnitFile, NoNeedsGrantNothing) {
    TDemoService service;
    service.Needs = TUnitNeeds{};
    const std::string unit = BuildUnitFile(service, "/usr/local/bin/VYRMonDataSvc");
    // The counterpart of the install test: with no devices listed, the private /dev is switched
    // on.
    EXPECT_NE(unit.find("PrivateDevices=yes\n"), std::string::npos) << unit;
    // The directives are searched without '=' or a value, so that they are caught in whatever form
    // they appear.
    for (const char* absent :
         {"ReadWritePaths", "DeviceAllow", "SupplementaryGroups", "dialout", "MemoryDenyWriteExecute"})
        EXPECT_EQ(unit.find(absent), std::string::npos) << absent << "\n" << unit;
}

// What systemd itself says of both kinds of unit, where it is installed.
TEST(BuildUnitFile, SystemdAcceptsTheUnits) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("vyr_verify_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The first pass keeps the serial needs of TDemoService, the second replaces them with a set
    // that has no device and no group, so both shapes of unit are verified.
    for (bool serial : {true, false}) {
        TDemoService service;
        if (!serial)
            service.Needs = TUnitNeeds{{"Log"}, {}, "", "1G", 256, false};
        service.SetArgs({"-dir", dir.string()});
        // systemd takes the unit type from the file name, so the .service suffix is required.
        const auto unitPath = dir / (serial ? "vyrcom.service" : "vyrdata.service");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before systemd-analyze reads it. /bin/true stands as the program because the
        // verification also checks that the command can be executed.
        std::ofstream(unitPath) << BuildUnitFile(service, "/bin/true");
        std::string out, err;
        const TRunResult run =
            RunAndCapture({"/usr/bin/systemd-analyze", "verify", "--man=no", unitPath.string()}, dir.string(),
                          std::chrono::seconds(30), out, err);
        EXPECT_TRUE(run.Started);
        EXPECT_EQ(run.ExitStatus, 0) << unitPath << ": " << out << err;
    }
    std::filesystem::remove_all(dir);
}

// One template for every instance of a machine: the instance names the
// folder, systemd creates the writable part, and no machine's port leaks in.
TEST(BuildTemplateUnitFile, ServesEveryInstanceFolder) {
    TDemoService service;
    const std::string unit = BuildTemplateUnitFile(service, "/usr/bin/VYRMonComSvc");
    // systemd replaces %i with the text after '@' in the unit name. StateDirectory is relative to
    // /var/lib, so "vyrmon/%i/Log" is the Log folder inside the one passed as -dir.
    for (const char* present : {"Description=VYR-Mon-Com (%i)\n",
                                "ExecStart=/usr/bin/VYRMonComSvc -name %i -dir /var/lib/vyrmon/%i\n",
                                "EnvironmentFile=-/etc/default/vyrmon\n", "StateDirectory=vyrmon/%i/Log\n",
                                "DeviceAllow=char-ttyUSB rw\n", "SupplementaryGroups=dialout\n",
                                "PrivateTmp=yes\n", "ProtectHome=yes\n"})
        EXPECT_NE(unit.find(present), std::string::npos) << present << "\n" << unit;
    // "/dev/ttyUSB0" is in Needs but belongs to one machine, so only the device class
    // "char-ttyUSB" stays. "%%" would mean that %i had been escaped like user text and would no
    // longer expand.
    for (const char* absent : {"/dev/ttyUSB0", "ReadWritePaths", "%%"})
        EXPECT_EQ(unit.find(absent), std::string::npos) << absent << "\n" << unit;

    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("vyr_template_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The part between '@' and the suffix gives %i the value "kessel" during verification.
    const auto instancePath = dir / "vyrmon-com@kessel.service";
    std::ofstream(instancePath) << BuildTemplateUnitFile(service, "/bin/true");
    std::string out, err;
    const TRunResult run =
        RunAndCapture({"/usr/bin/systemd-analyze", "verify", "--man=no", instancePath.string()}, dir.string(),
                      std::chrono::seconds(30), out, err);
    EXPECT_EQ(run.ExitStatus, 0) << out << err;
    std::filesystem::remove_all(dir);
}

TEST_F(UnitDirFixture, TemplateUnitIsPrintedForAnInstalledProgram) {
    TDemoService service;
    testing::internal::CaptureStdout();
    // The value of -template-unit is the program path to put into ExecStart. It need not be the
    // running executable, but a relative path ends the run with status 2.
    EXPECT_EQ(Run({"-template-unit", "/usr/bin/VYRMonComSvc"}, service), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ExecStart=/usr/bin/VYRMonComSvc -name %i"), std::string::npos) << printed;
    EXPECT_TRUE(std::filesystem::is_empty(FDir)) << "printing installs nothing";
    TDemoService relative;
    EXPECT_EQ(Run({"-template-unit", "VYRMonComSvc"}, relative), 2)
        << "the path systemd runs must be absolute";
}

// The hardening must not hide the instance folder from the service itself.
TEST(BuildUnitFile, PrivateTmpOnlyWhenTheFolderIsNotInTmp) {
    struct TCase {
        std::string Dir;
        bool PrivateTmp;
    };
    // PrivateTmp replaces both /tmp and /var/tmp with empty private folders, so a service folder
    // below either would vanish from the service's view. The write permission for Log is expected
    // in all three cases.
    for (const TCase& c : {TCase{"/var/lib/vyrmon/kessel", true}, TCase{"/tmp/vyr/kessel", false},
                           TCase{"/var/tmp/vyr", false}}) {
        TDemoService service;
        service.SetArgs({"-dir", c.Dir});
        const std::string unit = BuildUnitFile(service, "/usr/local/bin/VYRMonComSvc");
        EXPECT_EQ(unit.find("PrivateTmp=yes\n") != std::string::npos, c.PrivateTmp) << c.Dir << "\n" << unit;
        EXPECT_NE(unit.find("ReadWritePaths=-" + c.Dir + "/Log\n"), std::string::npos) << unit;
    }
}

} // namespace
} // namespace vyr

namespace vyr {
namespace {

// Drives its own life through signals, as systemd and an operator would.
class TSignalledService : public TService {
  public:
    TSignalledService() : TService("VYRMonTest", "VYR-Mon-Test") {}
    // Filled through Record under FLock, from whichever thread runs a hook. The test reads it
    // without the lock once the run has returned, when FSender has been joined.
    std::vector<std::string> Calls;
    bool StartRanOnMainThread = false;

    // "start" is recorded before the sender thread exists, so the count is 1 when the first signal
    // goes out. The steps then expect 2 after the pause, still 2 after the repeated one, 3 after
    // the continue and 4 after the stop.
    void ServiceStart() override {
        Record("start");
        // A hand-over from the service thread is served by the main loop.
        TMainThread::Synchronize([this] { StartRanOnMainThread = TMainThread::IsMainThread(); });
        // Created here, so it inherits the blocked signal mask.
        FSender = std::thread([this] {
            // Each signal with the number of calls expected after it; the
            // second pause must be ignored.
            const std::pair<int, std::size_t> steps[] = {
                {SIGUSR1, 2}, {SIGUSR1, 2}, {SIGUSR2, 3}, {SIGTERM, 4}};
            for (const auto& [sig, calls] : steps) {
                ::kill(::getpid(), sig);
                // Waiting between signals matters: two pending SIGUSR1 would merge into one, and
                // the repeated pause would never be put to the test.
                WaitForCalls(calls);
            }
        });
    }
    void ServicePause() override { Record("pause"); }
    void ServiceContinue() override { Record("continue"); }
    void ServiceStop() override { Record("stop"); }
    // Recording comes first because it wakes the sender, which may still be in its last wait for a
    // fifth call. The join must happen before the object goes away, since destroying a joinable
    // std::thread terminates the process.
    void ServiceDestroy() override {
        Record("destroy");
        FSender.join();
    }

  private:
    void Record(const char* call) {
        std::lock_guard<std::mutex> lock(FLock);
        Calls.push_back(call);
        FChanged.notify_all();
    }
    // A timeout is not reported here; a missing call shows up when the test compares Calls. For
    // the repeated pause the first wait returns at once, as the count is already 2, and the second
    // wait is the whole window for an unwanted call.
    void WaitForCalls(std::size_t count) {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, std::chrono::seconds(2), [&] { return Calls.size() >= count; });
        // Give a wrongly handled signal the time to show up as an extra call.
        FChanged.wait_for(lock, std::chrono::milliseconds(250), [&] { return Calls.size() > count; });
    }
    std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FSender;
};

TEST(RunServiceApplication, SignalsDriveTheLifeAndSystemdIsNotified) {
    // Stand in for systemd's notification socket.
    const std::string socketPath =
        (std::filesystem::temp_directory_path() / ("vyr_notify_" + std::to_string(::getpid()))).string();
    // Non-blocking, so that the read loop at the end stops when the queue is empty instead of
    // hanging. It must be bound before the run starts, or the notifications would have nowhere to
    // go.
    const int notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the size leaves the last byte of the zeroed address as the
    // terminator.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(notifyFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);

    TSignalledService service;
    char program[] = "VYRMonTest";
    char* argv[] = {program, nullptr};
    // A stop through SIGTERM counts as success and gives 0, in contrast to the 1 of a service that
    // reports its own failure.
    EXPECT_EQ(RunServiceApplication(service, 1, argv), 0);
    ::unsetenv("NOTIFY_SOCKET");

    EXPECT_EQ(service.Calls, (std::vector<std::string>{"start", "pause", "continue", "stop", "destroy"}));
    EXPECT_TRUE(service.StartRanOnMainThread);
    std::string notes;
    char buffer[512];
    // Each recv returns one datagram, and the '|' keeps neighbouring messages apart. They stay
    // queued in the socket, so they can be read after the run is over.
    for (ssize_t n; (n = ::recv(notifyFd, buffer, sizeof buffer, 0)) > 0;)
        notes.append(buffer, static_cast<std::size_t>(n)).push_back('|');
    ::close(notifyFd);
    ::unlink(socketPath.c_str());
    EXPECT_NE(notes.find("READY=1"), std::string::npos) << notes;
    EXPECT_NE(notes.find("STOPPING=1"), std::string::npos) << notes;
    TMainThread::Reopen();
}

} // namespace
} // namespace vyr

namespace vyr {
namespace {

// Counts what a run did; its work fails on its own shortly after the start.
class TFailingService : public TService {
  public:
    TFailingService() : TService("VYRMonTest", "VYR-Mon-Test") {}
    std::vector<std::string> ExtraValueSwitches() const override { return {"maxage"}; }
    // The worker reports its failure at once, possibly before this hook has returned, so the host
    // has to cope with a failure during the start.
    void ServiceStart() override {
        ++Starts;
        FWork = std::thread([this] { ReportFailure(); });
    }
    void ServiceStop() override { ++Stops; }
    // Joining requires that ServiceStart has run; on a thread that was never started, join throws.
    void ServiceDestroy() override { FWork.join(); }
    int Starts = 0;
    int Stops = 0;

  private:
    std::thread FWork;
};

// Like the fixture's Run, but for any TService and without a unit folder. The exit code is kept
// while TMainThread is reopened for the next run, which also happens after a refused command line.
int RunWith(TService& service, std::vector<std::string> args) {
    args.insert(args.begin(), "VYRMonTest");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    const int code = RunServiceApplication(service, static_cast<int>(argv.size()), argv.data());
    TMainThread::Reopen();
    return code;
}

TEST(RunServiceApplication, WorkThatFailsByItselfStopsTheServiceWithStatusOne) {
    TFailingService service;
    // -maxage is accepted because the service lists it in ExtraValueSwitches; otherwise the run
    // would end with 2 before the start.
    EXPECT_EQ(RunWith(service, {"-maxage", "60"}), 1);
    EXPECT_EQ(service.Starts, 1);
    EXPECT_EQ(service.Stops, 1) << "the stop runs, so the work is wound down as on SIGTERM";
    EXPECT_TRUE(service.Failed());
}

// A mistyped switch must not run the service as if it were not there.
TEST(RunServiceApplication, UnknownArgumentsAreRefusedWithTheUsage) {
    // Covers a double dash, a misspelt switch, a bare word, and typos that follow a valid switch
    // and its value. The service would fail with 1 if it started, so a 2 cannot come from a run
    // that got that far.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--install"},
                                                 {"-nmae", "x"},
                                                 {"kessel"},
                                                 {"-name", "k", "-instal"},
                                                 {"-dir", "/srv/a", "/silentt"}}) {
        TFailingService service;
        testing::internal::CaptureStderr();
        const int code = RunWith(service, args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2) << args.front();
        EXPECT_EQ(service.Starts, 0) << args.front();
        EXPECT_NE(err.find("unknown argument"), std::string::npos) << err;
        EXPECT_NE(err.find("Usage:"), std::string::npos) << err;
    }
}

// A -dir that names no folder is a mistake on the command line: refused like
// an unknown switch, in one line that names it, and the service never starts
// (it would run without any of its files).
TEST(RunServiceApplication, ADirThatIsNoFolderIsRefused) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vyr_dir_" + std::to_string(::getpid()));
    std::ofstream(file) << "a file, not a folder";
    // One path does not exist, the other exists but is a regular file; both must be refused in the
    // same way.
    for (const std::string& dir : {std::string("/nonexistent/vyrmon"), file.string()}) {
        TFailingService service;
        testing::internal::CaptureStderr();
        const int code = RunWith(service, {"-dir", dir});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2) << dir;
        EXPECT_EQ(service.Starts, 0) << dir;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the folder.
        EXPECT_EQ(err.rfind(dir + ": ", 0), 0u) << "the line names the folder: " << err;
        EXPECT_NE(err.find("-dir"), std::string::npos) << err;
        // Exactly one line break means that the usage text is not printed here, unlike for an
        // unknown argument.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    std::filesystem::remove(file);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/vyrmon")) << "nothing is created";
}

} // namespace
} // namespace vyr
