// The controller's messages by day: the files' lines, reading a range, the
// newest kept message, and appends through a file system that fails or
// loses power at every step.
#include "datasvc/history/uMessageLog.h"
#include "platform/core/Errors.h"
#include "platform/files/Files.h"
#include "support/ScopedTimeZone.h"
#include "support/FaultyFileSystem.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyr {
namespace {

using test::EPowerCut;
using test::TFaultyFileSystem;
using test::TFileOp;
using test::TScopedTimeZone;
using test::TTempFolder;

// The slash at the end is needed: file names are made by plain joining, as in Base +
// "Log/Messages/...".
const std::string Base = "/var/lib/vyrmon/";

// The arrival in milliseconds since 1970 of a local wall time.
int64_t UnixMsAt(TDateTime Wall) {
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(Wall, year, month, day, hour, minute, second, ms);
    // Whole seconds and milliseconds are joined here: a wall time ending in 59.999 gives its
    // seconds times 1000, plus 999. The wall time is taken in the zone in force, so a test that
    // sets one must do so before it calls this.
    return static_cast<int64_t>(ToUnixLocal(Wall)) * 1000 + ms;
}

// An empty Text stands for a made-up one, "Meldung 4" for number 4, so a message with no text
// cannot be built this way.
TControllerMessage MessageAt(int64_t Nr, TDateTime Wall, std::string Text = {}) {
    return {Nr, UnixMsAt(Wall), Text.empty() ? "Meldung " + std::to_string(Nr) : std::move(Text)};
}

// Day must be a midnight, such as Today() or a whole number of days from it; otherwise Hour is not
// the hour on the clock.
TDateTime At(TDateTime Day, int Hour, int Minute, int Second = 0, int Ms = 0) {
    return Day + EncodeTime(Hour, Minute, Second, Ms);
}

// The order of the members matters: the zone is set before Today() is asked, and the file system
// exists before FInPlace puts it in place and until after FInPlace is gone. FLog gets only a
// folder and reaches FFs through that replacement.
class MessageLog : public ::testing::Test {
  protected:
    TScopedTimeZone FBerlin{"Europe/Berlin"};
    // Asked once, so that all messages of a test count from the same day.
    const TDateTime FToday = Today();
    TFaultyFileSystem FFs;
    TScopedFileSystem FInPlace{FFs};
    TMessageLog FLog{Base};

    // Reads the raw bytes past TMessageLog, so that tests can compare the format on the disk and
    // not just what the parser makes of it.
    std::string FileOf(TDateTime Day) {
        std::string bytes;
        FFs.ReadWholeFile(MessageFileName(Base, Day), bytes);
        return bytes;
    }
    // The end of a range is not part of it, so FToday + 2 takes in the whole of tomorrow.
    std::vector<TControllerMessage> ReadAll() const { return FLog.Read(FToday - 30, FToday + 2, 1000); }
};

TEST_F(MessageLog, EachMessageIsALineOfTheFileOfItsLocalDay) {
    const TDateTime yesterday = FToday - 1;
    // The first two messages arrive one millisecond apart, on either side of midnight, and must
    // land in different files although a single Append brings them.
    const std::vector<TControllerMessage> messages = {
        MessageAt(7, At(yesterday, 23, 59, 59, 999), "St\xC3\xB6rung F 21 \"Flamme\" </script>"),
        MessageAt(8, At(FToday, 0, 0)), MessageAt(9, At(FToday, 12, 30, 5, 1))};
    FLog.Append(messages);

    EXPECT_EQ(MessageFileName(Base, EncodeDate(2026, 3, 7)), Base + "Log/Messages/2026_03_07_Messages.jsonl");
    EXPECT_EQ(FileOf(yesterday), MessageLine(messages[0]));
    EXPECT_EQ(FileOf(FToday), MessageLine(messages[1]) + MessageLine(messages[2]));
    // Quotes are escaped and "</" is written as "<\/", which JSON reads as the same text but which
    // cannot end a script element when a line is put into a page. The UTF-8 bytes of the umlaut
    // stay as they are.
    EXPECT_EQ(MessageLine(messages[0]),
              "{\"Nr\":7,\"Time\":\"" + LocalIsoTime(messages[0].UnixMs) +
                  "\",\"UnixMs\":" + std::to_string(messages[0].UnixMs) +
                  ",\"Text\":\"St\xC3\xB6rung F 21 \\\"Flamme\\\" <\\/script>\"}\n");
    EXPECT_EQ(ReadAll(), messages);
    EXPECT_EQ(FLog.Newest(), messages.back());
}

TEST_F(MessageLog, ReadTakesTheRangeFromItsStartUpToItsEndAndTheNewestOfMore) {
    std::vector<TControllerMessage> messages;
    // Two messages a day, oldest first: 1 and 2 fall three days back, 3 and 4 two days back, 5 and
    // 6 yesterday, 7 and 8 today.
    for (int day = 3; day >= 0; --day)
        for (const int hour : {6, 18})
            messages.push_back(
                MessageAt(static_cast<int64_t>(messages.size()) + 1, At(FToday - day, hour, 0)));
    FLog.Append(messages);
    const auto nrs = [](const std::vector<TControllerMessage>& read) {
        std::vector<int64_t> numbers;
        for (const TControllerMessage& message : read)
            numbers.push_back(message.Nr);
        return numbers;
    };
    struct TCase {
        TDateTime From, To;
        std::size_t Limit;
        std::vector<int64_t> Nrs;
    };
    // With a limit of 3 the last three numbers come back, still in ascending order. The last case
    // has bounds billions of days apart in effect "everything", and must be answered like an
    // ordinary range.
    const TCase cases[] = {
        {FToday - 3, FToday + 1, 100, {1, 2, 3, 4, 5, 6, 7, 8}},
        {FToday - 1, FToday, 100, {5, 6}},
        {At(FToday - 2, 6, 0), At(FToday - 1, 6, 0), 100, {3, 4}}, // the start in, the end out
        {FToday - 3, FToday + 1, 3, {6, 7, 8}},
        {FToday - 3, FToday + 1, 0, {}},
        {FToday, FToday - 3, 100, {}}, // ends before it starts
        {FToday + 1, FToday + 5, 100, {}},
        {-1e9, 1e9, 100, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(nrs(FLog.Read(c.From, c.To, c.Limit)), c.Nrs) << c.From << ".." << c.To << " " << c.Limit;
}

TEST_F(MessageLog, LinesThatAreNoMessageAreSkippedAndAppendsGoOnBehindThem) {
    const TControllerMessage first = MessageAt(1, At(FToday, 8, 0));
    const std::string whole = MessageLine(first);
    // Each line departs from a message in its own way: no JSON object, something behind the
    // object, a number given as text, a fraction, 2^64 - 1 (too large for int64_t), a missing or
    // nested Text, deep nesting under another key, NUL bytes, and a well-formed line whose text is
    // 5000 characters long.
    const std::string lines[] = {
        "",
        "kein JSON",
        "[1,2,3]",
        "{\"Nr\":2,\"UnixMs\":1,\"Text\":\"a\"} trailing",
        "{\"Nr\":\"2\",\"UnixMs\":1,\"Text\":\"a\"}",
        "{\"Nr\":2,\"UnixMs\":1.5,\"Text\":\"a\"}",
        "{\"Nr\":2,\"UnixMs\":18446744073709551615,\"Text\":\"a\"}",
        "{\"Nr\":2,\"UnixMs\":1}",
        "{\"Nr\":2,\"UnixMs\":1,\"Text\":{\"a\":[[[1]]]}}",
        "{\"Nr\":2,\"UnixMs\":1,\"Text\":\"a\",\"More\":[[[[1]]]]}",
        std::string(3, '\0'),
        "{\"Nr\":2,\"UnixMs\":1,\"Text\":\"" + std::string(5000, 'x') + "\"}",
    };
    std::string bytes = whole;
    for (const std::string& line : lines)
        bytes += line + "\n";
    // A line torn by a power cut: no line break at the end of the file.
    bytes += whole.substr(0, whole.size() / 2);
    FFs.PutDurableFile(MessageFileName(Base, FToday), bytes);
    EXPECT_EQ(ReadAll(), std::vector<TControllerMessage>{first});

    const TControllerMessage next = MessageAt(2, At(FToday, 9, 0));
    FLog.Append({next});
    // The torn half line stays in the file and the append starts with a line break of its own.
    // Without it the new message would be glued to the torn half and be lost with it.
    EXPECT_EQ(FileOf(FToday), bytes + "\n" + MessageLine(next));
    EXPECT_EQ(ReadAll(), (std::vector<TControllerMessage>{first, next}));
}

TEST_F(MessageLog, TextsOfAFileAreMadeSafeAgain) {
    // The keys may come in another order, and a Time that is no time does no harm: the arrival is
    // taken from UnixMs.
    const std::optional<TControllerMessage> message =
        ParseMessageLine("{\"Nr\":3,\"UnixMs\":5,\"Text\":\" a\\u0007b\\tc \",\"Time\":\"x\"}");
    ASSERT_TRUE(message);
    // Outer spaces are gone, the control character has become U+FFFD (EF BF BD) and the tab a
    // space. The literal is split because a "b" right after \xBD would be read as a further hex
    // digit.
    EXPECT_EQ(*message, (TControllerMessage{3, 5,
                                            "a\xEF\xBF\xBD"
                                            "b c"}));
}

TEST_F(MessageLog, NewestLooksAtTodayAndTheDaysBeforeNotAtLaterOnes) {
    EXPECT_EQ(FLog.Newest(), std::nullopt);
    const TControllerMessage old = MessageAt(4, At(FToday - 20, 10, 0));
    // The later arrival is written first, so the last line of the file is the wrong answer. Being
    // 20 days old, it is found only if the search goes on past many days without a file.
    FLog.Append({old, MessageAt(3, At(FToday - 20, 9, 0))});
    EXPECT_EQ(FLog.Newest(), old) << "the latest arrival, not the last line";
    FLog.Append({MessageAt(5, At(FToday + 1, 10, 0))});
    EXPECT_EQ(FLog.Newest(), old) << "a file of a later day (a clock that was wrong) is not looked at";
    // Today's file holds nothing whole: the day before counts.
    FFs.PutDurableFile(MessageFileName(Base, FToday), "{\"Nr\":9,");
    EXPECT_EQ(FLog.Newest(), old);
}

TEST_F(MessageLog, AnAppendIsDurableWithOneFlushPerFileAndItsFolderForANewFile) {
    const auto counts = [&] {
        std::map<TFileOp, int> count;
        for (const test::TFileOpRecord& op : FFs.Operations())
            ++count[op.Op];
        return count;
    };
    FLog.Append({MessageAt(1, At(FToday - 1, 22, 0)), MessageAt(2, At(FToday, 1, 0)),
                 MessageAt(3, At(FToday, 2, 0))});
    // Three messages but two files: those of one day share one write and one flush. A new file
    // also needs its folder flushed, or its name could be lost in a power cut though its bytes
    // were flushed.
    EXPECT_EQ(counts(), (std::map<TFileOp, int>{{TFileOp::foCreate, 2},
                                                {TFileOp::foWrite, 2},
                                                {TFileOp::foSync, 2},
                                                {TFileOp::foSyncFolder, 2}}));
    FFs.Reboot();
    EXPECT_EQ(ReadAll().size(), 3u) << "all of it survives a power cut right after";
    FLog.Append({MessageAt(4, At(FToday, 3, 0))});
    // The counts start again after Reboot. Today's file exists by now, so neither a create nor a
    // flush of the folder is needed.
    EXPECT_EQ(counts(), (std::map<TFileOp, int>{{TFileOp::foWrite, 1}, {TFileOp::foSync, 1}}));
    FLog.Append({});
    // An append without messages touches no file: the counts are those from before it.
    EXPECT_EQ(counts(), (std::map<TFileOp, int>{{TFileOp::foWrite, 1}, {TFileOp::foSync, 1}}));
}

// The messages' folder cannot be made: every append fails with the same
// text, the folder and the system's reason, whichever day's file waits for
// it, so that the failure is told once; once it can be made, appends work.
TEST_F(MessageLog, AFolderThatCannotBeMadeIsNamedWithTheReason) {
    FFs.RequireFolder(Base + "Log");
    FFs.FailEvery(TFileOp::foCreateFolder, EACCES);
    // Two different days' files wait for the same folder, and the expected text names the folder
    // only, so it is the same for both.
    for (const TDateTime day : {FToday, FToday - 1}) {
        try {
            FLog.Append({MessageAt(1, At(day, 1, 0))});
            ADD_FAILURE() << "appended to a folder that cannot be made";
        } catch (const EOSError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create folder \"" + Base + "Log/Messages\": Permission denied");
        }
    }
    FFs.StopFailing();
    const TControllerMessage later = MessageAt(2, At(FToday, 2, 0));
    FLog.Append({later});
    EXPECT_EQ(FLog.Newest(), later);
}

TEST_F(MessageLog, AFailedAppendRaisesAndTheNextOneIsRead) {
    const TControllerMessage first = MessageAt(1, At(FToday, 1, 0));
    // The first pair is spelled out because the type of the list is deduced from it; bare braces
    // have none. The rounds fail the steps of an append to a new file one after another.
    for (const auto& [op, error] : {std::pair{TFileOp::foCreate, EACCES},
                                    {TFileOp::foWrite, ENOSPC},
                                    {TFileOp::foSync, EIO},
                                    {TFileOp::foSyncFolder, EIO}}) {
        FFs.FailNth(op, 1, error);
        EXPECT_THROW(FLog.Append({first}), EVyrError);
        FFs.StopFailing();
        // Drops what the failed append had not made durable, so that the next round meets a new
        // file again, with its create and its flush of the folder.
        FFs.Reboot();
    }
    FLog.Append({first});
    EXPECT_EQ(FLog.Newest(), first);
}

// ---- power cuts ----

// Appends of three polls: a new file, a new day beside an old one, an
// existing file.
std::vector<std::vector<TControllerMessage>> AppendsOfADay(TDateTime Today) {
    // The numbers rise with the arrival times, and the power cut test relies on it: what survives
    // is compared with the beginning of this sequence. The second append writes to both days'
    // files, so a cut can fall between them.
    return {{MessageAt(1, At(Today - 1, 23, 58)), MessageAt(2, At(Today - 1, 23, 59))},
            {MessageAt(3, At(Today - 1, 23, 59, 59, 999)), MessageAt(4, At(Today, 0, 0)),
             MessageAt(5, At(Today, 0, 1), "St\xC3\xB6rung <img src=x onerror=alert(1)>")},
            {MessageAt(6, At(Today, 0, 2))}};
}

// The appends in order until the power goes; how many messages were
// confirmed (their append returned).
std::size_t RunAppends(const TMessageLog& Log, TDateTime Today) {
    // Counted only after Append has returned, so a cut during the second append gives 2, even if
    // message 3 is already on the disk. Only the power cut is caught; another error goes on to the
    // test.
    std::size_t confirmed = 0;
    try {
        for (const std::vector<TControllerMessage>& messages : AppendsOfADay(Today)) {
            Log.Append(messages);
            confirmed += messages.size();
        }
    } catch (const EPowerCut&) {
    }
    return confirmed;
}

// A dry run on a file system of its own. Its record tells the power cut test how many operations
// there are and how long each write is, which holds for the later runs because they append the
// same messages.
std::vector<test::TFileOpRecord> OperationsOfCleanAppends(TDateTime Today) {
    TFaultyFileSystem fs;
    TScopedFileSystem inPlace(fs);
    RunAppends(TMessageLog(Base), Today);
    return fs.Operations();
}

// Where a write can be torn: nothing, one byte, half, all but one byte.
std::vector<std::size_t> TearPoints(const test::TFileOpRecord& Op) {
    if (Op.Op != TFileOp::foWrite || Op.Bytes < 2)
        return {0};
    // A write of 10 bytes is torn at 0, 1, 5 and 9. The complete write is left out, as a cut at
    // the operation after it covers that. Very short writes just repeat a point.
    return {0, 1, Op.Bytes / 2, Op.Bytes - 1};
}

TEST(MessageLogPowerCut, AtEveryOperationAndTearKeepsEveryConfirmedMessageAndServesNoTornOne) {
    TScopedTimeZone berlin("Europe/Berlin");
    const TDateTime today = Today();
    std::vector<TControllerMessage> attempted;
    for (const auto& messages : AppendsOfADay(today))
        attempted.insert(attempted.end(), messages.begin(), messages.end());
    // Arrives after all the others, so it must come last when read back.
    const TControllerMessage later = MessageAt(7, At(today, 0, 3));

    const std::vector<test::TFileOpRecord> ops = OperationsOfCleanAppends(today);
    ASSERT_FALSE(ops.empty());
    // Operations are counted from 1 for CutPowerAt, but from 0 in ops.
    for (std::size_t n = 1; n <= ops.size(); ++n) {
        for (const std::size_t torn : TearPoints(ops[n - 1])) {
            // Each cut starts from an empty file system, so nothing left by an earlier one can
            // hide a loss.
            TFaultyFileSystem fs;
            TScopedFileSystem inPlace(fs);
            const TMessageLog log(Base);
            fs.CutPowerAt(static_cast<int>(n), torn);
            const std::size_t confirmed = RunAppends(log, today);
            // Makes sure the cut really happened; otherwise the checks below would pass without
            // testing anything.
            ASSERT_TRUE(fs.PoweredOff()) << "operation " << n;
            fs.Reboot();
            const std::string where = "cut at operation " + std::to_string(n) + " (" + ops[n - 1].Filename +
                                      "), " + std::to_string(torn) + " bytes of it on the disk";

            // Whole messages of the day, in order: every confirmed one, perhaps
            // some of the append that was cut, nothing else.
            const std::vector<TControllerMessage> read = log.Read(today - 1, today + 1, 100);
            // Must stop the test when it fails: std::equal below goes by the length of read and
            // would run past the end of attempted.
            ASSERT_LE(read.size(), attempted.size()) << where;
            EXPECT_TRUE(std::equal(read.begin(), read.end(), attempted.begin())) << where;
            EXPECT_GE(read.size(), confirmed) << where;
            EXPECT_EQ(log.Newest(), read.empty() ? std::nullopt : std::optional(read.back())) << where;

            // A torn line hides no later append.
            log.Append({later});
            const std::vector<TControllerMessage> after = log.Read(today - 1, today + 1, 100);
            ASSERT_EQ(after.size(), read.size() + 1) << where;
            EXPECT_EQ(after.back(), later) << where;
        }
    }
}

// ---- the real file system ----

TEST(MessageLogFiles, ALargeFileIsReadFromItsEndAndAnUnreadableOneAsEmpty) {
    TScopedTimeZone berlin("Europe/Berlin");
    const TDateTime today = Today();
    TTempFolder folder{"messagelog"};
    const TMessageLog log(folder.FolderWithSlash());
    std::string bytes;
    int64_t nr = 0;
    // Goes 100000 bytes beyond what one read takes in, so the first lines are sure to lie outside
    // it.
    while (bytes.size() <= TMessageLog::MaxReadBytes + 100000) {
        ++nr;
        // One millisecond between messages, so that number and arrival rise together.
        bytes += MessageLine(MessageAt(nr, At(today, 0, 0) + static_cast<double>(nr) / MSecsPerDay,
                                       "Warnung " + std::string(60, 'w')));
    }
    const std::string name = MessageFileName(folder.FolderWithSlash(), today);
    // WriteFile takes a name relative to the folder, so the folder's part is cut off.
    folder.WriteFile(name.substr(folder.FolderWithSlash().size()), bytes);

    const std::vector<TControllerMessage> read = log.Read(today, today + 1, 1000000);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back().Nr, nr);
    EXPECT_GT(read.front().Nr, 1) << "the start of the file is not read";
    EXPECT_LT(read.size(), static_cast<std::size_t>(nr));
    // Numbers without a gap show that only the line cut by the start of the window is dropped, not
    // a whole one after it.
    for (std::size_t i = 1; i < read.size(); ++i)
        ASSERT_EQ(read[i].Nr, read[i - 1].Nr + 1) << "no line is lost or torn within the window";
    EXPECT_EQ(log.Newest()->Nr, nr);

    std::filesystem::remove(name);
    // A folder under the file's name cannot be read or written as a file, even by root, whom file
    // permissions would not stop. Reading gives nothing, while an append must raise, since its
    // messages would be lost.
    std::filesystem::create_directory(name);
    EXPECT_TRUE(log.Read(today, today + 1, 100).empty());
    EXPECT_THROW(log.Append({MessageAt(1, At(today, 1, 0))}), EVyrError);
}

TEST(MessageLogFiles, TheStampChangesWithAnAppendToTheRange) {
    TTempFolder folder{"messagelog"};
    const TMessageLog log(folder.FolderWithSlash());
    const TDateTime today = Today();
    // Starts from a fresh stamp each time, so that two fingerprints differ only by what the
    // range's files add.
    const auto stampOf = [&](TDateTime From, TDateTime To) {
        TDayFilesStamp stamp;
        log.AddToStamp(stamp, From, To);
        return stamp.Fingerprint;
    };
    const uint64_t empty = stampOf(today, today + 1);
    log.Append({MessageAt(1, At(today, 1, 0))});
    const uint64_t one = stampOf(today, today + 1);
    EXPECT_NE(one, empty);
    // The range ends at today's midnight, so today's file is outside. The value equals that of
    // another range without files: days that have none leave no trace in it.
    EXPECT_EQ(stampOf(today - 2, today), empty) << "a day outside the range does not count";
    log.Append({MessageAt(2, At(today, 2, 0))});
    EXPECT_NE(stampOf(today, today + 1), one);
}

} // namespace
} // namespace vyr
