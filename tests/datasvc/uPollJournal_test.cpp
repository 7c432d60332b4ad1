// The poll journal and what readers see of the samples it holds: records
// that come back after a crash, the ones that must not (torn, of an older
// run), and day files amended with the samples owed to them.
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/history/uPendingSamples.h"
#include "datasvc/history/uPollJournal.h"
#include "platform/core/Errors.h"
#include "support/FaultyFileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyr {
namespace {

using test::TFaultyFileSystem;
using test::TFileOp;

const std::string Journal = "/data/Log/Monitor/Journal.bin";
const TDateTime Day = EncodeDate(2026, 12, 14);

// The day-file records of one poll: one sample per monitor, Wert = poll.
std::string PollRecords(int poll, std::initializer_list<int32_t> monitors = {1, 2}) {
    TMemoryStream st;
    for (const int32_t index : monitors) {
        TMonLog log;
        log.SetDateTime(Day + EncodeTime(10, 0, poll, 0));
        log.SetMIndex(index);
        log.SetWert(poll);
        log.WriteToStream(&st);
    }
    return st.Bytes();
}

// The values of one monitor in the polls, in order; every poll of Day.
std::vector<double> Werte(const std::vector<TJournalPoll>& polls, int32_t index) {
    std::vector<double> werte;
    for (const TJournalPoll& poll : polls) {
        EXPECT_EQ(poll.Day, Day);
        for (const TDaySample& sample : poll.Samples)
            if (sample.MIndex == index)
                werte.push_back(sample.Wert);
    }
    return werte;
}

class PollJournalTest : public ::testing::Test {
  protected:
    TFaultyFileSystem FFiles;
    TScopedFileSystem FUse{FFiles};
};

TEST_F(PollJournalTest, EachAppendIsOneFlushAndComesBackAfterAPowerCut) {
    TPollJournal journal(Journal, 4096);
    EXPECT_TRUE(journal.Recover().empty());
    ASSERT_TRUE(journal.Append(Day, PollRecords(1))); // makes the file
    const std::size_t opsBefore = FFiles.Operations().size();
    ASSERT_TRUE(journal.Append(Day, PollRecords(2)));
    ASSERT_TRUE(journal.Append(Day, PollRecords(3)));
    const auto& ops = FFiles.Operations();
    ASSERT_EQ(ops.size() - opsBefore, 4u); // write, flush; write, flush
    EXPECT_EQ(ops[opsBefore + 1].Op, TFileOp::foSync);
    EXPECT_EQ(ops[opsBefore + 3].Op, TFileOp::foSync);

    FFiles.Reboot();
    TPollJournal again(Journal, 4096);
    const std::vector<TJournalPoll> samples = again.Recover();
    EXPECT_EQ(Werte(samples, 1), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(Werte(samples, 2), (std::vector<double>{1, 2, 3}));
    // Appends go on behind what came back.
    ASSERT_TRUE(again.Append(Day, PollRecords(4)));
    TPollJournal third(Journal, 4096);
    EXPECT_EQ(Werte(third.Recover(), 1), (std::vector<double>{1, 2, 3, 4}));
}

// A record whose write was torn at any byte ends what comes back; the
// records before it are whole.
TEST_F(PollJournalTest, ATornRecordEndsTheRunWhereverItIsCut) {
    const std::size_t recordSize = TPollJournal::RecordHeaderSize + 12 + PollRecords(3).size();
    for (std::size_t torn = 0; torn < recordSize; ++torn) {
        SCOPED_TRACE("torn after " + std::to_string(torn) + " bytes");
        TFaultyFileSystem files;
        TScopedFileSystem use(files);
        TPollJournal journal(Journal, 4096);
        journal.Recover();
        ASSERT_TRUE(journal.Append(Day, PollRecords(1)));
        ASSERT_TRUE(journal.Append(Day, PollRecords(2)));
        files.CutPowerAt(static_cast<int>(files.Operations().size()) + 1, torn);
        EXPECT_THROW(journal.Append(Day, PollRecords(3)), test::EPowerCut);
        files.Reboot();
        TPollJournal again(Journal, 4096);
        EXPECT_EQ(Werte(again.Recover(), 1), (std::vector<double>{1, 2}));
    }
}

// Once the day files hold everything, a new run starts at the front; the
// older run's records behind it never come back, nor does a run that did
// not get to write its first record.
TEST_F(PollJournalTest, ANewRunHidesTheRecordsOfTheOldOne) {
    TPollJournal journal(Journal, 4096);
    journal.Recover();
    for (int poll = 1; poll <= 5; ++poll)
        ASSERT_TRUE(journal.Append(Day, PollRecords(poll)));
    journal.StartNewRun();
    EXPECT_TRUE(journal.Empty());
    ASSERT_TRUE(journal.Append(Day, PollRecords(6, {1})));
    FFiles.Reboot();
    TPollJournal again(Journal, 4096);
    const std::vector<TJournalPoll> samples = again.Recover();
    EXPECT_EQ(Werte(samples, 1), std::vector<double>{6});
    EXPECT_TRUE(Werte(samples, 2).empty());
}

TEST_F(PollJournalTest, AFullJournalRefusesUntilANewRunAndAHugeRecordStillFits) {
    const std::string records = PollRecords(1);
    const int64_t recordSize = static_cast<int64_t>(TPollJournal::RecordHeaderSize + 12 + records.size());
    TPollJournal journal(Journal, 3 * recordSize);
    journal.Recover();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(journal.Append(Day, records));
    EXPECT_FALSE(journal.Append(Day, records));
    journal.StartNewRun();
    // A poll larger than the whole journal goes at the front (the file
    // grows) and fills it.
    std::string huge;
    for (int poll = 2; poll < 20; ++poll)
        huge += PollRecords(poll);
    ASSERT_GT(static_cast<int64_t>(huge.size()), 3 * recordSize);
    EXPECT_TRUE(journal.Append(Day, huge));
    EXPECT_FALSE(journal.Append(Day, records));
    TPollJournal again(Journal, 3 * recordSize);
    EXPECT_EQ(Werte(again.Recover(), 2).size(), 18u);
}

TEST_F(PollJournalTest, AJournalThatCannotBeMadeFailsWithTheFileLayersError) {
    FFiles.FailEvery(TFileOp::foCreate, EACCES);
    TPollJournal journal(Journal, 4096);
    journal.Recover();
    EXPECT_THROW(journal.Append(Day, PollRecords(1)), EOSError);
    FFiles.StopFailing();
    EXPECT_TRUE(journal.Append(Day, PollRecords(2)));
}

// ---- What readers see ---------------------------------------------------------

std::string DayFile(std::initializer_list<int> polls, int32_t count) {
    TMemoryStream st;
    for (const int poll : polls) {
        TMonLog log;
        log.SetDateTime(Day + EncodeTime(10, 0, poll, 0));
        log.SetMIndex(1);
        log.SetWert(poll);
        log.WriteToStream(&st);
    }
    return EncodeDayFileHeader(Day, 1, count) + st.Bytes();
}

std::vector<double> FileWerte(const std::string& bytes) {
    std::vector<double> werte;
    ParseDayFileRecords(bytes, ParseDayFileHeader(bytes),
                        [&](const TDaySample& sample) { werte.push_back(sample.Wert); });
    return werte;
}

TEST(PendingSamples, ReadersSeeTheOwedSamplesOnlyOnTheFileTheyAreOwedTo) {
    const std::string name = "/data/Log/Monitor/1_2026_12_14_Monitor.log";
    TPendingSamples pending;
    TPendingTail tail;
    tail.Header = EncodeDayFileHeader(Day, 1, 2);
    tail.FileRecords = 2;
    tail.FileEnd = static_cast<int64_t>(DayFile({1, 2}, 2).size());
    tail.NewFileHeader = EncodeDayFileHeader(Day, 1, 0);
    tail.Records = PollRecords(3, {1}) + PollRecords(4, {1});
    tail.Count = 2;
    pending.Put(name, tail);
    const auto version = pending.Version(name);
    EXPECT_NE(version.Serial, 0u);

    struct TCase {
        const char* What;
        bool Found;
        std::string Bytes;
        bool ExpectFile;
        std::vector<double> Expect;
    };
    const TCase cases[] = {
        {"the file as the log thread knows it", true, DayFile({1, 2}, 2), true, {1, 2, 3, 4}},
        {"uncounted bytes of a cut save behind it", true, DayFile({1, 2, 9}, 2), true, {1, 2, 3, 4}},
        {"written out meanwhile", true, DayFile({1, 2, 3, 4}, 4), true, {1, 2, 3, 4}},
        {"replaced by someone else", true, DayFile({7}, 1), true, {7}},
        {"removed since it was written", false, "", false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::string bytes = c.Bytes;
        ASSERT_EQ(pending.Amend(name, c.Found, bytes), c.ExpectFile);
        if (c.ExpectFile) {
            EXPECT_EQ(FileWerte(bytes), c.Expect);
        }
    }

    // A file the log thread has not written yet is owed whole.
    tail.Header.clear();
    pending.Put(name, tail);
    EXPECT_GT(pending.Version(name).Serial, version.Serial);
    std::string bytes;
    ASSERT_TRUE(pending.Amend(name, false, bytes));
    EXPECT_EQ(FileWerte(bytes), (std::vector<double>{3, 4}));

    pending.Put(name, TPendingTail{}); // nothing owed any more
    EXPECT_FALSE(pending.Owes(name));
    bytes.clear();
    EXPECT_FALSE(pending.Amend(name, false, bytes));
}

} // namespace
} // namespace vyr
