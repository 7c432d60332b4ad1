// The data service as it runs: the real VYRMonDataSvc, copied into a
// temporary folder with settings.dat, monitorlist.json and www/, polling the
// real com service (fed by the controller emulator) or a stand-in on port 9997.
#include "datasvc/history/uMonLogThread.h"
#include "platform/core/DateTime.h"
#include "platform/net/HttpServer.h"
#include "shared/uSettings.h"
#include "support/ChildProcess.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::FreePort;
using test::LinesWith;
using test::LinesWithNoneOf;
using test::TChildProcess;
using test::TTempFolder;

// The line every worker writes as it starts.
const std::string cStartLine = "VYRDataWebserver: started in ";

constexpr std::uint16_t cComPort = 9997;

const std::string cCatalogue = R"({"SH":[{"Index":8,"Name":"Kessel","Faktor":1,"Einheit":1},)"
                               R"({"Index":12,"Name":"Vorlauf","Faktor":0.5,"Einheit":2},)"
                               R"({"Index":7,"Name":"Brenner","Faktor":1,"Einheit":5}]})";
const std::string cPage = "<p>#[Monitor(8)<name>]#=#[Monitor(8)<wert>]##[Monitor(8)<einheit>]#</p>\n"
                          "<p>#[Monitor(12)<wert>]#%</p>\n<p>#[Monitor(7)<wert>]#</p>";

int SamplesInDayFile(const std::string& folder, int index) {
    TMonLogList list;
    list.LoadFromFile(DayFileName(folder, index, Now()), true);
    return list.Count();
}

class DataServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::WaitForTcpPortClosed(cComPort, 10s)) << "port 9997 is taken by another program";
        FProgram = FData.CopyProgram("VYRMonDataSvc");
        FData.WriteFile("monitorlist.json", cCatalogue);
        FData.WriteFile("www/index.html", cPage);
        FData.WriteFile("www/readme.txt", "not served");
        FData.WriteFile("secret.html", "outside the web folder");
        TSettings settings;
        settings.SetWebServerPort(FWebPort);
        settings.SetMonitorListe({8, 12});
        settings.SaveToFile(FData.File("settings.dat").string());
    }

    // The day files are written out at every poll, so that the tests see
    // each poll in them at once.
    std::unique_ptr<TChildProcess> StartDataService(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {FProgram.string(), "-writeout", "0"});
        auto service = std::make_unique<TChildProcess>(std::move(args));
        EXPECT_TRUE(test::WaitForTcpPort(FWebPort, 10s)) << service->Stderr();
        return service;
    }

    static void StopService(TChildProcess& service) {
        service.Signal(SIGTERM);
        const auto exitCode = service.WaitForExit(10s);
        ASSERT_TRUE(exitCode.has_value()) << "the service did not end on SIGTERM";
        EXPECT_EQ(*exitCode, 0) << service.Stderr();
    }

    test::THttpReply Get(const std::string& target) const {
        const auto reply = test::HttpGet(FWebPort, target);
        return reply ? *reply : test::THttpReply{};
    }

    // Polls the page until it is `expected` (the first poll comes after ten
    // seconds); returns the last body seen.
    std::string WaitForPage(const std::string& target, const std::string& expected,
                            std::chrono::milliseconds timeout = 25s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string body = Get(target).Body;
        while (body != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            body = Get(target).Body;
        }
        return body;
    }

    bool WaitForSamples(int index, int atLeast, std::chrono::milliseconds timeout = 25s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            try {
                if (SamplesInDayFile(FData.FolderWithSlash(), index) >= atLeast)
                    return true;
            } catch (const std::exception&) {
                // not written yet, or being written
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(200ms);
        }
    }

    TTempFolder FData{"vyrmon-datasvc"};
    std::filesystem::path FProgram;
    const std::uint16_t FWebPort = FreePort();
};

// The whole road: controller emulator -> com service -> poll -> catalogue,
// pages, day files and graphs; a restart keeps the day's samples.
TEST_F(DataServiceTest, ControllerValuesReachPagesJsonDayFilesAndGraphsAndSurviveARestart) {
    TTempFolder com{"vyrmon-datasvc-com"};
    const std::string link = com.File("boiler").string();
    TChildProcess controller({test::BuiltProgram("vyrmon-controller").string(), "--link", link, "--interval",
                              "0.5", "--value", "8=215", "--value", "12=900", "--value", "7=10"});
    ASSERT_TRUE(controller.WaitForStdout("link: ", 10s)) << controller.Stdout() << controller.Stderr();
    const auto comProgram = com.CopyProgram("VYRMonComSvc");
    com.WriteFile("monitorlist.json", cCatalogue);
    TSettings comSettings;
    comSettings.SetComport(link);
    comSettings.SetMonitorListe({8, 12, 7});
    comSettings.SaveToFile(com.File("settings.dat").string());
    TChildProcess comService({comProgram.string()});
    ASSERT_TRUE(test::WaitForTcpPort(cComPort, 10s)) << comService.Stderr();

    auto data = StartDataService();
    ASSERT_TRUE(data->WaitForStderr(cStartLine, 10s));
    EXPECT_EQ(LinesWith(data->Stderr(), cStartLine + FData.FolderWithSlash() + ": web port " +
                                            std::to_string(FWebPort) +
                                            ", polling http://127.0.0.1:9997/, 3 monitors in the catalogue"),
              1)
        << data->Stderr();
    // Values are run-time state: 0 until the first poll.
    EXPECT_EQ(Get("/").Body, "<p>Kessel=0.00°</p>\r\n<p>0%</p>\r\n<p>Aus</p>\r\n");
    const std::string live = "<p>Kessel=21.50°</p>\r\n<p>45%</p>\r\n<p>Ein</p>\r\n";
    ASSERT_EQ(WaitForPage("/", live), live) << data->Stderr() << comService.Stderr();

    const auto catalogue = Get("/data.json");
    EXPECT_EQ(catalogue.Status, 200);
    EXPECT_EQ(catalogue.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(catalogue.Body.find("\"Realwert\": 45"), std::string::npos) << catalogue.Body;
    const auto values = Get("/v.vyr?Format=json&Monitor=8-12");
    EXPECT_NE(
        values.Body.find(R"("Index":8,"Name":"Kessel","Einheit":"°","Faktor":1,"Wert":21.5,"Realwert":21.5)"),
        std::string::npos)
        << values.Body;

    for (int index : {8, 12, 7})
        EXPECT_TRUE(WaitForSamples(index, 1)) << "no day file for monitor " << index;
    TMonLogList day;
    day.LoadFromFile(DayFileName(FData.FolderWithSlash(), 12, Now()), true);
    ASSERT_GE(day.Count(), 1);
    EXPECT_DOUBLE_EQ(day.Items(0)->Wert(), 45.0);

    const auto graph =
        Get("/g.vyr?Monitor=8-12&Width=320&Height=200&BackColor=clWhite&GraphColor=clRed-clBlue"
            "&Max=100&Start=-600&End=now&Legend=1&PicType=png");
    EXPECT_EQ(graph.Status, 200);
    EXPECT_EQ(graph.Header("Content-Type"), "image/png");
    EXPECT_EQ(graph.Body.substr(0, 8), "\x89PNG\r\n\x1A\n");

    // Routing over the wire.
    const auto unknown = Get("/readme.txt");
    EXPECT_EQ(unknown.Status, 404);
    EXPECT_EQ(unknown.Reason, "File not found");
    EXPECT_EQ(unknown.Body, "Unknown Filetype");
    for (const std::string& target : {std::string("/missing.html"), std::string("/../secret.html"),
                                      std::string("/%2e%2e/secret.html"), std::string("/sub/")}) {
        const auto reply = Get(target);
        EXPECT_EQ(reply.Status, 404) << target;
        EXPECT_EQ(reply.Body, "") << target;
    }

    // Restart: the day's samples are kept and the next poll adds to them.
    StopService(*data);
    const int before = SamplesInDayFile(FData.FolderWithSlash(), 12);
    auto again = StartDataService();
    EXPECT_TRUE(WaitForSamples(12, before + 1)) << again->Stderr();
    TMonLogList after;
    after.LoadFromFile(DayFileName(FData.FolderWithSlash(), 12, Now()), true);
    ASSERT_GT(after.Count(), before);
    EXPECT_DOUBLE_EQ(after.Items(0)->Wert(), day.Items(0)->Wert());
    EXPECT_DOUBLE_EQ(after.Items(0)->DateTime(), day.Items(0)->DateTime());
    StopService(*again);
    // Only the start-up line: no failure to tell.
    EXPECT_EQ(LinesWithNoneOf(again->Stderr(), {cStartLine, test::cSlowStopLine}), std::vector<std::string>{})
        << again->Stderr();

    comService.Signal(SIGTERM);
    EXPECT_EQ(comService.WaitForExit(10s), 0);
    controller.Signal(SIGTERM);
    EXPECT_EQ(controller.WaitForExit(5s), 0);
}

// A stand-in com service on port 9997 whose answer the test changes; it has
// no controller messages.
class TStandInComService {
  public:
    TStandInComService()
        : FServer([this](const THttpRequest& request, THttpResponse& response) {
              std::lock_guard<std::mutex> guard(FLock);
              const bool messages = request.Document == "/messages";
              response.Status = messages ? 200 : FStatus;
              response.ContentType = "application/json";
              response.Body = messages ? R"({"Messages":[]})" : FBody;
          }) {
        FServer.Start(cComPort);
    }
    void Answer(int status, std::string body) {
        std::lock_guard<std::mutex> guard(FLock);
        FStatus = status;
        FBody = std::move(body);
    }

  private:
    std::mutex FLock;
    int FStatus = 200;
    std::string FBody;
    THttpServer FServer;
};

// Pause closes the web server and continue brings it back with a fresh
// worker that polls again; a second instance on a taken port says why its
// worker ended and exits non-zero.
TEST_F(DataServiceTest, PauseContinueAndATakenPort) {
    TStandInComService comService;
    comService.Answer(200, R"({"Data":[{"Index":8,"Wert":60},{"Index":7,"Wert":0}]})");
    auto data = StartDataService({"-name", "Kessel2"});
    const std::string first = "<p>Kessel=60.00°</p>\r\n<p>0%</p>\r\n<p>Aus</p>\r\n";
    ASSERT_EQ(WaitForPage("/", first), first) << data->Stderr();

    // A second instance on the same port ends its worker, says why and exits
    // with status 1, so that systemd sees the failure.
    TChildProcess second({FProgram.string(), "-name", "Other"});
    EXPECT_TRUE(second.WaitForStderr("VYRDataWebserver: stopped: ", 10s)) << second.Stderr();
    EXPECT_EQ(second.WaitForExit(10s), 1) << second.Stderr();

    data->Signal(SIGUSR1);
    EXPECT_TRUE(test::WaitForTcpPortClosed(FWebPort, 5s));
    comService.Answer(200, R"({"Data":[{"Index":8,"Wert":70}]})");
    data->Signal(SIGUSR2);
    EXPECT_TRUE(test::WaitForTcpPort(FWebPort, 5s));
    const std::string resumed = "<p>Kessel=70.00°</p>\r\n<p>0%</p>\r\n<p>Aus</p>\r\n";
    EXPECT_EQ(WaitForPage("/", resumed), resumed) << data->Stderr();
    StopService(*data);
    EXPECT_EQ(LinesWith(data->Stderr(), cStartLine), 2) << "one worker before the pause, one after it";
    EXPECT_EQ(LinesWithNoneOf(data->Stderr(), {cStartLine, test::cSlowStopLine}), std::vector<std::string>{})
        << data->Stderr();
}

// Two data services started at the same moment on one folder (settings.dat
// with WebServerPort 0: each picks a free port and names it in its start-up
// line) both run: nothing they read at start is locked against the other.
TEST_F(DataServiceTest, TwoServicesStartedAtOnceOnOneFolderBothRun) {
    TSettings settings;
    settings.SetWebServerPort(0);
    settings.SetMonitorListe({8, 12});
    settings.SaveToFile(FData.File("settings.dat").string());
    std::vector<std::unique_ptr<TChildProcess>> services;
    for (const char* name : {"One", "Two"})
        services.push_back(
            std::make_unique<TChildProcess>(std::vector<std::string>{FProgram.string(), "-name", name}));
    for (const auto& service : services) {
        ASSERT_TRUE(service->WaitForStderr(cStartLine, 10s)) << service->Stderr();
        const std::string log = service->Stderr();
        const std::size_t at = log.find(": web port ");
        ASSERT_NE(at, std::string::npos) << log;
        const int port = std::stoi(log.substr(at + 11));
        ASSERT_GT(port, 0) << log;
        const auto page = test::HttpGet(static_cast<std::uint16_t>(port), "/");
        ASSERT_TRUE(page.has_value()) << log;
        EXPECT_EQ(page->Status, 200);
        EXPECT_TRUE(service->Running());
    }
    for (const auto& service : services)
        StopService(*service);
}

// A new user's first mistakes with the real programs: a -dir that does not
// exist is refused (exit status 2, one line, nothing created); an empty
// folder starts, tells each missing file in one line, and its pages say
// where the web folder belongs.
TEST(DataServiceFirstStart, AMissingDirIsRefusedAndAnEmptyFolderSaysWhatIsMissing) {
    TTempFolder folder{"vyrmon-first"};
    const std::filesystem::path program = folder.CopyProgram("VYRMonDataSvc");
    const std::string nowhere = folder.FolderWithSlash() + "no/such/folder";
    for (const std::string& name : {std::string("VYRMonDataSvc"), std::string("VYRMonComSvc")}) {
        TChildProcess refused({test::BuiltProgram(name).string(), "-dir", nowhere});
        EXPECT_EQ(refused.WaitForExit(10s), 2) << name << ": " << refused.Stderr();
        EXPECT_EQ(test::LinesOf(refused.Stderr()).size(), 1u) << refused.Stderr();
        EXPECT_EQ(refused.Stderr().rfind(nowhere + ": no such folder", 0), 0u) << refused.Stderr();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("no")));

    TChildProcess data({program.string()});
    ASSERT_TRUE(data.WaitForStderr(cStartLine, 10s)) << data.Stderr();
    const std::string log = data.Stderr();
    const std::size_t portAt = log.find(": web port ") + std::string(": web port ").size();
    const auto port = static_cast<std::uint16_t>(std::stoi(log.substr(portAt)));
    const auto page = test::HttpGet(port, "/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Status, 404);
    EXPECT_NE(page->Body.find(folder.FolderWithSlash() + "www"), std::string::npos) << page->Body;
    data.Signal(SIGTERM);
    EXPECT_EQ(data.WaitForExit(10s), 0) << data.Stderr();
    const std::string dir = folder.FolderWithSlash();
    EXPECT_EQ(LinesWithNoneOf(data.Stderr(), {cStartLine, test::cSlowStopLine,
                                              dir + "settings.dat: missing; running with the defaults",
                                              dir + "monitorlist.json: missing;", dir + "www: missing;"}),
              std::vector<std::string>{})
        << data.Stderr();
    for (const char* file : {"settings.dat", "monitorlist.json", "www"})
        EXPECT_EQ(LinesWith(data.Stderr(), dir + file + ": missing;"), 1) << data.Stderr();
}

} // namespace
} // namespace vyr
