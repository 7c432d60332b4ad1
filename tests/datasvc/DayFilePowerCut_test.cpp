// A day of saves through a file system that fails or loses power at every
// step it takes: no sample whose save succeeded is ever lost, and no day file
// is left that the loader cannot read.
#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "support/FaultyFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vyr {
namespace {

using test::EPowerCut;
using test::TFaultyFileSystem;
using test::TFileOp;

const std::string Base = "/var/lib/vyrmon/";
const TDateTime Day = EncodeDate(2026, 12, 14);
// Monitors 1 and 2 start the day without a file; monitor 3 has one.
const std::vector<int32_t> Monitors = {1, 2, 3};
constexpr int32_t Adopted = 3;
// A sample that a save left behind its file's count: never a sample of the day.
constexpr double Leftover = -999;
// Saves before and after the service restarts in the middle of the day.
constexpr int SavesBeforeRestart = 3;
constexpr int SavesAfterRestart = 2;

double WertOf(int32_t monitor, int save) {
    return monitor * 100 + save;
}

// Monitor 3's file as an earlier run left it: two counted samples and,
// behind them, one whose save was cut before it could update the count.
std::string AdoptedFileBytes() {
    TMemoryStream records;
    for (const double wert : {WertOf(Adopted, -2), WertOf(Adopted, -1), Leftover}) {
        TMonLog log;
        log.SetDateTime(Day + 0.25);
        log.SetMIndex(Adopted);
        log.SetWert(wert);
        log.WriteToStream(&records);
    }
    return EncodeDayFileHeader(Day, Adopted, 2) + records.Bytes();
}

// What the day has asked to be saved, per monitor, and how much of it a
// save has confirmed.
struct TDayLedger {
    std::map<int32_t, std::vector<double>> Attempted;
    std::map<int32_t, std::size_t> Confirmed;
    int FailedSaves = 0;

    TDayLedger() {
        Attempted[Adopted] = {WertOf(Adopted, -2), WertOf(Adopted, -1)};
        Confirmed[Adopted] = 2;
    }
    void ConfirmAll() {
        for (const auto& [monitor, werte] : Attempted)
            Confirmed[monitor] = werte.size();
    }
};

std::unique_ptr<TMonitorList> CatalogueForSave(int save) {
    auto list = std::make_unique<TMonitorList>();
    for (const int32_t index : Monitors) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(index);
        monitor->SetWert(WertOf(index, save));
        monitor->SetFaktor(1);
        list->Add(std::move(monitor));
    }
    return list;
}

// One save of the log thread: a sample per monitor, then the day's files.
// A failed save is counted; the power cut ends the day.
void SaveOnce(TMonLogSummery& summery, int save, TDayLedger& ledger) {
    summery.AddMonitorValues(*CatalogueForSave(save));
    for (const int32_t index : Monitors)
        ledger.Attempted[index].push_back(WertOf(index, save));
    try {
        summery.SaveToDirectory();
        ledger.ConfirmAll();
    } catch (const EVyrError&) {
        ++ledger.FailedSaves;
    }
}

void StartDay(TMonLogSummery& summery) {
    summery.SetDate(Day);
    summery.LoadFromDirectory(Base);
}

// Fresh lists write whole files, later saves append; after the restart every
// list adopts the file its monitor has. Ends early at a power cut.
void RunDay(TDayLedger& ledger) {
    try {
        int save = 0;
        {
            TMonLogSummery summery;
            StartDay(summery);
            while (save < SavesBeforeRestart)
                SaveOnce(summery, save++, ledger);
        }
        TMonLogSummery restarted;
        StartDay(restarted);
        while (save < SavesBeforeRestart + SavesAfterRestart)
            SaveOnce(restarted, save++, ledger);
    } catch (const EPowerCut&) {
    }
}

std::vector<double> LoadWerte(int32_t monitor) {
    TMonLogList list;
    list.LoadFromFile(DayFileName(Base, monitor, Day), true);
    std::vector<double> werte;
    for (const auto& log : list)
        werte.push_back(log->Wert());
    return werte;
}

// Every file loads, and holds the samples the day asked for in order: all
// that a save confirmed, perhaps some of the save that was running, nothing
// else.
void ExpectEveryConfirmedSample(const TDayLedger& ledger, const std::string& where) {
    for (const int32_t monitor : Monitors) {
        std::vector<double> loaded;
        ASSERT_NO_THROW(loaded = LoadWerte(monitor)) << where << ", monitor " << monitor;
        const std::vector<double>& attempted = ledger.Attempted.at(monitor);
        const std::size_t confirmed = ledger.Confirmed.count(monitor) ? ledger.Confirmed.at(monitor) : 0;
        const bool inOrder =
            loaded.size() <= attempted.size() && std::equal(loaded.begin(), loaded.end(), attempted.begin());
        EXPECT_TRUE(inOrder && loaded.size() >= confirmed)
            << where << ", monitor " << monitor << ": " << loaded.size() << " samples loaded, " << confirmed
            << " confirmed of " << attempted.size() << (inOrder ? "" : ", not the day's samples in order");
    }
}

class DayFilePowerCut : public ::testing::Test {
  protected:
    DayFilePowerCut() { FFs.PutDurableFile(DayFileName(Base, Adopted, Day), AdoptedFileBytes()); }

    TFaultyFileSystem FFs;
    TScopedFileSystem FInPlace{FFs};
};

// Where a write can be torn: nothing, one byte, half, all but one byte.
std::vector<std::size_t> TearPoints(const test::TFileOpRecord& op) {
    if (op.Op != TFileOp::foWrite || op.Bytes < 2)
        return {0};
    return {0, 1, op.Bytes / 2, op.Bytes - 1};
}

std::vector<test::TFileOpRecord> OperationsOfACleanDay() {
    TFaultyFileSystem fs;
    fs.PutDurableFile(DayFileName(Base, Adopted, Day), AdoptedFileBytes());
    TScopedFileSystem inPlace(fs);
    TDayLedger ledger;
    RunDay(ledger);
    EXPECT_EQ(ledger.FailedSaves, 0);
    ExpectEveryConfirmedSample(ledger, "clean day");
    return fs.Operations();
}

TEST(DayFilePowerCutDay, CrossesTheWholeFileAndTheAppendPath) {
    const std::vector<test::TFileOpRecord> ops = OperationsOfACleanDay();
    const auto countOf = [&](TFileOp op) {
        return std::count_if(ops.begin(), ops.end(), [&](const auto& r) { return r.Op == op; });
    };
    // Two fresh files written whole (create, rename), every later save
    // appending records and count, each followed by its sync.
    EXPECT_EQ(countOf(TFileOp::foCreate), 2);
    EXPECT_EQ(countOf(TFileOp::foRename), 2);
    EXPECT_GT(countOf(TFileOp::foWrite), 2 * 2);
    EXPECT_EQ(countOf(TFileOp::foSync), countOf(TFileOp::foWrite));
}

TEST_F(DayFilePowerCut, AtEveryOperationAndTearKeepsEveryConfirmedSample) {
    const std::vector<test::TFileOpRecord> ops = OperationsOfACleanDay();
    ASSERT_FALSE(ops.empty());
    for (std::size_t n = 1; n <= ops.size(); ++n) {
        for (const std::size_t torn : TearPoints(ops[n - 1])) {
            TFaultyFileSystem fs;
            fs.PutDurableFile(DayFileName(Base, Adopted, Day), AdoptedFileBytes());
            TScopedFileSystem inPlace(fs);
            fs.CutPowerAt(static_cast<int>(n), torn);
            TDayLedger ledger;
            RunDay(ledger);
            ASSERT_TRUE(fs.PoweredOff()) << "operation " << n;
            fs.Reboot();
            ExpectEveryConfirmedSample(ledger, "cut at operation " + std::to_string(n) + " (" +
                                                   ops[n - 1].Filename + "), " + std::to_string(torn) +
                                                   " bytes of it on the disk");
        }
    }
}

struct TFailureCase {
    const char* Name;
    TFileOp Op;
    int N;
    int Error;
};

class DayFileFailure : public DayFilePowerCut, public ::testing::WithParamInterface<TFailureCase> {};

// A save that fails raises; the next one stores everything, durably.
TEST_P(DayFileFailure, FailedSaveRaisesAndTheNextStoresEverything) {
    const TFailureCase& c = GetParam();
    FFs.FailNth(c.Op, c.N, c.Error);
    TDayLedger ledger;
    RunDay(ledger);
    EXPECT_GE(ledger.FailedSaves, 1);
    ledger.ConfirmAll();
    ExpectEveryConfirmedSample(ledger, "before reboot");
    FFs.Reboot();
    ExpectEveryConfirmedSample(ledger, "after reboot");
}

INSTANTIATE_TEST_SUITE_P(Faults, DayFileFailure,
                         ::testing::Values(TFailureCase{"FirstWriteNoSpace", TFileOp::foWrite, 1, ENOSPC},
                                           TFailureCase{"RecordsOfAnAppend", TFileOp::foWrite, 3, EIO},
                                           TFailureCase{"CountOfAnAppend", TFileOp::foWrite, 4, EIO},
                                           TFailureCase{"SyncOfAWholeFile", TFileOp::foSync, 1, EIO},
                                           TFailureCase{"SyncOfAppendedRecords", TFileOp::foSync, 3, EIO},
                                           TFailureCase{"SyncOfACount", TFileOp::foSync, 4, EIO},
                                           TFailureCase{"RenameOverTheDayFile", TFileOp::foRename, 1, EIO},
                                           TFailureCase{"CreateOfTheTemporaryFile", TFileOp::foCreate, 2,
                                                        EACCES}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vyr
