// The data service's host: instance names, and the worker across start,
// pause, continue, stop and destroy.
#include "datasvc/app/VYRMonDataMain.h"
#include "platform/core/Errors.h"
#include "platform/service/UnitFile.h"
#include "shared/uSettings.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;

// Makes `folder` an instance whose web server listens on `port` and serves "here".
void MakeInstance(test::TTempFolder& folder, std::uint16_t port) {
    // The port reaches the service only through settings.dat, so this has to run before
    // ServiceStart.
    TSettings settings;
    settings.SetWebServerPort(port);
    settings.SaveToFile(folder.File("settings.dat").string());
    folder.WriteFile("www/index.html", "here");
}

// Runs ServiceCreate alone for each argument list; as nothing is started, Webserver() has to stay
// null and no port or folder is needed.
TEST(VYRMonData, InstanceNameFromTheNameSwitch) {
    struct TCase {
        std::vector<std::string> Args;
        std::string Name;
        std::string DisplayName;
        std::string Instance;
    };
    // The value may be the next argument, follow a colon or be glued to the switch, and "/NAME"
    // works like "-name". A next argument that is itself a switch, as in "-name" "-silent", is not
    // taken as the value, and with two names the first wins. Without a value the plain service
    // name remains.
    const std::vector<TCase> cases = {
        {{}, "VYRMonData", "VYR-Mon-Data", ""},
        {{"-name", "Kessel2"}, "VYRMonData_Kessel2", "VYR-Mon-Data(Kessel2)", "Kessel2"},
        {{"/NAME:Kessel2"}, "VYRMonData_Kessel2", "VYR-Mon-Data(Kessel2)", "Kessel2"},
        {{"-nameKessel3"}, "VYRMonData_Kessel3", "VYR-Mon-Data(Kessel3)", "Kessel3"},
        {{"-name"}, "VYRMonData", "VYR-Mon-Data", ""},
        {{"-name", "-silent"}, "VYRMonData", "VYR-Mon-Data", ""},
        {{"-name:"}, "VYRMonData", "VYR-Mon-Data", ""},
        {{"-name", "A", "-name", "B"}, "VYRMonData_A", "VYR-Mon-Data(A)", "A"},
    };
    for (const TCase& c : cases) {
        // A new service per case keeps a name from one case out of the next.
        TVYRMonData service;
        service.SetArgs(c.Args);
        service.ServiceCreate();
        const std::string label = ::testing::PrintToString(c.Args);
        EXPECT_EQ(service.Name(), c.Name) << label;
        EXPECT_EQ(service.DisplayName(), c.DisplayName) << label;
        EXPECT_EQ(service.InstanceName(), c.Instance) << label;
        EXPECT_EQ(service.Exefile(), ExecutablePath()) << label;
        EXPECT_EQ(service.Webserver(), nullptr) << label;
    }
}

// Takes one service object through its whole life cycle, checking both the worker pointer and the
// port, since either could be right while the other is not.
TEST(VYRMonData, WorkerRunsWhileTheServiceRunsAndEveryContinueStartsAFreshOne) {
    test::TTempFolder folder("vyrmon-datamain");
    const std::uint16_t port = test::FreePort();
    MakeInstance(folder, port);

    TVYRMonData service;
    service.SetArgs({"-dir", folder.Path().string()});
    service.ServiceCreate();
    service.ServiceStart();
    // ASSERT rather than EXPECT, because the next check dereferences the worker.
    ASSERT_NE(service.Webserver(), nullptr);
    // Ready means today's history is set up: a poll from now on is kept.
    EXPECT_TRUE(service.Webserver()->HistoryReady());
    // The listener gets up to five seconds to answer; the request below would otherwise race with
    // it.
    ASSERT_TRUE(test::WaitForTcpPort(port, 5s));
    // The page was written as "here"; the server delivers it with a line end added.
    EXPECT_EQ(test::HttpGet(port, "/")->Body, "here\r\n");
    const auto firstWorker = service.Webserver();
    service.ServiceStart(); // a running worker is kept
    EXPECT_EQ(service.Webserver(), firstWorker);

    // Pausing ends the worker instead of suspending it: the pointer is gone, no stopped worker is
    // left waiting to be joined, and the port is closed.
    service.ServicePause();
    EXPECT_EQ(service.Webserver(), nullptr);
    EXPECT_FALSE(service.HasStoppedWorker()) << "the worker did not end within the stop wait";
    EXPECT_FALSE(test::TcpPortAnswers(port));

    // The pointer was null after the pause, so a non-null one here comes from the continue; it
    // must be unfinished and listen on the same port again.
    service.ServiceContinue();
    ASSERT_NE(service.Webserver(), nullptr);
    EXPECT_FALSE(service.Webserver()->Finished());
    ASSERT_TRUE(test::WaitForTcpPort(port, 5s));

    service.ServiceStop();
    EXPECT_EQ(service.Webserver(), nullptr);
    EXPECT_FALSE(test::TcpPortAnswers(port));
    service.ServiceDestroy(); // no worker left: nothing to do
    // With no worker left to wait for, the join reports success.
    EXPECT_TRUE(service.JoinStoppedWorker(1s));
}

// "-bind" puts the web server on one address, survives the install, and a
// value that is no numeric address refuses the start.
TEST(VYRMonData, BindSwitchNamesTheOneAddressTheWebServerListensOn) {
    test::TTempFolder folder("vyrmon-datamain");
    const std::uint16_t port = test::FreePort();
    MakeInstance(folder, port);

    TVYRMonData service;
    service.SetArgs({"-dir", folder.Path().string(), "-bind", "127.0.0.2"});
    service.ServiceCreate();
    EXPECT_NE(BuildUnitFile(service, "/usr/bin/VYRMonDataSvc").find(" -bind 127.0.0.2\n"), std::string::npos);
    service.ServiceStart();
    ASSERT_NE(service.Webserver(), nullptr);
    // A socket made by hand, because TcpPortAnswers takes only a port and probes 127.0.0.1.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in there{};
    there.sin_family = AF_INET;
    there.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &there.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there), 0);
    ::close(fd);
    EXPECT_FALSE(test::TcpPortAnswers(port)) << "127.0.0.1 answers: the server listens on every address";
    service.ServiceStop();

    // A host name, a missing value and an octet above 255. Each is refused by ServiceCreate
    // already, before there is a worker or a socket.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-bind", "localhost"}, {"-bind"}, {"-bind", "10.0.0.256"}}) {
        TVYRMonData refused;
        refused.SetArgs(args);
        EXPECT_THROW(refused.ServiceCreate(), EConvertError) << ::testing::PrintToString(args);
    }
}

// "-writeout" and "-keepdays" survive the install; a value out of range or
// no whole number refuses the start.
TEST(VYRMonData, HistorySwitchesGoIntoTheUnitAndRefuseWhatCannotWork) {
    test::TTempFolder folder("vyrmon-datamain");
    MakeInstance(folder, test::FreePort());
    TVYRMonData service;
    // Both values lie inside the accepted ranges, so ServiceCreate passes and the unit text can be
    // built without starting the service.
    service.SetArgs({"-dir", folder.Path().string(), "-writeout", "600", "-keepdays", "400"});
    service.ServiceCreate();
    const std::string unit = BuildUnitFile(service, "/usr/bin/VYRMonDataSvc");
    EXPECT_NE(unit.find(" -writeout 600"), std::string::npos) << unit;
    EXPECT_NE(unit.find(" -keepdays 400"), std::string::npos) << unit;

    // The numbers sit just outside the limits: -1 and 3601 for "-writeout", 0 and 36501 for
    // "-keepdays". "5m" and "1.5" begin with a valid number, so parsing only the leading digits
    // would wrongly accept them.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-writeout", "-1"},
                                                                                      {"-writeout", "3601"},
                                                                                      {"-writeout", "5m"},
                                                                                      {"-writeout"},
                                                                                      {"-keepdays", "0"},
                                                                                      {"-keepdays", "36501"},
                                                                                      {"-keepdays", "1.5"},
                                                                                      {"-keepdays", ""}}) {
        // Each list gets its own service, so a refusal can only come from the arguments under
        // test.
        TVYRMonData refused;
        refused.SetArgs(args);
        EXPECT_THROW(refused.ServiceCreate(), EConvertError) << ::testing::PrintToString(args);
    }
}

// A worker that cannot set itself up fails the start (its own line says
// why), so that the process exits non-zero and systemd restarts it.
TEST(VYRMonData, WorkerThatCannotSetItselfUpFailsTheStart) {
    test::TTempFolder folder("vyrmon-datamain");
    // The file exists but cannot be read as settings, which makes the worker's own setup fail
    // rather than the switch parsing.
    folder.WriteFile("settings.dat", "not a settings file");
    TVYRMonData service;
    service.SetArgs({"-dir", folder.Path().string()});
    // Passes despite the broken file: the settings matter only once the worker starts.
    service.ServiceCreate();
    // Capturing has to begin before ServiceStart, as the line is written during the start, and it
    // ends before the checks so that their own output is not swallowed.
    testing::internal::CaptureStderr();
    // This exception type tells the caller that the reason is already in the log, which the next
    // checks confirm.
    EXPECT_THROW(service.ServiceStart(), EAlreadyReported);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VYRDataWebserver: stopped: "), std::string::npos) << log;
    EXPECT_NE(log.find("settings.dat"), std::string::npos) << "the line names the file: " << log;
    // A failed start leaves no worker behind: the pointer is null and the join succeeds within its
    // second, while Failed() keeps the outcome for the process's exit.
    EXPECT_EQ(service.Webserver(), nullptr);
    EXPECT_TRUE(service.Failed());
    EXPECT_TRUE(service.JoinStoppedWorker(1s));
}

} // namespace
} // namespace vyr
