#include "datasvc/history/uDaySummary.h"
#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uMonLogThread.h"
#include "datasvc/history/uPendingSamples.h"
#include "datasvc/history/uRetention.h"
#include "platform/core/MainThread.h"
#include "platform/files/Files.h"
#include "support/FaultyFileSystem.h"
#include "support/History.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <unistd.h>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::TTempFolder;
using namespace std::chrono_literals;

// A log thread whose clock the test sets, so that a change of day can be
// made to happen. Unless told otherwise it writes the day files out at every
// poll, so that a test sees each poll in them at once.
class TClockedLogThread : public TMonLogThread {
  public:
    TClockedLogThread(std::string Path, const TSettings& Settings, TDateTime now,
                      std::chrono::milliseconds writeOut = std::chrono::milliseconds(0))
        : TMonLogThread(std::move(Path), Settings), FNow(now) {
        SetWriteOutInterval(writeOut);
    }
    void SetNow(TDateTime now) { FNow = now; }

  protected:
    TDateTime CurrentTime() const override { return FNow.load(); }

  private:
    std::atomic<TDateTime> FNow;
};

const TDateTime Dec14 = EncodeDate(2026, 12, 14);
const TDateTime Dec15 = EncodeDate(2026, 12, 15);

std::unique_ptr<TMonitorList> Catalogue(std::initializer_list<std::pair<int32_t, double>> monitors) {
    auto list = std::make_unique<TMonitorList>();
    for (const auto& [index, wert] : monitors) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(index);
        monitor->SetWert(wert);
        monitor->SetFaktor(1.0);
        list->Add(std::move(monitor));
    }
    return list;
}

TSettings SettingsWith(TMonitorListe liste) {
    TSettings settings;
    settings.SetMonitorListe(std::move(liste));
    return settings;
}

// The samples of a day file; empty when there is none.
std::vector<double> DayWerte(const std::string& dir, int32_t index, TDateTime day) {
    TMonLogList list;
    list.LoadFromFile(DayFileName(dir, index, day), true);
    std::vector<double> werte;
    for (const auto& log : list)
        werte.push_back(log->Wert());
    return werte;
}

// The samples a start would find of a day: its file's, then what the poll
// journal holds of that day and the file does not.
std::vector<double> DurableWerte(const std::string& dir, int32_t index, TDateTime day) {
    TMonLogList list;
    list.SetMIndex(index);
    list.LoadFromFile(DayFileName(dir, index, day), true);
    TPollJournal journal(PollJournalName(dir));
    for (const TJournalPoll& poll : journal.Recover())
        if (poll.Day == day)
            list.AddMissing(poll.Samples);
    std::vector<double> werte;
    for (const auto& log : list)
        werte.push_back(log->Wert());
    return werte;
}

void WriteDay(const std::string& dir, int32_t index, TDateTime day, std::vector<double> werte) {
    TMonLogList list;
    list.SetDate(day);
    list.SetMIndex(index);
    for (double w : werte)
        list.AddLogEntry(index, w);
    list.SaveToFile(DayFileName(dir, index, day));
}

// Calls AddEntry until the day file of `index` shows that the set-up has
// happened (AddEntry before the set-up does nothing). Returns the calls made.
int AddEntryUntilLogged(TMonLogThread& thread, const TMonitorList& catalogue, const std::string& dir,
                        int32_t index, TDateTime day) {
    for (int calls = 1; calls <= 250; ++calls) {
        thread.AddEntry(catalogue);
        if (fs::exists(DayFileName(dir, index, day)))
            return calls;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// "dd.mm.yyyy hh:nn:ss,zzz: " + message; '9' stands for any digit.
bool IsProgressText(const std::string& text, const std::string& message) {
    const std::string stamp = "99.99.9999 99:99:99,999: ";
    if (text.size() != stamp.size() + message.size() ||
        text.compare(stamp.size(), message.size(), message) != 0)
        return false;
    for (std::size_t i = 0; i < stamp.size(); ++i)
        if (stamp[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != stamp[i])
            return false;
    return true;
}

// Stops the thread, keeping hand-overs to the main thread (this one) flowing.
bool StopAndWait(TThread& thread) {
    thread.Terminate();
    for (int i = 0; i < 200 && !thread.Finished(); ++i)
        TMainThread::WaitAndProcess(10ms);
    return thread.Finished();
}

TEST(MonLogThread, AddEntryBeforeSetUpAndAfterTearDownDoesNothing) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    auto thread = TThread::CreateSuspended<TClockedLogThread>(dir, SettingsWith({}), Dec14 + 0.5);
    const auto catalogue = Catalogue({{1, 5}});
    thread->AddEntry(*catalogue);
    EXPECT_FALSE(fs::exists(dir + "Log"));

    thread->Start();
    ASSERT_GT(AddEntryUntilLogged(*thread, *catalogue, dir, 1, Dec14), 0);
    ASSERT_TRUE(StopAndWait(*thread));
    EXPECT_EQ(thread->FatalError(), "");
    const std::vector<double> before = DayWerte(dir, 1, Dec14);
    thread->AddEntry(*catalogue);
    EXPECT_EQ(DayWerte(dir, 1, Dec14), before);
}

TEST(MonLogThread, SetUpTakesOverTodaysFilesAndListsEachIndexOnce) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    WriteDay(dir, 5, Dec14, {1, 2});
    WriteDay(dir, 7, Dec14, {3});
    // 7 is configured but not in the catalogue; 5 is listed twice.
    auto thread = TThread::Create<TClockedLogThread>(dir, SettingsWith({5, 7, 5}), Dec14 + 0.5);
    const auto catalogue = Catalogue({{5, 10}, {6, 20}});
    // Calls before the set-up add nothing; the one that creates 6's file is the first.
    ASSERT_GT(AddEntryUntilLogged(*thread, *catalogue, dir, 6, Dec14), 0);
    thread->AddEntry(*catalogue);
    EXPECT_EQ(DayWerte(dir, 5, Dec14), (std::vector<double>{1, 2, 10, 10}));
    EXPECT_EQ(DayWerte(dir, 6, Dec14), (std::vector<double>{20, 20}));
    EXPECT_EQ(DayWerte(dir, 7, Dec14), std::vector<double>{3});
    ASSERT_TRUE(StopAndWait(*thread));
}

TEST(MonLogThread, DamagedFileAtSetUpIsMovedAsideAndLoggingGoesOn) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 5, Dec14);
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << "broken";
    auto thread = TThread::Create<TClockedLogThread>(dir, SettingsWith({5}), Dec14 + 0.5);
    const auto catalogue = Catalogue({{5, 10}});
    // The file exists from the start: wait for the set-up through the aside copy.
    for (int i = 0; i < 250 && !fs::exists(name + ".damaged"); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(name + ".damaged"));
    thread->AddEntry(*catalogue);
    EXPECT_EQ(DayWerte(dir, 5, Dec14), std::vector<double>{10});
    ASSERT_TRUE(StopAndWait(*thread));
    EXPECT_EQ(thread->FatalError(), "");
}

TEST(MonLogThread, ChangeOfDayStartsNewFilesForTheCatalogue) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    WriteDay(dir, 7, Dec14, {3});
    auto thread =
        TThread::Create<TClockedLogThread>(dir, SettingsWith({7}), Dec14 + EncodeTime(23, 59, 59, 0));
    const auto catalogue = Catalogue({{1, 10}, {2, 20}});
    ASSERT_GT(AddEntryUntilLogged(*thread, *catalogue, dir, 1, Dec14), 0);
    const std::vector<double> day14 = DayWerte(dir, 1, Dec14);

    thread->SetNow(Dec15 + EncodeTime(0, 0, 1, 0));
    int calls = 0;
    for (; calls < 100 && !fs::exists(DayFileName(dir, 1, Dec15)); ++calls) {
        std::this_thread::sleep_for(20ms);
        thread->AddEntry(*catalogue);
    }
    ASSERT_TRUE(fs::exists(DayFileName(dir, 1, Dec15)));
    // The first save after the roll-over holds one sample per catalogue monitor.
    EXPECT_EQ(DayWerte(dir, 1, Dec15), std::vector<double>{10});
    EXPECT_EQ(DayWerte(dir, 2, Dec15), std::vector<double>{20});
    const std::vector<double> day14Final = DayWerte(dir, 1, Dec14);
    EXPECT_EQ(day14Final.size(), day14.size() + std::size_t(calls - 1));

    thread->AddEntry(*catalogue);
    EXPECT_EQ(DayWerte(dir, 1, Dec15), (std::vector<double>{10, 10}));
    EXPECT_EQ(DayWerte(dir, 1, Dec14), day14Final);
    // The configured monitor outside the catalogue has no file for the new day.
    EXPECT_FALSE(fs::exists(DayFileName(dir, 7, Dec15)));
    EXPECT_EQ(DayWerte(dir, 7, Dec14), std::vector<double>{3});
    // The ended day's files got their summaries, made from their last content.
    for (const int32_t index : {1, 2}) {
        const std::string dayFile = DayFileName(dir, index, Dec14);
        TFileStamp stamp;
        ASSERT_TRUE(FileSystem().FileStamp(dayFile, stamp));
        std::string bytes;
        ASSERT_TRUE(FileSystem().ReadWholeFile(DaySummaryFileName(dayFile), bytes)) << index;
        EXPECT_TRUE(DecodeDaySummary(bytes, stamp)) << index;
        std::string dayBytes;
        ASSERT_TRUE(FileSystem().ReadWholeFile(dayFile, dayBytes));
        EXPECT_TRUE(bytes == MakeDaySummaryFile(dayBytes, Dec14, stamp)) << index;
    }
    EXPECT_FALSE(fs::exists(DaySummaryFileName(DayFileName(dir, 1, Dec15))));
    ASSERT_TRUE(StopAndWait(*thread));
}

// At start the past days get the summaries they lack (none, a torn one, one
// of an older content of the day file), those that have a current one keep
// it, and the day the thread keeps samples of gets none; the hour buckets are
// kept for the first long graph.
TEST(MonLogThread, PastDaysLackingASummaryGetOneAtStart) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    const TDateTime Dec10 = EncodeDate(2026, 12, 10);
    for (int day = 10; day <= 14; ++day)
        for (const int32_t index : {1, 2})
            test::WriteDay(
                dir, index, EncodeDate(2026, 12, day),
                {{EncodeDate(2026, 12, day) + 0.25, 1.0 * day}, {EncodeDate(2026, 12, day) + 0.5, 2.0}});
    const auto summaryOf = [&](TDateTime day, int32_t index) {
        return DaySummaryFileName(DayFileName(dir, index, day));
    };
    // Readers keep summaries of files that have not changed for a while only.
    const auto settle = [](const fs::path& file) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    for (const auto& entry : fs::directory_iterator(dir + "Log/Monitor/"))
        settle(entry.path());
    const auto current = [&](TDateTime day, int32_t index) {
        TFileStamp stamp;
        std::string bytes;
        return FileSystem().FileStamp(DayFileName(dir, index, day), stamp) &&
               FileSystem().ReadWholeFile(summaryOf(day, index), bytes) && DecodeDaySummary(bytes, stamp);
    };
    // 10 December has its summaries already; 11 December's of monitor 1 is
    // torn, and its day file got a sample since its summary was made.
    for (const int32_t index : {1, 2})
        ASSERT_TRUE(TDaySummaryStore::Process().WriteFor({Dec10, DayFileName(dir, index, Dec10)}));
    const TDateTime Dec11 = Dec10 + 1;
    std::ofstream(summaryOf(Dec11, 1)) << "torn";
    ASSERT_TRUE(TDaySummaryStore::Process().WriteFor({Dec11, DayFileName(dir, 2, Dec11)}));
    test::WriteDay(dir, 2, Dec11, {{Dec11 + 0.1, 11}, {Dec11 + 0.2, 22}, {Dec11 + 0.3, 33}});
    settle(DayFileName(dir, 2, Dec11));
    TDaySummaryStore::Process().Clear();
    const long long madeBefore = TDaySummaryStore::Process().Made();

    testing::internal::CaptureStderr();
    auto thread = TThread::Create<TClockedLogThread>(dir, SettingsWith({1, 2}), Dec14 + 0.5);
    for (int i = 0; i < 500 && !current(Dec14 - 1, 2); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(StopAndWait(*thread));
    const std::string told = testing::internal::GetCapturedStderr();

    for (TDateTime day = Dec10; day < Dec14; day += 1)
        for (const int32_t index : {1, 2})
            EXPECT_TRUE(current(day, index)) << FormatDateTime("dd.mm.", day) << " " << index;
    EXPECT_EQ(TDaySummaryStore::Process().Made() - madeBefore, 6);
    EXPECT_NE(told.find("made the summaries of 6 past day files in "), std::string::npos) << told;
    for (const int32_t index : {1, 2})
        EXPECT_FALSE(fs::exists(summaryOf(Dec14, index))) << index;
    // Eight days' hour buckets are kept: a graph finds them without a read.
    EXPECT_GE(TDaySummaryStore::Process().BytesKept(), 8 * 24 * sizeof(TSummaryBucket));
}

TEST(MonLogThread, FailedSaveIsToldOnceAndItsSamplesGoToTheNextSave) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    auto thread = TThread::Create<TClockedLogThread>(dir, SettingsWith({}), Dec14 + 0.5);
    const auto catalogue = Catalogue({{1, 10}, {2, 20}});
    ASSERT_GT(AddEntryUntilLogged(*thread, *catalogue, dir, 2, Dec14), 0);
    // Monitor 1's day file is replaced by something that cannot be written.
    const std::string name = DayFileName(dir, 1, Dec14);
    const std::vector<double> before = DayWerte(dir, 1, Dec14);
    fs::rename(name, dir + "kept");
    fs::create_directories(name + "/x");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(thread->AddEntry(*catalogue));
    thread->AddEntry(*catalogue);
    const std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(failing.begin(), failing.end(), '\n'), 1) << failing;
    EXPECT_NE(failing.find(name), std::string::npos) << failing;

    fs::remove_all(name);
    fs::rename(dir + "kept", name);
    testing::internal::CaptureStderr();
    thread->AddEntry(*catalogue);
    const std::string healed = testing::internal::GetCapturedStderr();
    EXPECT_NE(healed.find(name + ": the day file is saved again"), std::string::npos) << healed;
    EXPECT_EQ(DayWerte(dir, 1, Dec14).size(), before.size() + 3);
    ASSERT_TRUE(StopAndWait(*thread));
}

TEST(MonLogThread, ProgressTextsReachTheHandlerOnTheMainThread) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    std::vector<std::string> texts;
    std::vector<bool> onMain;
    auto thread = TThread::CreateSuspended<TClockedLogThread>(dir, SettingsWith({}), Now());
    thread->SetOnProgramLog([&](const std::string& text) {
        texts.push_back(text);
        onMain.push_back(TMainThread::IsMainThread());
    });
    thread->Start();
    for (int i = 0; i < 200 && texts.empty(); ++i)
        TMainThread::WaitAndProcess(10ms);
    thread->AddEntry(*Catalogue({}));
    ASSERT_TRUE(StopAndWait(*thread));
    ASSERT_EQ(texts.size(), 3u);
    const char* messages[] = {"MonLogThread: Started", "MonLogThread: AddEntry", "MonLogThread: Stopped"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(IsProgressText(texts[i], messages[i])) << texts[i];
        EXPECT_TRUE(onMain[i]);
    }
}

TEST(MonLogThread, StopsWithinOnePassOfTheWatch) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    auto thread = TThread::Create<TClockedLogThread>(dir, SettingsWith({}), Now());
    std::this_thread::sleep_for(50ms);
    thread->Terminate();
    // The owner waits at most this long before it lets go of the thread.
    EXPECT_TRUE(thread->WaitFor(500ms));
    EXPECT_EQ(thread->FatalError(), "");
}

// ---- Saves that fail, through the file layer's double --------------------------

using test::TFaultyFileSystem;
using test::TFileOp;

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// What the log thread tells its metrics of failing saves.
class TSaveStateCounters : public THistoryCounters {
  public:
    void SamplesAppended(std::uint64_t) override {}
    void SaveFailed() override {}
    void BytesWritten(std::uint64_t) override {}
    void DayFileSavesFailing(bool Failing) override { FFailing = Failing; }
    bool Failing() const { return FFailing.load(); }

  private:
    std::atomic<bool> FFailing{false};
};

// A log thread of three monitors on 14 December whose files live in the
// fault-injecting double. The double is used by one thread at a time: the
// log thread until its set-up is done, then the test (the thread sleeps
// until midnight, which its clock never reaches unless the test moves it).
class FaultyLogThreadTest : public ::testing::Test {
  protected:
    static constexpr const char* Dir = "/data/";

    void StartThread(TDateTime now = Dec14 + 0.5, std::chrono::milliseconds writeOut = 0ms) {
        FThread = TThread::CreateSuspended<TClockedLogThread>(Dir, SettingsWith({1, 2, 3}), now, writeOut);
        FThread->SetMetrics(FCounters);
        FThread->Start();
        for (int i = 0; i < 500 && !FThread->IsSetUp(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(FThread->IsSetUp()) << FThread->FatalError();
    }

    // One poll's samples: every monitor gets the poll's number as its value.
    void Poll(int number) {
        FThread->AddEntry(*Catalogue({{1, number}, {2, number}, {3, number}}));
        FPolls.push_back(number);
    }

    std::vector<double> Polled() const { return {FPolls.begin(), FPolls.end()}; }

    void TearDown() override {
        if (FThread) {
            EXPECT_TRUE(StopAndWait(*FThread));
        }
    }

    TFaultyFileSystem FFiles;
    TScopedFileSystem FUse{FFiles};
    const std::shared_ptr<TSaveStateCounters> FCounters = std::make_shared<TSaveStateCounters>();
    TThread::TPtr<TClockedLogThread> FThread;
    std::vector<int> FPolls;
};

// The folder cannot be written for a while (root ignores file modes, so the
// double refuses creates and writes): one line, and afterwards the samples of
// the meantime are all in the files.
TEST_F(FaultyLogThreadTest, FolderUnwritableMidDayIsOneLineAndLosesNoSample) {
    StartThread();
    Poll(1);
    Poll(2);
    FFiles.FailEvery(TFileOp::foCreate, EACCES);
    FFiles.FailEvery(TFileOp::foWrite, EACCES);
    testing::internal::CaptureStderr();
    for (int poll = 3; poll <= 8; ++poll)
        Poll(poll);
    const std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(failing), 1) << failing;
    EXPECT_NE(failing.find("Permission denied"), std::string::npos) << failing;
    EXPECT_NE(failing.find("Log/Monitor"), std::string::npos) << failing;

    FFiles.StopFailing();
    testing::internal::CaptureStderr();
    Poll(9);
    Poll(10);
    const std::string healed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(healed), 1) << healed;
    EXPECT_NE(healed.find("saved again"), std::string::npos) << healed;
    for (int32_t index : {1, 2, 3})
        EXPECT_EQ(DayWerte(Dir, index, Dec14), Polled()) << index;
}

// A save that fails (a full disk, a failing flush) keeps its samples; after a
// power cut every sample of the saves that were reported done is there (in
// the day files, or in the journal for the next start to bring back). Both
// ways a poll is made durable: the day files written out at every poll, and
// the journal between write-outs.
class InjectedFaultsTest : public FaultyLogThreadTest,
                           public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(InjectedFaultsTest, LoseNoSampleOfASaveReportedDone) {
    struct TFault {
        TFileOp Op;
        int Error;
        const char* Reason;
    };
    const bool journaled = GetParam() > 0ms;
    // The flush a poll makes: the journal's, or the write-out's.
    const TFileOp flush = journaled ? TFileOp::foSync : TFileOp::foSyncFileSystem;
    const TFault faults[] = {{TFileOp::foWrite, ENOSPC, "No space left on device"},
                             {flush, EIO, "Input/output error"},
                             {TFileOp::foWrite, EIO, "Input/output error"}};
    StartThread(Dec14 + 0.5, GetParam());
    Poll(1); // the files (or the journal) exist: later saves append
    int poll = 1;
    for (const TFault& fault : faults) {
        for (int nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(std::string(fault.Reason) + ", operation " + std::to_string(nth));
            const auto& done = FFiles.Operations();
            const auto before = std::count_if(
                done.begin(), done.end(), [&](const test::TFileOpRecord& op) { return op.Op == fault.Op; });
            FFiles.FailNth(fault.Op, static_cast<int>(before) + nth, fault.Error);
            // The fault falls into one of four polls; the fifth works again,
            // so that the next fault is news.
            testing::internal::CaptureStderr();
            for (int i = 0; i < 5; ++i)
                Poll(++poll);
            const std::string told = testing::internal::GetCapturedStderr();
            FFiles.Reboot(); // the power goes: only what is durable stays
            for (int32_t index : {1, 2, 3})
                EXPECT_EQ(DurableWerte(Dir, index, Dec14), Polled()) << "monitor " << index << "\n" << told;
            EXPECT_NE(told.find(fault.Reason), std::string::npos) << told;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WriteOut, InjectedFaultsTest,
                         ::testing::Values(std::chrono::milliseconds(0),
                                           std::chrono::milliseconds(std::chrono::hours(1))),
                         [](const auto& info) { return info.param.count() == 0 ? "EveryPoll" : "Hourly"; });

// Samples that wait for a save are written before the day's lists are let
// go: at the change of day and at the stop.
TEST_F(FaultyLogThreadTest, UnsavedSamplesAreWrittenAtTheChangeOfDayAndAtTheStop) {
    StartThread(Dec14 + EncodeTime(23, 59, 0, 0));
    Poll(1);
    FFiles.FailEvery(TFileOp::foWrite, ENOSPC);
    testing::internal::CaptureStderr();
    Poll(2);
    Poll(3);
    FFiles.StopFailing();
    FThread->SetNow(Dec15 + EncodeTime(0, 0, 10, 0));
    Poll(4);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DayWerte(Dir, 1, Dec14), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(DayWerte(Dir, 1, Dec15), std::vector<double>{4});

    FFiles.FailEvery(TFileOp::foWrite, ENOSPC);
    testing::internal::CaptureStderr();
    Poll(5);
    FFiles.StopFailing();
    ASSERT_TRUE(StopAndWait(*FThread));
    testing::internal::GetCapturedStderr();
    FFiles.Reboot();
    EXPECT_EQ(DayWerte(Dir, 1, Dec15), (std::vector<double>{4, 5}));
}

TEST_F(FaultyLogThreadTest, TemporaryFilesOfADeadProcessAreRemovedAtStart) {
    const std::string day = DayFileName(Dir, 1, Dec14);
    const std::string dead = TempFileName(day, 999999999, 3); // above any pid_max
    const std::string alive = TempFileName(day, ::getpid(), 4);
    const std::vector<std::string> kept = {alive, day + ".tmp", day + ".damaged", day + ".tmpx_1",
                                           std::string(Dir) + "Log/Monitor/notes.txt"};
    FFiles.PutDurableFile(dead, "half a save");
    for (const std::string& name : kept)
        FFiles.PutDurableFile(name, "x");
    testing::internal::CaptureStderr();
    StartThread();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(FFiles.Exists(dead));
    for (const std::string& name : kept)
        EXPECT_TRUE(FFiles.Exists(name)) << name;
    EXPECT_NE(told.find("removed 1 temporary files"), std::string::npos) << told;
}

// A Log folder that cannot be written at start is told in one line; the
// service runs on and saves every sample once it can.
TEST_F(FaultyLogThreadTest, FolderUnwritableAtStartIsToldAndEverySampleIsSavedLater) {
    FFiles.FailEvery(TFileOp::foCreate, EACCES);
    testing::internal::CaptureStderr();
    StartThread();
    const std::string atStart = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(atStart), 1) << atStart;
    EXPECT_NE(atStart.find("/data/Log/Monitor/: cannot write the Log folder"), std::string::npos) << atStart;
    testing::internal::CaptureStderr();
    Poll(1);
    Poll(2);
    const std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failing, "") << "told at start already";
    EXPECT_TRUE(FCounters->Failing());
    FFiles.StopFailing();
    testing::internal::CaptureStderr();
    Poll(3);
    const std::string healed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(healed), 1) << healed;
    EXPECT_NE(healed.find("saved again"), std::string::npos) << healed;
    EXPECT_FALSE(FCounters->Failing());
    for (int32_t index : {1, 2, 3})
        EXPECT_EQ(DayWerte(Dir, index, Dec14), Polled()) << index;
}

// The Log folder is there but its day-file folder cannot be made: the start
// tells the folder with the system's reason once, no save of the monitors
// tells it again, and the first poll after it can be made tells the end.
// The journal cannot be written either and adds no line of its own.
TEST_F(FaultyLogThreadTest, AFolderThatCannotBeMadeIsOneLineWithItsReasonUntilItCanBe) {
    FFiles.RequireFolder(std::string(Dir) + "Log");
    FFiles.FailEvery(TFileOp::foCreateFolder, EACCES);
    testing::internal::CaptureStderr();
    StartThread();
    Poll(1);
    Poll(2);
    Poll(3);
    const std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(failing), 1) << failing;
    EXPECT_NE(failing.find("Cannot create folder \"/data/Log/Monitor\": Permission denied"),
              std::string::npos)
        << failing;
    EXPECT_TRUE(FCounters->Failing());

    FFiles.StopFailing();
    testing::internal::CaptureStderr();
    Poll(4);
    Poll(5);
    const std::string healed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(healed), 1) << healed;
    EXPECT_NE(healed.find("3 day files are saved again, no sample is missing"), std::string::npos) << healed;
    EXPECT_FALSE(FCounters->Failing());
    for (int32_t index : {1, 2, 3})
        EXPECT_EQ(DayWerte(Dir, index, Dec14), Polled()) << index;
}

// Mid-day the files fail for one cause, then for another, then work again:
// one line per cause, each naming the folder with the system's reason (not
// one per monitor), and one line for the end, told at the first poll that
// can save again, also between write-outs.
TEST_F(FaultyLogThreadTest, SavesThatFailAreToldOncePerCauseWithTheReasonAndTheEndOnce) {
    struct TCause {
        std::vector<TFileOp> Ops;
        int Error;
        const char* Reason;
    };
    const TCause unwritable{{TFileOp::foCreate, TFileOp::foWrite}, EACCES, "Permission denied"};
    const TCause full{{TFileOp::foWrite}, ENOSPC, "No space left on device"};
    const TCause broken{{TFileOp::foWrite, TFileOp::foSync}, EIO, "Input/output error"};
    for (const auto writeOut : {0ms, std::chrono::milliseconds(std::chrono::hours(1))}) {
        for (const auto& causes :
             {std::vector<TCause>{unwritable, full}, std::vector<TCause>{full, broken, unwritable}}) {
            SCOPED_TRACE(std::string(causes.front().Reason) + ", write-out every " +
                         std::to_string(writeOut.count()) + " ms");
            StartThread(Dec14 + 0.5, writeOut);
            Poll(1);
            for (const TCause& cause : causes) {
                FFiles.StopFailing();
                for (const TFileOp op : cause.Ops)
                    FFiles.FailEvery(op, cause.Error);
                testing::internal::CaptureStderr();
                for (int i = 0; i < 3; ++i)
                    Poll(FPolls.back() + 1);
                const std::string told = testing::internal::GetCapturedStderr();
                EXPECT_EQ(Lines(told), 1) << told;
                EXPECT_NE(told.find(std::string(": ") + cause.Reason), std::string::npos) << told;
                EXPECT_NE(told.find("/data/Log/Monitor: cannot save 3 day files"), std::string::npos) << told;
                EXPECT_TRUE(FCounters->Failing());
            }
            FFiles.StopFailing();
            testing::internal::CaptureStderr();
            Poll(FPolls.back() + 1);
            Poll(FPolls.back() + 1);
            const std::string healed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(Lines(healed), 1) << healed;
            EXPECT_NE(healed.find("3 day files are saved again"), std::string::npos) << healed;
            EXPECT_FALSE(FCounters->Failing());
            for (int32_t index : {1, 2, 3})
                EXPECT_EQ(DurableWerte(Dir, index, Dec14), Polled()) << index;
            ASSERT_TRUE(StopAndWait(*FThread));
            FThread.reset();
            FPolls.clear();
            FFiles = TFaultyFileSystem();
        }
    }
}

// ---- The poll journal -----------------------------------------------------------

int CountOps(const std::vector<test::TFileOpRecord>& ops, std::size_t from, TFileOp op) {
    return static_cast<int>(
        std::count_if(ops.begin() + static_cast<std::ptrdiff_t>(from), ops.end(),
                      [&](const test::TFileOpRecord& record) { return record.Op == op; }));
}

// Between two write-outs a poll costs one write and one flush, of the
// journal; readers see every poll at once all the same, and the stop writes
// the day files out.
TEST_F(FaultyLogThreadTest, APollIsOneFlushAndReadersSeeItBeforeTheWriteOut) {
    StartThread(Dec14 + 0.5, std::chrono::hours(1));
    Poll(1); // makes the journal
    const std::size_t from = FFiles.Operations().size();
    for (int poll = 2; poll <= 6; ++poll)
        Poll(poll);
    const auto& ops = FFiles.Operations();
    EXPECT_EQ(CountOps(ops, from, TFileOp::foWrite), 5);
    EXPECT_EQ(CountOps(ops, from, TFileOp::foSync), 5);
    EXPECT_EQ(ops.size() - from, 10u);
    const std::string name = DayFileName(Dir, 2, Dec14);
    EXPECT_FALSE(FFiles.Exists(name)) << "written out before its time";
    std::string bytes;
    ASSERT_TRUE(ReadDayFileWithPending(name, bytes));
    std::vector<double> seen;
    ParseDayFileRecords(bytes, ParseDayFileHeader(bytes),
                        [&](const TDaySample& sample) { seen.push_back(sample.Wert); });
    EXPECT_EQ(seen, Polled());

    ASSERT_TRUE(StopAndWait(*FThread));
    FFiles.Reboot();
    for (int32_t index : {1, 2, 3})
        EXPECT_EQ(DayWerte(Dir, index, Dec14), Polled()) << index;
    EXPECT_FALSE(TPendingSamples::Process().Owes(name));
}

// A power cut at every operation of two days of polls, with the day files
// written out at every poll and only at the end of the day and at stop:
// after the reboot and a start, every poll that AddEntry returned from is in
// the day files, once, with nothing that was never polled, and every file
// can be read.
TEST(MonLogThreadPowerCut, EveryPollReportedDoneIsInTheDayFilesAfterTheNextStart) {
    const std::string dir = "/data/";
    const std::vector<int32_t> monitors = {1, 2, 3};
    struct TRun {
        int Operations = 0;
        std::vector<int> Confirmed;
        std::vector<int> Attempted;
    };
    const auto runDays = [&](test::TFaultyFileSystem& files, std::chrono::milliseconds writeOut, int cutAt) {
        TRun run;
        if (cutAt > 0)
            files.CutPowerAt(cutAt);
        auto thread =
            TThread::Create<TClockedLogThread>(dir, SettingsWith({1, 2, 3}), Dec14 + 0.999, writeOut);
        for (int i = 0; i < 500 && !thread->IsSetUp() && !thread->Finished(); ++i)
            std::this_thread::sleep_for(2ms);
        for (int poll = 1; poll <= 6 && thread->IsSetUp() && !files.PoweredOff(); ++poll) {
            if (poll == 4)
                thread->SetNow(Dec15 + EncodeTime(0, 0, 10, 0));
            run.Attempted.push_back(poll);
            try {
                thread->AddEntry(*Catalogue({{1, poll}, {2, poll}, {3, poll}}));
            } catch (const test::EPowerCut&) {
                break;
            }
            if (!files.PoweredOff())
                run.Confirmed.push_back(poll);
        }
        StopAndWait(*thread);
        run.Operations = static_cast<int>(files.Operations().size());
        return run;
    };
    for (const auto writeOut :
         {std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(1))}) {
        test::TFaultyFileSystem whole;
        int total = 0;
        {
            TScopedFileSystem use(whole);
            total = runDays(whole, writeOut, 0).Operations;
        }
        ASSERT_GT(total, 20);
        for (int cut = 1; cut <= total; ++cut) {
            SCOPED_TRACE("write-out every " + std::to_string(writeOut.count()) + " ms, cut at operation " +
                         std::to_string(cut) + " of " + std::to_string(total));
            test::TFaultyFileSystem files;
            TScopedFileSystem use(files);
            const TRun run = runDays(files, writeOut, cut);
            files.Reboot();
            auto again = TThread::Create<TClockedLogThread>(dir, SettingsWith({1, 2, 3}),
                                                            Dec15 + EncodeTime(0, 1, 0, 0));
            for (int i = 0; i < 500 && !again->IsSetUp(); ++i)
                std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(again->IsSetUp()) << again->FatalError();
            ASSERT_TRUE(StopAndWait(*again));
            for (const int32_t index : monitors) {
                std::vector<double> werte;
                ASSERT_NO_THROW({
                    werte = DayWerte(dir, index, Dec14);
                    const std::vector<double> dec15 = DayWerte(dir, index, Dec15);
                    werte.insert(werte.end(), dec15.begin(), dec15.end());
                }) << "monitor "
                   << index;
                std::vector<double> confirmed(run.Confirmed.begin(), run.Confirmed.end());
                std::vector<double> attempted(run.Attempted.begin(), run.Attempted.end());
                EXPECT_TRUE(std::includes(werte.begin(), werte.end(), confirmed.begin(), confirmed.end()))
                    << "monitor " << index << ": a poll reported done is missing"
                    << ": " << testing::PrintToString(werte);
                EXPECT_TRUE(std::includes(attempted.begin(), attempted.end(), werte.begin(), werte.end()))
                    << "monitor " << index << ": a sample twice, out of order or never polled";
            }
        }
    }
}

// ---- Keeping a limited number of days -------------------------------------------

TEST(DayFileNames, OnlyDayFileNamesHaveADay) {
    const struct {
        const char* Name;
        bool IsDayFile;
    } cases[] = {
        {"12_2026_12_14_Monitor.log", true},
        {"0_2025_01_01_Monitor.log", true},
        {"12_2026_12_14_Monitor.log.damaged", false},
        {"12_2026_12_14_Monitor.log.tmp123_4", false},
        {"12_2026_13_14_Monitor.log", false},
        {"x_2026_12_14_Monitor.log", false},
        {"_2026_12_14_Monitor.log", false},
        {"12_2026-12-14_Monitor.log", false},
        {"Journal.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DayOfDayFileName(c.Name).has_value(), c.IsDayFile) << c.Name;
    EXPECT_EQ(DayOfDayFileName("12_2026_12_14_Monitor.log"), Dec14);
}

// With -keepdays 7 on 14 December the files of 1 to 7 December go at start,
// those of 8 December at the change of day; nothing else is touched.
TEST(MonLogThread, KeepDaysRemovesExactlyTheDayFilesOfOlderDays) {
    TTempFolder folder{"monlogthread"};
    const std::string dir = folder.FolderWithSlash();
    for (int day = 1; day <= 14; ++day)
        for (const int32_t index : {1, 2})
            WriteDay(dir, index, EncodeDate(2026, 12, day), {1.0 * day});
    const std::string monitorFolder = dir + "Log/Monitor/";
    const std::vector<std::string> others = {"1_2026_12_01_Monitor.log.damaged", "notes.txt"};
    for (const std::string& name : others)
        std::ofstream(monitorFolder + name) << "x";
    const auto summaryOf = [&](int day, int32_t index) {
        return DaySummaryFileName(DayFileName(dir, index, EncodeDate(2026, 12, day)));
    };
    for (int day = 1; day <= 14; ++day)
        for (const int32_t index : {1, 2})
            std::ofstream(summaryOf(day, index)) << "x";
    const auto dayFiles = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(monitorFolder))
            if (DayOfDayFileName(entry.path().filename().string()))
                names.insert(entry.path().filename().string());
        return names;
    };
    const auto daysFrom = [&](int first) {
        std::set<std::string> names;
        for (int day = first; day <= 15; ++day)
            for (const int32_t index : {1, 2})
                if (fs::exists(DayFileName(dir, index, EncodeDate(2026, 12, day))))
                    names.insert(
                        fs::path(DayFileName(dir, index, EncodeDate(2026, 12, day))).filename().string());
        return names;
    };

    testing::internal::CaptureStderr();
    auto thread = TThread::CreateSuspended<TClockedLogThread>(dir, SettingsWith({1, 2}), Dec14 + 0.5);
    thread->SetKeepDays(7);
    thread->Start();
    const auto catalogue = Catalogue({{1, 3}, {2, 3}});
    for (int i = 0; i < 500 && !thread->IsSetUp(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(thread->IsSetUp()) << thread->FatalError();
    thread->AddEntry(*catalogue);
    const std::string atStart = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dayFiles(), daysFrom(8));
    EXPECT_EQ(dayFiles().size(), 14u);
    EXPECT_NE(atStart.find("removed 14 day files of the days before 08.12.2026 (-keepdays 7)"),
              std::string::npos)
        << atStart;
    // Their summaries went with them.
    for (int day = 1; day <= 14; ++day)
        for (const int32_t index : {1, 2})
            EXPECT_EQ(fs::exists(summaryOf(day, index)), day >= 8) << day << " " << index;

    testing::internal::CaptureStderr();
    thread->SetNow(Dec15 + 0.1);
    thread->AddEntry(*catalogue);
    const std::string nextDay = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dayFiles(), daysFrom(9));
    EXPECT_NE(nextDay.find("removed 2 day files"), std::string::npos) << nextDay;
    EXPECT_FALSE(fs::exists(summaryOf(8, 1)));
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(monitorFolder + name)) << name;
    ASSERT_TRUE(StopAndWait(*thread));
}

} // namespace
} // namespace vyr
