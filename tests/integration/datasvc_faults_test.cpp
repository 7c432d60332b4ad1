// The data service under faults: killed in the middle of saving the day
// files, a com service that answers nonsense, hangs or is gone, and requests
// for paths that lead out of the web folder.
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/DateTime.h"
#include "platform/core/NumberText.h"
#include "platform/net/HttpServer.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"
#include "support/ChildProcess.h"
#include "support/ComStandIn.h"
#include "support/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using test::TChildProcess;
using test::TComAnswer;
using test::TComStep;
using test::TTempFolder;

constexpr std::uint16_t cComPort = 9997;

// The line every worker writes as it starts, and the ones about the polls.
const std::string cStartLine = "VYRDataWebserver: started in ";
const std::string cPollFailed = "http://127.0.0.1:9997/: poll failed";
const std::string cPollsGood = "http://127.0.0.1:9997/: the com service answers again";

// Sixteen monitors, the first and last index a frame can carry among them.
const std::vector<int32_t> cIndices = {0, 1, 2, 3, 5, 8, 12, 20, 33, 47, 64, 100, 128, 200, 254, 255};

// The value every monitor gets in a numbered save (or poll): both numbers can
// be read back from it, and its text round-trips exactly.
double ValueOf(int save, int32_t index) {
    return save * 1000.0 + index + 0.5;
}

// The save a value belongs to, when the value is exactly ValueOf(save, index).
std::optional<int> SaveOf(double value, int32_t index) {
    const double save = std::floor(value / 1000.0);
    if (save < 0 || save > 1e6 || ValueOf(static_cast<int>(save), index) != value)
        return std::nullopt;
    return static_cast<int>(save);
}

std::string CatalogueFile() {
    std::string json = R"({"Note":"OUTSIDE-JSON-5e1c","SH":[)";
    for (std::size_t i = 0; i < cIndices.size(); ++i) {
        const std::string index = std::to_string(cIndices[i]);
        json += (i ? "," : "") + std::string(R"({"Index":)") + index + R"(,"Name":"M)" + index +
                R"(","Faktor":1,"Einheit":0})";
    }
    return json + "]}";
}

void FillCatalogue(TMonitorList& catalogue) {
    for (const int32_t index : cIndices) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(index);
        monitor->SetName("M" + std::to_string(index));
        monitor->SetFaktor(1);
        catalogue.Add(std::move(monitor));
    }
}

// The received-values document with ValueOf(poll, index) for every monitor.
std::string DocumentOf(int poll) {
    std::string json = R"({"Data":[)";
    for (std::size_t i = 0; i < cIndices.size(); ++i) {
        char wert[64];
        std::snprintf(wert, sizeof wert, "%.1f", ValueOf(poll, cIndices[i]));
        json += (i ? "," : "") + std::string(R"({"Index":)") + std::to_string(cIndices[i]) + R"(,"Wert":)" +
                wert + "}";
    }
    return json + "]}";
}

std::string RawFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t CountInHeader(const std::string& bytes) {
    if (bytes.size() < 24)
        return -1;
    uint32_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = count << 8 | static_cast<unsigned char>(bytes[20 + static_cast<std::size_t>(i)]);
    return static_cast<int32_t>(count);
}

// ---- What a day file must hold ------------------------------------------------

// The numbers of the saves whose samples a day file holds, in file order.
struct TDayFileSaves {
    bool Exists = false;
    std::vector<int> Saves;
};

// Loads one monitor's day file as the service does and checks that every
// sample is one that was written: the file's own monitor, a value of a save,
// saves in ascending order (a save logged again, with repeats allowed), and
// every counted record readable.
::testing::AssertionResult ReadDaySaves(const std::string& folder, int32_t index, TDateTime day,
                                        TDayFileSaves& result, bool repeatsAllowed = false) {
    const std::string name = DayFileName(folder, index, day);
    result = {};
    if (!fs::exists(name))
        return ::testing::AssertionSuccess();
    result.Exists = true;
    // One snapshot of the bytes, loaded from a copy, so that the count in its
    // header and the samples loaded belong together while a save may run.
    const std::string bytes = RawFile(name);
    const std::string snapshot = folder + "snapshot.log";
    {
        std::ofstream out(snapshot, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    TMonLogList list;
    try {
        list.LoadFromFile(snapshot, true);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << name << " cannot be loaded: " << e.what();
    }
    if (list.MIndex() != index || DateOf(list.Date()) != day)
        return ::testing::AssertionFailure() << name << ": the header names monitor " << list.MIndex();
    const int32_t counted = CountInHeader(bytes);
    if (counted != list.Count())
        return ::testing::AssertionFailure() << name << ": the header counts " << counted << " records, "
                                             << list.Count() << " are readable";
    for (const auto& log : list) {
        const std::optional<int> save = SaveOf(log->Wert(), index);
        if (log->MIndex() != index || !save)
            return ::testing::AssertionFailure() << name << ": a sample (monitor " << log->MIndex()
                                                 << ", value " << log->Wert() << ") that was never written";
        if (!result.Saves.empty() &&
            (*save < result.Saves.back() || (*save == result.Saves.back() && !repeatsAllowed)))
            return ::testing::AssertionFailure()
                   << name << ": save " << *save << " follows save " << result.Saves.back();
        result.Saves.push_back(*save);
    }
    return ::testing::AssertionSuccess();
}

// Every day file of the catalogue holds every save of `required` (ascending)
// and nothing after `lastBegun`; no file was moved aside as damaged.
::testing::AssertionResult DayHoldsSaves(const std::string& folder, TDateTime day,
                                         const std::vector<int>& required, int lastBegun) {
    for (const int32_t index : cIndices) {
        TDayFileSaves file;
        if (auto ok = ReadDaySaves(folder, index, day, file); !ok)
            return ok;
        if (!file.Exists && !required.empty())
            return ::testing::AssertionFailure() << "the day file of monitor " << index << " is missing";
        if (!std::includes(file.Saves.begin(), file.Saves.end(), required.begin(), required.end())) {
            std::vector<int> lost;
            std::set_difference(required.begin(), required.end(), file.Saves.begin(), file.Saves.end(),
                                std::back_inserter(lost));
            auto failure = ::testing::AssertionFailure();
            failure << "monitor " << index << " lost " << lost.size() << " finished saves, the first is save "
                    << lost.front() << "; the file's last saves:";
            for (std::size_t i = file.Saves.size() > 5 ? file.Saves.size() - 5 : 0; i < file.Saves.size();
                 ++i)
                failure << " " << file.Saves[i];
            return failure;
        }
        if (!file.Saves.empty() && file.Saves.back() > lastBegun)
            return ::testing::AssertionFailure()
                   << "monitor " << index << " holds save " << file.Saves.back() << ", never begun";
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder + "Log/Monitor", ec)) {
        if (entry.path().filename().string().find(".damaged") != std::string::npos)
            return ::testing::AssertionFailure() << entry.path() << " was moved aside as damaged";
    }
    return ::testing::AssertionSuccess();
}

// ---- A saver in a child process that is killed at random moments --------------

enum TSaveReport : int32_t { srBegun = 1, srFinished = 2 };

void Report(int fd, TSaveReport what, int save) {
    const int32_t message[2] = {what, save};
    if (::write(fd, message, sizeof message) != static_cast<ssize_t>(sizeof message))
        ::_exit(4); // the test is gone
}

// The child's whole life: starts like the log thread after a restart (a new
// summery whose lists take over the day's files) and saves a sample of every
// monitor again and again, reporting each save before it begins and after it
// has finished. Never returns.
[[noreturn]] void SaveUntilKilled(const std::string& folder, TDateTime day, int firstSave, int reportFd) {
    try {
        TMonitorList catalogue;
        FillCatalogue(catalogue);
        TMonLogSummery summery;
        summery.SetDate(day);
        summery.LoadFromDirectory(folder);
        for (int save = firstSave; save < firstSave + 100000; ++save) {
            Report(reportFd, srBegun, save);
            for (const auto& monitor : catalogue)
                monitor->SetWert(ValueOf(save, monitor->MIndex()));
            summery.AddMonitorValues(catalogue);
            summery.SaveToDirectory();
            Report(reportFd, srFinished, save);
        }
        ::_exit(0);
    } catch (const std::exception& e) {
        const std::string text = std::string("saver: ") + e.what() + "\n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
        ::_exit(3);
    }
}

// The parent's side of one saver: its reports as they arrive.
class TSaverChild {
  public:
    TSaverChild(const std::string& folder, TDateTime day, int firstSave) : FFirstSave(firstSave) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        FPid = ::fork();
        if (FPid < 0)
            throw std::runtime_error("fork failed");
        if (FPid == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            SaveUntilKilled(folder, day, firstSave, fds[1]);
        }
        ::close(fds[1]);
        FReports = fds[0];
    }
    ~TSaverChild() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::close(FReports);
    }
    TSaverChild(const TSaverChild&) = delete;
    TSaverChild& operator=(const TSaverChild&) = delete;

    // Reads reports until `done()` or the timeout; false on timeout or when
    // the child has gone.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = TClock::now() + timeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left <= 0ms || !ReadReports(static_cast<int>(left.count())))
                return false;
        }
        return true;
    }
    void SleepReading(std::chrono::microseconds pause) {
        const auto until = TClock::now() + pause;
        while (TClock::now() < until)
            if (!ReadReports(0))
                break;
        std::this_thread::sleep_until(until);
    }

    // SIGKILL, then every report the child wrote before it died. The status
    // is the wait status of the child.
    int Kill() {
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        while (ReadReports(1000)) {
        }
        return status;
    }

    int FirstSave() const { return FFirstSave; }
    int LastBegun() const { return FLastBegun; }
    int LastFinished() const { return FLastFinished; }
    std::vector<double> SaveSeconds() const { return FSaveSeconds; }

  private:
    // One read of whatever is there (waiting up to timeoutMs); false at EOF.
    bool ReadReports(int timeoutMs) {
        pollfd p{FReports, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(FReports, buffer, sizeof buffer);
        if (n <= 0)
            return n < 0 && errno == EINTR;
        FPending.append(buffer, static_cast<std::size_t>(n));
        while (FPending.size() >= 8) {
            int32_t message[2];
            std::memcpy(message, FPending.data(), sizeof message);
            FPending.erase(0, 8);
            const auto now = TClock::now();
            if (message[0] == srBegun) {
                FLastBegun = message[1];
                FBegunAt = now;
            } else {
                FLastFinished = message[1];
                FSaveSeconds.push_back(std::chrono::duration<double>(now - FBegunAt).count());
            }
        }
        return true;
    }

    pid_t FPid = -1;
    int FReports = -1;
    const int FFirstSave;
    int FLastBegun = 0;
    int FLastFinished = 0;
    std::string FPending;
    TClock::time_point FBegunAt;
    std::vector<double> FSaveSeconds;
};

// Kills a saver many times at random moments: during its start (taking the
// files over), inside a save (between the records and the count), between
// saves. After every kill all day files load, no header is damaged and every
// finished save is in every file, in order, with the values written.
TEST(DayFileCrashTest, SaverKilledAtRandomMomentsLosesNoFinishedSave) {
    TTempFolder data{"vyrmon-killsave"};
    const std::string folder = data.FolderWithSlash();
    const TDateTime day = DateOf(Now());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::cout << "random seed " << seed << std::endl;

    constexpr int cKills = 200;
    const auto budget = 90s; // a slow machine makes fewer kills, never a failure
    const auto start = TClock::now();
    std::vector<int> finished;
    int nextSave = 1;
    int kills = 0, killsInsideASave = 0;
    double typicalSave = 0.02;
    for (; kills < cKills && TClock::now() - start < budget; ++kills) {
        TSaverChild saver(folder, day, nextSave);
        if (random() % 4 == 0) {
            // During the start-up and the first save.
            saver.SleepReading(std::chrono::microseconds(random() % 30000));
        } else {
            const int begun = nextSave + static_cast<int>(random() % 3);
            ASSERT_TRUE(saver.WaitUntil([&] { return saver.LastBegun() >= begun; }, 30s))
                << "the saver did not begin save " << begun << " (round " << kills << ")";
            // Meanwhile the files are read: a reader never sees half a save.
            TDayFileSaves file;
            ASSERT_TRUE(ReadDaySaves(folder, cIndices[random() % cIndices.size()], day, file));
            const auto within = std::chrono::duration<double>(typicalSave * 1.3 * (random() % 1000) / 1000.0);
            saver.SleepReading(std::chrono::duration_cast<std::chrono::microseconds>(within));
        }
        const int status = saver.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the saver ended by itself (status " << status << ") in round " << kills;
        if (saver.LastBegun() > saver.LastFinished())
            ++killsInsideASave;
        for (int save = saver.FirstSave(); save <= saver.LastFinished(); ++save)
            finished.push_back(save);
        const auto seconds = saver.SaveSeconds();
        if (!seconds.empty())
            typicalSave = seconds[seconds.size() / 2];
        // Save numbers are never reused: a save begun may have reached the disk.
        const int lastBegun = std::max(saver.LastBegun(), nextSave - 1);
        ASSERT_TRUE(DayHoldsSaves(folder, day, finished, lastBegun))
            << "after kill " << kills + 1 << " (save " << saver.LastFinished() + 1
            << " was running: " << (saver.LastBegun() > saver.LastFinished()) << ")";
        nextSave = lastBegun + 1;
    }
    std::cout << kills << " kills, " << killsInsideASave << " inside a save, " << finished.size()
              << " saves finished, typical save " << typicalSave * 1000 << " ms" << std::endl;
    EXPECT_GT(killsInsideASave, 0) << "no kill landed inside a save: the test proved nothing";
    EXPECT_FALSE(finished.empty());
}

// ---- The real service ----------------------------------------------------------

// The page shows the values of the first and the last monitor.
const std::string cPage = "#[Monitor(0)<wert>]#;#[Monitor(255)<wert>]#";

class DataServiceFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FProgram = FData.CopyProgram("VYRMonDataSvc");
        FData.WriteFile("monitorlist.json", CatalogueFile());
        FData.WriteFile("www/index.html", cPage);
        TSettings settings;
        settings.SetWebServerPort(FWebPort);
        settings.SetMonitorListe(cIndices);
        settings.SaveToFile(FData.File("settings.dat").string());
    }

    static ::testing::AssertionResult ComPortIsFree() {
        if (test::WaitForTcpPortClosed(cComPort, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "port 9997 is taken by another program";
    }

    // The day files are written out at every poll, so that the tests see
    // each poll in them at once, unless WriteOut says otherwise.
    std::unique_ptr<TChildProcess> StartDataService(const std::string& WriteOut = "0") {
        auto service = std::make_unique<TChildProcess>(
            std::vector<std::string>{FProgram.string(), "-writeout", WriteOut});
        EXPECT_TRUE(test::WaitForTcpPort(FWebPort, 10s)) << service->Stderr();
        return service;
    }

    static void StopService(TChildProcess& service) {
        service.Signal(SIGTERM);
        const auto exitCode = service.WaitForExit(10s);
        ASSERT_TRUE(exitCode.has_value()) << "the service did not end on SIGTERM";
        EXPECT_EQ(*exitCode, 0) << service.Stderr();
    }

    std::string Folder() const { return FData.FolderWithSlash(); }

    TTempFolder FData{"vyrmon-datafaults"};
    std::filesystem::path FProgram;
    const std::uint16_t FWebPort = test::FreePort();
};

// A stand-in com service that answers every request of the values with
// DocumentOf(n), n counting those requests; it has no controller messages.
class TCountingComService {
  public:
    TCountingComService()
        : FServer([this](const THttpRequest& request, THttpResponse& response) {
              std::lock_guard<std::mutex> guard(FLock);
              response.ContentType = "application/json";
              if (request.Document == "/messages") {
                  response.Body = R"({"Messages":[]})";
                  return;
              }
              ++FRequests;
              response.Body = DocumentOf(FFirstPoll + FRequests - 1);
          }) {
        FServer.Start(cComPort);
    }
    // The poll number that the next request answers with.
    void NumberPollsFrom(int first) {
        std::lock_guard<std::mutex> guard(FLock);
        FFirstPoll = first - FRequests;
    }
    // The poll number of the request answered last (by any poller); 0 when there was none.
    int LastPoll() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FRequests == 0 ? 0 : FFirstPoll + FRequests - 1;
    }

  private:
    mutable std::mutex FLock;
    int FRequests = 0;
    int FFirstPoll = 1;
    THttpServer FServer;
};

std::vector<std::uintmax_t> DayFileSizes(const std::string& folder, TDateTime day) {
    std::vector<std::uintmax_t> sizes;
    for (const int32_t index : cIndices) {
        std::error_code ec;
        const auto size = fs::file_size(DayFileName(folder, index, day), ec);
        sizes.push_back(ec ? 0 : size);
    }
    return sizes;
}

// The service is killed while it writes the day files of a poll; a restarted
// service still has every sample of the day and appends the next poll's.
TEST_F(DataServiceFaultTest, ServiceKilledWhileSavingKeepsTheDayAndAppendsAfterRestart) {
    ASSERT_TRUE(ComPortIsFree());
    const TDateTime day = DateOf(Now());
    // Samples from earlier today, saves 1 to 30; the polls count from 101.
    constexpr int cEarlier = 30, cFirstPoll = 101;
    for (const int32_t index : cIndices) {
        TMonLogList list;
        list.SetDate(day);
        list.SetMIndex(index);
        for (int save = 1; save <= cEarlier; ++save)
            list.AddLogEntry(index, ValueOf(save, index));
        list.SaveToFile(DayFileName(Folder(), index, day));
    }
    std::vector<int> earlier;
    for (int save = 1; save <= cEarlier; ++save)
        earlier.push_back(save);

    // Other pollers of the port may take poll numbers too: which poll a
    // service saved is read from the files.
    TCountingComService comService;
    comService.NumberPollsFrom(cFirstPoll);
    auto first = StartDataService();
    // Kill as soon as the first file has grown: the other files are being written.
    const auto before = DayFileSizes(Folder(), day);
    const auto deadline = TClock::now() + 40s;
    while (DayFileSizes(Folder(), day) == before && TClock::now() < deadline)
        std::this_thread::sleep_for(200us);
    const auto grown = DayFileSizes(Folder(), day);
    first->Signal(SIGKILL);
    ASSERT_EQ(first->WaitForExit(10s), 128 + SIGKILL);
    ASSERT_NE(grown, before) << "the first service saved nothing: " << first->Stderr();
    int filesGrown = 0;
    for (std::size_t i = 0; i < grown.size(); ++i)
        filesGrown += grown[i] != before[i];
    std::cout << filesGrown << " of " << grown.size() << " files had grown at the kill" << std::endl;
    ASSERT_TRUE(DayHoldsSaves(Folder(), day, earlier, comService.LastPoll()));

    // The restarted service takes the files over and appends its polls.
    const int servedBefore = comService.LastPoll();
    auto second = StartDataService();
    const auto isNew = [&](int save) { return save > servedBefore; };
    TDayFileSaves file;
    const auto saved = TClock::now() + 40s;
    while (TClock::now() < saved) {
        ASSERT_TRUE(ReadDaySaves(Folder(), cIndices.front(), day, file));
        if (std::any_of(file.Saves.begin(), file.Saves.end(), isNew))
            break;
        std::this_thread::sleep_for(100ms);
    }
    const auto firstNew = std::find_if(file.Saves.begin(), file.Saves.end(), isNew);
    ASSERT_NE(firstNew, file.Saves.end()) << "the restarted service saved nothing: " << second->Stderr();
    std::vector<int> required = earlier;
    required.push_back(*firstNew);
    const auto everyFile = TClock::now() + 20s;
    while (!DayHoldsSaves(Folder(), day, required, comService.LastPoll()) && TClock::now() < everyFile)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(DayHoldsSaves(Folder(), day, required, comService.LastPoll()));
    StopService(*second);
    // A kill in the middle of a write-out may leave a poll to the journal.
    EXPECT_EQ(
        test::LinesWithNoneOf(second->Stderr(), {cStartLine, test::cSlowStopLine, "from the poll journal"}),
        std::vector<std::string>{})
        << second->Stderr();
}

// Between two write-outs the polls are only in the journal: a service killed
// then brings every poll it took back into the day files at its next start.
TEST_F(DataServiceFaultTest, ServiceKilledBetweenWriteOutsBringsItsPollsBackFromTheJournal) {
    ASSERT_TRUE(ComPortIsFree());
    const TDateTime day = DateOf(Now());
    constexpr int cFirstPoll = 201;
    TCountingComService comService;
    comService.NumberPollsFrom(cFirstPoll);
    auto first = StartDataService("300");
    const auto polled = TClock::now() + 40s;
    while (comService.LastPoll() < cFirstPoll + 1 && TClock::now() < polled)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(comService.LastPoll(), cFirstPoll + 1) << first->Stderr();
    // The poll's journal record is flushed within milliseconds of its answer.
    std::this_thread::sleep_for(2s);
    const int served = comService.LastPoll();
    first->Signal(SIGKILL);
    ASSERT_EQ(first->WaitForExit(10s), 128 + SIGKILL);
    TDayFileSaves before;
    ASSERT_TRUE(ReadDaySaves(Folder(), cIndices.front(), day, before));
    EXPECT_TRUE(before.Saves.empty()) << "the day files were written out before their time";

    std::vector<int> required;
    for (int poll = cFirstPoll; poll <= served; ++poll)
        required.push_back(poll);
    auto second = StartDataService();
    const auto back = TClock::now() + 20s;
    while (!DayHoldsSaves(Folder(), day, required, comService.LastPoll()) && TClock::now() < back)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(DayHoldsSaves(Folder(), day, required, comService.LastPoll()));
    StopService(*second);
    EXPECT_NE(second->Stderr().find("from the poll journal"), std::string::npos) << second->Stderr();
}

// ---- The com service misbehaves -------------------------------------------------

// What the service shows: the polls whose values the page and the catalogue
// JSON carry, monitor by monitor (0: none yet; a request answered while a
// poll's values are being taken may show the one before for some monitors),
// or a fault when it did not answer in time or showed a value of no poll.
struct TShown {
    std::set<int> Page;
    std::set<int> Catalogue;
    std::string Fault;
};

// The poll a shown value belongs to; "0" is the value before the first poll.
std::optional<int> PollOfValue(double wert, int32_t index) {
    return wert == 0 ? std::optional<int>(0) : SaveOf(wert, index);
}

std::set<int> PollsOfCatalogue(const std::string& body) {
    try {
        const auto doc = nlohmann::json::parse(body);
        std::set<int> polls;
        for (const auto& monitor : doc.at("SH")) {
            const std::optional<int> own =
                PollOfValue(monitor.at("Wert").get<double>(), monitor.at("Index").get<int32_t>());
            if (!own)
                return {};
            polls.insert(*own);
        }
        return polls;
    } catch (const std::exception&) {
        return {};
    }
}

// The page (cPage) shows the values of monitors 0 and 255, "0;0" before the
// first poll.
std::set<int> PollsOfPage(const std::string& body) {
    const std::size_t semicolon = body.find(';');
    if (semicolon == std::string::npos || !body.ends_with("\r\n"))
        return {};
    const std::string texts[] = {body.substr(0, semicolon),
                                 body.substr(semicolon + 1, body.size() - semicolon - 3)};
    const int32_t indices[] = {0, 255};
    std::set<int> polls;
    for (int i = 0; i < 2; ++i) {
        double wert = 0;
        if (!TryStrToFloat(texts[i], wert, '.'))
            return {};
        const std::optional<int> own = PollOfValue(wert, indices[i]);
        if (!own)
            return {};
        polls.insert(*own);
    }
    return polls;
}

// Liveness bound of one request: far above what a working service needs on
// loopback, far below the com poller's read deadline that a blocked service
// would show.
constexpr auto cAnswerLimit = 4s;

TShown Probe(std::uint16_t port) {
    TShown shown;
    const auto page = test::HttpRequest(port, "GET", "/", {}, cAnswerLimit);
    const auto catalogue = test::HttpRequest(port, "GET", "/data.json", {}, cAnswerLimit);
    if (!page || page->Status != 200)
        shown.Fault = "the page did not answer";
    else
        shown.Page = PollsOfPage(page->Body);
    if (!catalogue || catalogue->Status != 200)
        shown.Fault += " the catalogue did not answer";
    else
        shown.Catalogue = PollsOfCatalogue(catalogue->Body);
    if (shown.Fault.empty() && (shown.Page.empty() || shown.Catalogue.empty()))
        shown.Fault = "values of no good poll: " + page->Body;
    return shown;
}

std::string Describe(const std::set<int>& polls) {
    std::string text;
    for (const int poll : polls)
        text += (text.empty() ? "" : "+") + std::to_string(poll);
    return text.empty() ? "?" : text;
}

std::string Describe(const TShown& shown) {
    return shown.Fault + " page poll " + Describe(shown.Page) + ", catalogue poll " +
           Describe(shown.Catalogue);
}

bool ShowsOneOf(const TShown& shown, const std::set<int>& allowed) {
    const auto isAllowed = [&allowed](int poll) { return allowed.count(poll) > 0; };
    return shown.Fault.empty() && std::all_of(shown.Page.begin(), shown.Page.end(), isAllowed) &&
           std::all_of(shown.Catalogue.begin(), shown.Catalogue.end(), isAllowed);
}

// Probes until page and catalogue both show `poll`; every probe answers in
// time and shows a poll of `allowed`.
::testing::AssertionResult ComesToShow(std::uint16_t port, const std::set<int>& allowed, int poll,
                                       std::chrono::seconds limit) {
    const auto deadline = TClock::now() + limit;
    for (;;) {
        const TShown shown = Probe(port);
        if (!ShowsOneOf(shown, allowed))
            return ::testing::AssertionFailure() << Describe(shown);
        if (shown.Page == std::set<int>{poll} && shown.Catalogue == std::set<int>{poll})
            return ::testing::AssertionSuccess();
        if (TClock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "still " << Describe(shown) << " after " << limit.count() << " s";
        std::this_thread::sleep_for(150ms);
    }
}

// Probes until the stand-in has begun `steps` steps; every probe made before
// that answers in time and shows exactly `poll`.
::testing::AssertionResult KeepsShowing(std::uint16_t port, int poll,
                                        const test::TScriptedComService& comService, int steps,
                                        std::chrono::seconds limit) {
    const auto deadline = TClock::now() + limit;
    for (;;) {
        if (comService.StepsBegun() >= steps)
            return ::testing::AssertionSuccess();
        const TShown shown = Probe(port);
        // A step that began during the probe may already show in it.
        if (!ShowsOneOf(shown, {poll}) && comService.StepsBegun() < steps)
            return ::testing::AssertionFailure()
                   << Describe(shown) << " at step " << comService.StepsBegun() + 1;
        if (TClock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "the com stand-in reached step " << comService.StepsBegun() << " of " << steps;
        std::this_thread::sleep_for(150ms);
    }
}

// The polls logged for a monitor, once they are `expected` or after a few
// seconds: the catalogue takes a poll's values just before they are saved.
std::vector<int> LoggedPolls(const std::string& folder, int32_t index, const std::vector<int>& expected) {
    const auto deadline = TClock::now() + 10s;
    TDayFileSaves file;
    for (;;) {
        EXPECT_TRUE(ReadDaySaves(folder, index, DateOf(Now()), file, true));
        if (file.Saves == expected || TClock::now() >= deadline)
            return file.Saves;
        std::this_thread::sleep_for(100ms);
    }
}

// The com service answers, one poll after the other: good values, an error
// status, text that is no JSON, JSON of the wrong shape, bytes that are no
// HTTP, and good values again. The service answers at once throughout, keeps
// the first values until the second good answer and then shows those.
// The start of a TLS handshake and a NUL: no HTTP client can read it.
constexpr char cNotHttp[] = "\x16\x03\x01\x02\x00garbage\r\n\r\n\0\xff";

TEST_F(DataServiceFaultTest, AnswersThatAreNoDataChangeNoValue) {
    ASSERT_TRUE(ComPortIsFree());
    const std::vector<TComStep> script = {
        {TComAnswer::caDocument, DocumentOf(1)},
        {TComAnswer::caStatus500, DocumentOf(3)},
        {TComAnswer::caDocument, "<html>Service Unavailable</html>"},
        // Valid JSON of the wrong shape after one good entry: nothing of it may stick.
        {TComAnswer::caDocument, R"({"Data":[{"Index":0,"Wert":4000.5},{"Index":255,"Wert":4255.5},7]})"},
        {TComAnswer::caNotHttp, std::string(cNotHttp, sizeof cNotHttp - 1)},
        {TComAnswer::caDocument, DocumentOf(2)},
    };
    const int lastStep = static_cast<int>(script.size());
    test::TScriptedComService comService(cComPort, script);
    auto service = StartDataService();
    comService.FollowOnly(service->Pid());

    ASSERT_TRUE(ComesToShow(FWebPort, {0, 1}, 1, 30s)) << "first poll";
    ASSERT_TRUE(KeepsShowing(FWebPort, 1, comService, lastStep, std::chrono::seconds(15 * lastStep)))
        << "faulty answers";
    ASSERT_TRUE(ComesToShow(FWebPort, {1, 2}, 2, 15s)) << "good again";

    // No faulty answer logs anything: the day files have a gap there. (A text
    // that is no JSON used to log the kept values once more.)
    const std::vector<int> logged = {1, 2};
    for (const int32_t index : {0, 47, 255})
        EXPECT_EQ(LoggedPolls(Folder(), index, logged), logged) << "monitor " << index;
    StopService(*service);
    // The four faulty polls in a row are one line, the good one after them another.
    const std::string log = service->Stderr();
    EXPECT_EQ(test::LinesWith(log, cPollFailed), 1) << log;
    EXPECT_EQ(test::LinesWith(log, cPollsGood), 1) << log;
    EXPECT_EQ(test::LinesWithNoneOf(log, {cStartLine, test::cSlowStopLine, cPollFailed, cPollsGood}),
              std::vector<std::string>{})
        << log;
}

// The com service accepts and stays silent, trickles its answer slower than
// any poll may wait, and has its port closed for one poll. None of this holds
// up a page, and none of the values that trickled in are taken.
TEST_F(DataServiceFaultTest, SilentTricklingOrClosedComServiceNeverHoldsTheServiceUp) {
    ASSERT_TRUE(ComPortIsFree());
    const std::vector<TComStep> script = {
        {TComAnswer::caDocument, DocumentOf(1)},
        {TComAnswer::caSilent, ""},
        // The whole answer would be there after eight seconds: only a poller
        // without an overall read deadline would take these values.
        {TComAnswer::caTrickle, DocumentOf(5), 8s},
        {TComAnswer::caClosed, ""},
        {TComAnswer::caDocument, DocumentOf(2)},
        {TComAnswer::caSilent, ""},
    };
    const int goodAgain = 5, silentAtTheEnd = 6;
    test::TScriptedComService comService(cComPort, script);
    auto service = StartDataService();
    comService.FollowOnly(service->Pid());

    ASSERT_TRUE(ComesToShow(FWebPort, {0, 1}, 1, 30s)) << "first poll";
    ASSERT_TRUE(KeepsShowing(FWebPort, 1, comService, goodAgain, 75s)) << "silent, trickling, closed";
    ASSERT_TRUE(ComesToShow(FWebPort, {1, 2}, 2, 15s)) << "good again";
    const std::vector<int> logged = {1, 2};
    for (const int32_t index : {0, 47, 255})
        EXPECT_EQ(LoggedPolls(Folder(), index, logged), logged) << "monitor " << index;

    // A stop while a poll waits for a silent com service ends at once.
    ASSERT_TRUE(comService.WaitForStepsBegun(silentAtTheEnd, 20s));
    ASSERT_TRUE(ComesToShow(FWebPort, {2}, 2, 5s)) << "during the last poll";
    StopService(*service);
    // Silent, trickling and closed in a row are one line; the last silent
    // poll may or may not have timed out before the stop.
    const std::string log = service->Stderr();
    EXPECT_GE(test::LinesWith(log, cPollFailed), 1) << log;
    EXPECT_LE(test::LinesWith(log, cPollFailed), 2) << log;
    EXPECT_EQ(test::LinesWith(log, cPollsGood), 1) << log;
    EXPECT_EQ(test::LinesWithNoneOf(log, {cStartLine, test::cSlowStopLine, cPollFailed, cPollsGood}),
              std::vector<std::string>{})
        << log;
}

// ---- Paths out of the web folder -------------------------------------------------

TEST_F(DataServiceFaultTest, PathsOutOfTheWebFolderAreNeverServed) {
    // Files beside and outside the web folder, each with its own marker.
    FData.WriteFile("outside.html", "OUTSIDE-HTML-5e1c");
    FData.WriteFile("outside.png", "OUTSIDE-PNG-5e1c");
    FData.WriteFile("private/index.html", "OUTSIDE-INDEX-5e1c");
    const fs::path www = FData.File("www");
    fs::create_symlink("../outside.html", www / "link.html");
    fs::create_symlink(FData.File("outside.html"), www / "absolute.html");
    fs::create_symlink("../outside.png", www / "link.png");
    fs::create_symlink("../monitorlist.json", www / "link.json");
    fs::create_symlink("../settings.dat", www / "settings.html");
    fs::create_symlink("../private", www / "private");
    fs::create_symlink("..", www / "up");
    const std::string settingsBytes = FData.ReadFile("settings.dat");
    const std::vector<std::string> secrets = {"OUTSIDE-", settingsBytes, FData.ReadFile("monitorlist.json")};

    const std::string outside = FData.File("outside.html").string();
    const std::string longName(5000, 'a');
    std::string deep;
    for (int i = 0; i < 1500; ++i)
        deep += "/a";
    const std::vector<std::string> targets = {
        "/%2e%2e/settings.dat", "/..%2fsettings.dat", "/a/../../settings.dat", "/%2E%2E%2Fsettings.dat",
        "/%2e%2e/outside.html", "/..%2foutside.html", "/a/../../outside.html", "/..%5coutside.html",
        "/a/%2e%2e/%2e%2e/outside.html", "/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd", "/%2e%2e/outside.png",
        "/%2e%2e/monitorlist.json", "/..%2fmonitorlist.json",
        // A NUL byte ends the name for the operating system, not for us.
        "/outside.html%00", "/index.html%00", "/%00../outside.html", "/..%00/outside.html",
        "/link.html%00.png",
        // Absolute paths inside the document.
        "/" + outside, "/%2f" + outside.substr(1), "//" + outside,
        // Links inside the web folder that lead out of it.
        "/link.html", "/absolute.html", "/link.png", "/link.json", "/settings.html", "/private/index.html",
        "/private/", "/up/outside.html", "/up/settings.dat", "/up/monitorlist.json",
        "/up/www/../outside.html", "/up/private/index.html",
        // Long paths and queries.
        "/" + std::string(100 * 1024, 'a') + ".html", "/index.html?x=" + std::string(100 * 1024, 'b'),
        "/up/outside.html?" + std::string(100 * 1024, 'c'), "/" + longName + ".html", deep + "/outside.html",
        deep + "/../../outside.html"};

    auto service = StartDataService();
    const auto index = test::HttpGet(FWebPort, "/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->Status, 200) << "the web folder itself is served";
    for (const std::string& target : targets) {
        const std::string shown =
            target.size() > 120 ? target.substr(0, 60) + "...(" + std::to_string(target.size()) + " bytes)"
                                : target;
        const auto reply = test::HttpRequest(FWebPort, "GET", target, {}, 10s);
        ASSERT_TRUE(reply.has_value()) << shown << ": no answer";
        for (const std::string& secret : secrets)
            EXPECT_EQ(reply->Body.find(secret), std::string::npos) << shown << " served a file outside www";
        // A .json document that is not a file of the web folder is the catalogue.
        const bool catalogue = reply->Status == 200 && target.find(".json") != std::string::npos &&
                               reply->Body.find("\"SH\"") != std::string::npos;
        const std::set<int> refused = {400, 404, 414, 431};
        EXPECT_TRUE(refused.count(reply->Status) || catalogue) << shown << " answered " << reply->Status;
    }
    StopService(*service);
}

} // namespace
} // namespace vyr
