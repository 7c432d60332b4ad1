/*
 * Checks how the samples of a monitor's day are kept in binary log files, by comparing bytes on
 * disk as well as loaded values. The helpers build headers and records by hand, so that damaged,
 * cut or foreign files can be set against what TMonLogList loads and saves. A list that has loaded
 * or saved a file remembers it, and a later SaveToFile without a name appends the new records
 * there and raises the count in the header. TMonLogSummery sits above that: it holds one list per
 * monitor index for a date, takes samples from a catalogue and saves the lists below a base
 * folder. Each test works in a temporary folder of its own where it needs files.
 */
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/Errors.h"
#include "platform/core/Regional.h"
#include "shared/uRWStream.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::TTempFolder;

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of throwing.
std::string ReadBytes(const std::string& filename) {
    std::ifstream in(filename, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content and creates the folders above it, since Log/Monitor does not exist in
// a fresh temporary folder.
void WriteBytes(const std::string& filename, const std::string& bytes) {
    fs::create_directories(fs::path(filename).parent_path());
    std::ofstream out(filename, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The header is six 32-bit integers: version, year, month, day, index and count. The count is
// therefore at offset 20, and the records start at 24. Needs at least 20 bytes, or substr throws.
int32_t CountInHeader(const std::string& bytes) {
    TMemoryStream st(bytes.substr(20, 4));
    return ReadInteger(st);
}

// Bytes written by this process so far (every write and pwrite call counts).
long long WrittenChars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // The file holds pairs of a key with its colon and a number, so reading them alternately finds
    // "wchar:". If the file is missing or lacks the key, the result is -1, which the caller has to
    // check.
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

const TDateTime Dec14 = EncodeDate(2026, 12, 14);

std::unique_ptr<TMonLog> Sample(TDateTime at, int32_t index, double wert) {
    auto log = std::make_unique<TMonLog>();
    log->SetDateTime(at);
    log->SetMIndex(index);
    log->SetWert(wert);
    return log;
}

// A list of `n` samples of monitor `index` on 14 December, one a minute from 08:00.
TMonLogList MakeList(int32_t index, int n, double firstWert = 1.0) {
    TMonLogList list;
    list.SetDate(Dec14);
    list.SetMIndex(index);
    // Minutes wrap at 60 and the full hours are added as fractions of a day: i = 61 gives 08:01 +
    // 1/24, that is 09:01. The values rise by 1 from firstWert, so a lost or reordered sample
    // shows in the list of values.
    for (int i = 0; i < n; ++i)
        list.Add(Sample(Dec14 + EncodeTime(8, i % 60, 0, 0) + (i / 60) / 24.0, index, firstWert + i));
    return list;
}

// One record with any value text, as a file holds it.
std::string RecordBytes(TDateTime at, int32_t index, const std::string& text) {
    // Date and time take seven integers (28 bytes), the index 4 and the text's length 4, so a
    // record is 36 bytes plus its text. The text is not checked, which lets tests write values no
    // save would produce.
    TMemoryStream st;
    WriteDateTime(st, at);
    WriteInteger(st, index);
    WriteString(st, text);
    return st.Bytes();
}

// Takes the date as loose numbers so that impossible dates such as 30 February can be written.
std::string HeaderBytes(int32_t version, int y, int m, int d, int32_t index, int32_t count) {
    TMemoryStream st;
    for (int32_t v : {version, int32_t(y), int32_t(m), int32_t(d), index, count})
        WriteInteger(st, v);
    return st.Bytes();
}

std::vector<double> Werte(const TMonLogList& list) {
    std::vector<double> werte;
    for (const auto& log : list)
        werte.push_back(log->Wert());
    return werte;
}

// Month and day are padded to two digits; the index is not padded and keeps its minus sign.
TEST(DayFileName, IndexThenDateBelowLogMonitor) {
    struct Case {
        int32_t index;
        TDateTime date;
        const char* expected;
    } cases[] = {
        {12, Dec14, "/base/Log/Monitor/12_2026_12_14_Monitor.log"},
        {-3, EncodeDate(2027, 3, 1), "/base/Log/Monitor/-3_2027_03_01_Monitor.log"},
        // The time of day does not matter.
        {0, EncodeDate(2026, 1, 5) + 0.75, "/base/Log/Monitor/0_2026_01_05_Monitor.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DayFileName("/base/", c.index, c.date), c.expected);
}

TEST(MonLogFile, WorkedExampleIsByteExact) {
    // Values are saved as text with the regional decimal separator, so it has to be fixed before
    // bytes can be compared.
    TScopedRegionalOverride regional(TRegionalSettings{'.', ':', '/', "mm/dd/yyyy"});
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    TMonLogList list;
    list.SetDate(Dec14);
    list.SetMIndex(12);
    list.Add(Sample(Dec14 + EncodeTime(15, 4, 5, 123), 12, 21.5));
    const std::string name = DayFileName(dir, 12, Dec14);
    list.SaveToFile(name);

    // The first 24 bytes are the header: version 1, 2026 (0x07EA), 12, 14, index 12, count 1. The
    // record follows with the date again, then 15, 4, 5 and 123 ms (0x7B), index 12, text length 4
    // and "21.5": 24 + 36 + 4 = 64 bytes.
    const unsigned char expected[64] = {
        0x01, 0x00, 0x00, 0x00, 0xEA, 0x07, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00,
        0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xEA, 0x07, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
        0x0E, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
        0x7B, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x32, 0x31, 0x2E, 0x35};
    EXPECT_EQ(ReadBytes(name), std::string(reinterpret_cast<const char*>(expected), sizeof expected));

    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Date(), Dec14);
    EXPECT_EQ(loaded.MIndex(), 12);
    EXPECT_EQ(loaded.Items(0)->MIndex(), 12);
    EXPECT_DOUBLE_EQ(loaded.Items(0)->Wert(), 21.5);
    // Compared as text because the time is put together again from its parts and need not equal
    // the original double bit for bit.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", loaded.Items(0)->DateTime()),
              "2026-12-14 15:04:05.123");
}

TEST(MonLogFile, CommaLocaleWritesCommaAndEitherSeparatorReads) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 12, Dec14);
    {
        TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
        TMonLogList list = MakeList(12, 1, 21.5);
        list.SaveToFile(name);
        // The text of the first record starts at 24 + 36 = 60.
        EXPECT_EQ(ReadBytes(name).substr(60), "21,5");
    }
    // The file keeps its comma while the reader now runs with a point, as after a change of the
    // regional settings.
    TScopedRegionalOverride regional(TRegionalSettings{'.', ':', '/', "mm/dd/yyyy"});
    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    EXPECT_EQ(Werte(loaded), std::vector<double>{21.5});
}

TEST(MonLogFile, EmptyListIsHeaderWithCountZero) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 4, Dec14);
    TMonLogList list = MakeList(4, 0);
    list.SaveToFile(name);
    EXPECT_EQ(ReadBytes(name), HeaderBytes(1, 2026, 12, 14, 4, 0));
}

TEST(MonLogFile, MissingFolderIsCreated) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = dir + "a/b/c/Log/Monitor/1_2026_12_14_Monitor.log";
    TMonLogList list = MakeList(1, 2);
    list.SaveToFile(name);
    // The values "1" and "2" are one character long, so each record has 36 + 1 = 37 bytes.
    EXPECT_EQ(ReadBytes(name).size(), 24u + 2 * 37u);
}

TEST(MonLogFile, DamagedRecordsAreSkipped) {
    // Each case: value texts of the records; the values that load.
    struct Case {
        std::vector<std::string> texts;
        std::vector<double> expected;
    } cases[] = {
        {{"1.5", "abc", "2,5", "-3"}, {1.5, 2.5, -3}},
        {{"", "7"}, {7}},
        {{"1e3", "1.5.5", "4"}, {1000, 4}},
    };
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 3, Dec14);
    for (const Case& c : cases) {
        std::string bytes = HeaderBytes(1, 2026, 12, 14, 3, int32_t(c.texts.size()));
        // A bad text still has a right length before it, so the loader can step over that one
        // record and find the next intact.
        for (const std::string& text : c.texts)
            bytes += RecordBytes(Dec14 + 0.5, 3, text);
        WriteBytes(name, bytes);
        TMonLogList list;
        list.LoadFromFile(name, true);
        EXPECT_EQ(Werte(list), c.expected) << c.texts[1];
    }
}

// The loader reads every value text exactly as ReadFloat does, bit for bit.
TEST(MonLogFile, ValueTextsReadLikeReadFloat) {
    // The texts sit where a quick conversion could differ from ReadFloat: negative zero, 15 and 16
    // digits, long fractions, a bare point on either side, exponents, and texts that are no number
    // at all.
    const std::vector<std::string> texts = {"21.5",
                                            "-0",
                                            "0,1",
                                            "123456789012345",
                                            "1234567890123456",
                                            "0.000000000000001",
                                            "0.3",
                                            "5.",
                                            "+3",
                                            ".5",
                                            "1e3",
                                            "-12,75",
                                            "99999.99999",
                                            "1,2,3",
                                            "-",
                                            "0.1234567890123456789",
                                            "7E-5"};
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 3, Dec14);
    for (const std::string& text : texts) {
        WriteBytes(name, HeaderBytes(1, 2026, 12, 14, 3, 1) + RecordBytes(Dec14 + 0.5, 3, text));
        TMonLogList list;
        list.LoadFromFile(name, true);
        TMemoryStream st;
        WriteString(st, text);
        // Writing leaves the position at the end, so it has to go back before ReadFloat can read
        // the text.
        st.SetPosition(0);
        try {
            const double expected = ReadFloat(st);
            ASSERT_EQ(list.Count(), 1) << text;
            // Comparing bits tells -0 from 0 and shows a difference in the last digit, which
            // comparing doubles within a tolerance would hide.
            EXPECT_EQ(std::bit_cast<uint64_t>(list.Items(0)->Wert()), std::bit_cast<uint64_t>(expected))
                << text;
        } catch (const EConvertError&) {
            // Where ReadFloat refuses a text, the loader must drop the record without an exception
            // of its own.
            EXPECT_EQ(list.Count(), 0) << text;
        }
    }
}

// Records that are damaged in their fixed part are skipped the way a stream
// reader skips them: the next attempt starts behind the bytes consumed.
TEST(MonLogFile, DamagedRecordsLoadLikeAStreamReader) {
    const TDateTime at = Dec14 + EncodeTime(9, 30, 0, 0);
    std::string badDate = RecordBytes(at, 3, "5");
    // Offsets within a record: the month's low byte is at 4, behind the year, the hour's at 12,
    // and the text length starts at 32, behind the 28 bytes of time and the index. Four bytes of
    // 0xFF read as a length of -1.
    badDate[4] = 13; // month 13
    std::string badTime = RecordBytes(at, 3, "6");
    badTime[12] = 24; // hour 24
    std::string negativeLength = RecordBytes(at, 3, "");
    negativeLength.replace(32, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    const std::string good = RecordBytes(at, 3, "8.25");
    for (const std::string& damaged : {badDate, badTime, negativeLength}) {
        const std::string bytes = HeaderBytes(1, 2026, 12, 14, 3, 4) + good + damaged + good + good;
        // Reference: record by record through the stream interface.
        TMemoryStream st(bytes);
        st.SetPosition(24);
        std::vector<double> reference;
        // The count limits attempts, not successes: a failed read uses up one of the four. After a
        // failure the next attempt starts wherever the stream stopped, perhaps in the middle of a
        // record, and that is the behaviour the loader has to match.
        for (int i = 0; i < 4 && st.Remaining() > 0; ++i) {
            try {
                ReadDateTime(st);
                ReadInteger(st);
                reference.push_back(ReadFloat(st));
            } catch (const EVyrError&) {
            }
        }
        // A sample's own reader consumes the same bytes.
        TMemoryStream records(bytes);
        records.SetPosition(24);
        std::vector<double> read;
        for (int i = 0; i < 4 && records.Remaining() > 0; ++i) {
            TMonLog log;
            if (log.ReadFromStream(&records, 1))
                read.push_back(log.Wert());
        }
        EXPECT_EQ(read, reference);
        TTempFolder folder{"monlogfiles"};
        const std::string dir = folder.FolderWithSlash();
        const std::string name = DayFileName(dir, 3, Dec14);
        WriteBytes(name, bytes);
        TMonLogList list;
        list.LoadFromFile(name, true);
        EXPECT_EQ(Werte(list), reference);
        // Without this, two empty lists would pass as equal and prove nothing.
        EXPECT_FALSE(reference.empty());
    }
}

TEST(MonLogFile, FileCutInARecordLoadsTheRecordsBefore) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 2, Dec14);
    TMonLogList list = MakeList(2, 3);
    list.SaveToFile(name);
    const std::string whole = ReadBytes(name);
    // The last record has 37 bytes. Taking off 1 loses its text, 5 its length as well, and 30
    // leaves 7 bytes, which end inside the month. The header still counts 3 in each case.
    for (std::size_t cut : {whole.size() - 1, whole.size() - 5, whole.size() - 30}) {
        WriteBytes(name, whole.substr(0, cut));
        TMonLogList loaded;
        loaded.LoadFromFile(name, true);
        EXPECT_EQ(Werte(loaded), (std::vector<double>{1, 2})) << cut;
    }
}

TEST(MonLogFile, HugeCountGivesTheRecordsPresent) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 2, Dec14);
    TMonLogList list = MakeList(2, 3);
    list.SaveToFile(name);
    std::string bytes = ReadBytes(name);
    // The bytes are 0x7FFFFFFF, the largest 32-bit count. The loader has to treat it as an upper
    // limit and stop at the end of the file.
    bytes.replace(20, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    WriteBytes(name, bytes);
    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    EXPECT_EQ(Werte(loaded), (std::vector<double>{1, 2, 3}));
}

TEST(MonLogFile, AnyVersionReadsAlike) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 5, Dec14);
    const std::string records = RecordBytes(Dec14 + 0.25, 5, "1.25") + RecordBytes(Dec14 + 0.5, 5, "2");
    // The version does not choose a layout: 0, -1 and 7 load the same records as 1.
    for (int32_t version : {1, 7, 0, -1}) {
        WriteBytes(name, HeaderBytes(version, 2026, 12, 14, 5, 2) + records);
        TMonLogList loaded;
        loaded.LoadFromFile(name, true);
        EXPECT_EQ(Werte(loaded), (std::vector<double>{1.25, 2})) << version;
        EXPECT_EQ(loaded.Date(), Dec14);
    }
}

TEST(MonLogFile, DamagedHeaderRaises) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 5, Dec14);
    TMonLogList list = MakeList(5, 2);
    WriteBytes(name, HeaderBytes(1, 2026, 2, 30, 5, 0)); // 30 February
    // Clearing happens before the header is checked, so the two samples of the list are gone
    // although the load fails.
    EXPECT_THROW(list.LoadFromFile(name, true), EConvertError);
    EXPECT_EQ(list.Count(), 0); // ClearList empties first
    // Ten bytes end inside the header. That is a read error, unlike the impossible date above,
    // which is a conversion error.
    WriteBytes(name, std::string(10, '\1'));
    EXPECT_THROW(list.LoadFromFile(name, false), EReadError);
}

TEST(MonLogFile, ClearListSemantics) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 6, Dec14);
    TMonLogList onDisk = MakeList(6, 2, 10.0);
    onDisk.SaveToFile(name);

    TMonLogList appended = MakeList(9, 1, 1.0);
    // With false the file's samples go behind those already there, yet the index is still taken
    // over from the header, 9 becoming 6.
    appended.LoadFromFile(name, false);
    EXPECT_EQ(Werte(appended), (std::vector<double>{1, 10, 11}));
    EXPECT_EQ(appended.MIndex(), 6); // from the header

    TMonLogList replaced = MakeList(9, 1, 1.0);
    replaced.LoadFromFile(name, true);
    EXPECT_EQ(Werte(replaced), (std::vector<double>{10, 11}));

    TMonLogList missing = MakeList(9, 1, 1.0);
    // A missing file is no error and leaves the list as it was, even when clearing was asked for.
    missing.LoadFromFile(dir + "nothing.log", true);
    EXPECT_EQ(Werte(missing), std::vector<double>{1});
    EXPECT_EQ(missing.MIndex(), 9);
}

TEST(MonLogFile, MaxAndMinWertStartAtTheirBounds) {
    // The maximum starts at 0 and the minimum at 9999, and samples can only move them outwards
    // from there. So -5 alone gives a maximum of 0, 12000 alone a minimum of 9999, and an empty
    // list gives both starting values.
    struct Case {
        std::vector<double> werte;
        double max, min;
    } cases[] = {
        {{}, 0, 9999},
        {{-5}, 0, -5},
        {{3, 7.5, 1}, 7.5, 1},
        {{12000}, 12000, 9999},
    };
    for (const Case& c : cases) {
        TMonLogList list;
        for (double w : c.werte)
            list.Add(Sample(Dec14, 1, w));
        EXPECT_EQ(list.GetMaxWert(), c.max);
        EXPECT_EQ(list.GetMinWert(), c.min);
    }
}

TEST(MonLogFile, RemoveOutsideKeepsTheClosedRange) {
    TMonLogList list = MakeList(1, 5); // 08:00 .. 08:04
    // Both ends belong to the range: the samples of 08:01 and 08:03 stay, those of 08:00 and 08:04
    // go.
    list.RemoveOutside(Dec14 + EncodeTime(8, 1, 0, 0), Dec14 + EncodeTime(8, 3, 0, 0));
    EXPECT_EQ(Werte(list), (std::vector<double>{2, 3, 4}));
}

TEST(MonLogFile, SaveAppendsOnlyTheNewRecordsAndTheCount) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 8, Dec14);
    TMonLogList list = MakeList(8, 3);
    list.SaveToFile(name);
    // Several rounds, because each append has to start from the state the previous one left
    // behind.
    for (int round = 0; round < 3; ++round) {
        const std::string before = ReadBytes(name);
        struct stat stBefore {};
        ASSERT_EQ(::stat(name.c_str(), &stBefore), 0);

        list.Add(Sample(Dec14 + EncodeTime(12, round, 0, 0), 8, 100 + round));
        const std::string record =
            RecordBytes(Dec14 + EncodeTime(12, round, 0, 0), 8, std::to_string(100 + round));
        // Read directly before and after the save, so that nothing the test writes itself is
        // counted. A save of one sample may write its record and the 4 bytes of the count, here 39
        // + 4 = 43, however long the file already is.
        const long long written = WrittenChars();
        list.SaveToFile();
        const long long writtenBySave = WrittenChars() - written;

        const std::string after = ReadBytes(name);
        struct stat stAfter {};
        ASSERT_EQ(::stat(name.c_str(), &stAfter), 0);
        EXPECT_EQ(stAfter.st_ino, stBefore.st_ino); // the same file, not a replacement
        // Version, date and index stay as they are; just the count behind them changes.
        EXPECT_EQ(after.substr(0, 20), before.substr(0, 20));
        EXPECT_EQ(CountInHeader(after), CountInHeader(before) + 1);
        EXPECT_EQ(after.substr(24, before.size() - 24), before.substr(24));
        EXPECT_EQ(after.substr(before.size()), record);
        ASSERT_GE(written, 0) << "/proc/self/io is not readable";
#if !defined(__SANITIZE_ADDRESS__)
        // (The address sanitizer's runtime writes probes of its own.)
        EXPECT_EQ(writtenBySave, static_cast<long long>(record.size() + 4));
#else
        (void)writtenBySave;
#endif
    }
    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    EXPECT_EQ(Werte(loaded), (std::vector<double>{1, 2, 3, 100, 101, 102}));
}

TEST(MonLogFile, FirstSaveOfAnUnknownFileReplacesItWhole) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 8, Dec14);
    // The list has neither loaded nor saved this file, so it cannot know what is in it and must
    // not append to it.
    WriteBytes(name, HeaderBytes(1, 2026, 12, 14, 8, 0));
    struct stat before {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    TMonLogList list = MakeList(8, 2);
    list.SaveToFile(name);
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // renamed over, never cut in place
    EXPECT_EQ(CountInHeader(ReadBytes(name)), 2);
    // No temporary file is left behind.
    int files = 0;
    // Counts the entries of the folder; a leftover temporary file would make it 2.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(name).parent_path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(MonLogFile, BytesBehindTheCountedRecordsAreIgnoredAndOverwritten) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 8, Dec14);
    MakeList(8, 2).SaveToFile(name);
    // A save that appended a record and then stopped before the count.
    const std::string counted = ReadBytes(name);
    const std::string lost = RecordBytes(Dec14 + 0.6, 8, "77");
    WriteBytes(name, counted + lost + "junk");

    TMonLogList list;
    list.LoadFromFile(name, true);
    EXPECT_EQ(Werte(list), (std::vector<double>{1, 2}));
    list.Add(Sample(Dec14 + 0.7, 8, 5));
    // The new record has to start right behind the counted ones, over the lost record. Appending
    // at the end of the file instead would make the count cover "77" rather than the new sample.
    list.SaveToFile();

    const std::string after = ReadBytes(name);
    const std::string record = RecordBytes(Dec14 + 0.7, 8, "5");
    EXPECT_EQ(CountInHeader(after), 3);
    // Compares just the stretch of the new record, since shorter new data may leave old bytes
    // behind it.
    EXPECT_EQ(after.substr(counted.size(), record.size()), record);
    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    EXPECT_EQ(Werte(loaded), (std::vector<double>{1, 2, 5}));
}

TEST(MonLogFile, CountBeyondTheRecordsIsRepairedByTheNextSave) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 8, Dec14);
    MakeList(8, 3).SaveToFile(name);
    std::string bytes = ReadBytes(name);
    bytes.resize(bytes.size() - 10); // the third record cut short
    WriteBytes(name, bytes);

    TMonLogList list;
    list.LoadFromFile(name, true);
    // Two records were loaded although the header says 3. The save must count what the list holds,
    // 2 + 1 = 3; raising the old count would give 4 and point past the records.
    list.Add(Sample(Dec14 + 0.7, 8, 9));
    list.SaveToFile();
    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    EXPECT_EQ(Werte(loaded), (std::vector<double>{1, 2, 9}));
    EXPECT_EQ(CountInHeader(ReadBytes(name)), 3);
}

TEST(MonLogFile, SaveAfterAFailedLoadMovesTheDamagedFileAside) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 8, Dec14);
    // Month 13 makes the header unreadable, while the record behind it is intact and would be lost
    // if the file were simply overwritten.
    const std::string damaged = HeaderBytes(1, 2026, 13, 1, 8, 4) + RecordBytes(Dec14, 8, "1");
    WriteBytes(name, damaged);
    TMonLogList list;
    EXPECT_THROW(list.LoadFromFile(name, true), EConvertError);
    list.SetDate(Dec14);
    list.SetMIndex(8);
    list.Add(Sample(Dec14 + 0.5, 8, 4));
    // No name is given: the list remembers the file even though loading it failed. It also has to
    // remember the failure, so that the old bytes move to ".damaged" before the new file is
    // written.
    list.SaveToFile();
    EXPECT_EQ(ReadBytes(name + ".damaged"), damaged);
    TMonLogList loaded;
    loaded.LoadFromFile(name, true);
    EXPECT_EQ(Werte(loaded), std::vector<double>{4});
}

// ---- TMonLogSummery ------------------------------------------------------------

std::unique_ptr<TMonitorList> Catalogue(std::initializer_list<std::pair<int32_t, double>> monitors) {
    auto list = std::make_unique<TMonitorList>();
    for (const auto& [index, wert] : monitors) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(index);
        monitor->SetWert(wert);
        // The factor of 0.5 makes a stored sample differ from the raw value: 10 is logged as 5. A
        // test would notice if the factor were left out.
        monitor->SetFaktor(0.5);
        list->Add(std::move(monitor));
    }
    return list;
}

// Reads the file afresh, so it shows what was saved and not what a summery still holds. A missing
// file gives an empty list.
TMonLogList LoadDay(const std::string& dir, int32_t index, TDateTime day) {
    TMonLogList list;
    list.LoadFromFile(DayFileName(dir, index, day), true);
    return list;
}

TEST(MonLogSummery, AddMonitorValuesAddsWertTimesFaktorPerMonitor) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    TMonLogSummery summery;
    summery.SetDate(Dec14);
    // There are no lists to load yet; the call matters because it sets the folder that
    // SaveToDirectory without an argument writes to.
    summery.LoadFromDirectory(dir);
    const auto catalogue = Catalogue({{1, 10}, {2, 20}});
    summery.AddMonitorValues(*catalogue);
    summery.AddMonitorValues(*catalogue);
    summery.SaveToDirectory();
    ASSERT_EQ(summery.Count(), 2);
    EXPECT_EQ(summery.WebLogOfIndex(2)->Date(), Dec14);
    EXPECT_EQ(Werte(LoadDay(dir, 1, Dec14)), (std::vector<double>{5, 5}));
    EXPECT_EQ(Werte(LoadDay(dir, 2, Dec14)), (std::vector<double>{10, 10}));
    EXPECT_EQ(summery.WebLogOfIndex(3), nullptr);
}

TEST(MonLogSummery, TwoMonitorsWithOneIndexShareOneList) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    TMonLogSummery summery;
    summery.SetDate(Dec14);
    summery.LoadFromDirectory(dir);
    // Both monitors log in catalogue order into the list of index 4: 2 * 0.5 = 1, then 6 * 0.5 =
    // 3.
    summery.AddMonitorValues(*Catalogue({{4, 2}, {4, 6}}));
    summery.SaveToDirectory();
    EXPECT_EQ(summery.Count(), 1);
    EXPECT_EQ(Werte(LoadDay(dir, 4, Dec14)), (std::vector<double>{1, 3}));
}

TEST(MonLogSummery, RestartDuringTheDayKeepsEverySample) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const auto catalogue = Catalogue({{1, 10}, {2, 20}});
    {
        TMonLogSummery before;
        before.SetDate(Dec14);
        before.LoadFromDirectory(dir);
        before.AddMonitorValues(*catalogue);
        before.SaveToDirectory();
        before.AddMonitorValues(*catalogue);
        before.SaveToDirectory();
    }
    // Starts without lists, as after a restart, so loading the directory finds nothing to fill.
    // The samples of the earlier run must still end up before the new ones once the list for an
    // index is made and saved; otherwise the day would begin again at 15.
    TMonLogSummery after;
    after.SetDate(Dec14);
    after.LoadFromDirectory(dir);
    after.AddMonitorValues(*Catalogue({{1, 30}, {2, 40}}));
    after.SaveToDirectory();
    EXPECT_EQ(Werte(LoadDay(dir, 1, Dec14)), (std::vector<double>{5, 5, 15}));
    EXPECT_EQ(Werte(LoadDay(dir, 2, Dec14)), (std::vector<double>{10, 10, 20}));
}

TEST(MonLogSummery, DamagedDayFileIsMovedAsideBeforeAFreshStart) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 1, Dec14);
    WriteBytes(name, "garbage");
    // The name ".damaged" is already taken. The older file must keep its content, so the next one
    // gets the suffix ".damaged.2".
    WriteBytes(name + ".damaged", "older garbage");
    TMonLogSummery summery;
    summery.SetDate(Dec14);
    summery.LoadFromDirectory(dir);
    summery.AddMonitorValues(*Catalogue({{1, 8}}));
    summery.SaveToDirectory();
    EXPECT_EQ(ReadBytes(name + ".damaged"), "older garbage");
    EXPECT_EQ(ReadBytes(name + ".damaged.2"), "garbage");
    EXPECT_EQ(Werte(LoadDay(dir, 1, Dec14)), std::vector<double>{4});
}

TEST(MonLogSummery, UnreadableFileHoldsBackNeitherOthersNorItsSamples) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    const std::string name = DayFileName(dir, 1, Dec14);
    // A folder where the file should be cannot be read (root reads any file).
    fs::create_directories(name);
    TMonLogSummery summery;
    summery.SetDate(Dec14);
    summery.LoadFromDirectory(dir);
    const auto catalogue = Catalogue({{1, 2}, {2, 4}});
    summery.AddMonitorValues(*catalogue);
    // The error is raised, but not before the lists that can be saved have been: stopping at
    // monitor 1 would lose the sample of monitor 2.
    EXPECT_THROW(summery.SaveToDirectory(), EVyrError);
    EXPECT_EQ(Werte(LoadDay(dir, 2, Dec14)), std::vector<double>{2}); // saved despite monitor 1

    // The file becomes readable, holding samples of an earlier run.
    fs::remove(name);
    MakeList(1, 2, 50).SaveToFile(name);
    // Monitor 1 now has two samples waiting, one from before the failed save. They go behind the
    // 50 and 51 found in the file, which gives 50, 51, 1, 1, while monitor 2 must not get its
    // first sample twice.
    summery.AddMonitorValues(*catalogue);
    summery.SaveToDirectory();
    EXPECT_EQ(Werte(LoadDay(dir, 1, Dec14)), (std::vector<double>{50, 51, 1, 1}));
    EXPECT_EQ(Werte(LoadDay(dir, 2, Dec14)), (std::vector<double>{2, 2}));
}

TEST(MonLogSummery, LoadFromDirectoryLoadsOnlyItsListsAndKeepsThoseWithoutFile) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    MakeList(1, 2, 7).SaveToFile(DayFileName(dir, 1, Dec14));
    // Has a file but no list in the summery, so it must not be loaded; the count of 2 below shows
    // it.
    MakeList(3, 2, 7).SaveToFile(DayFileName(dir, 3, Dec14));
    TMonLogSummery summery;
    summery.SetDate(Dec14);
    auto one = std::make_unique<TMonLogList>();
    // No date is set on this list; its file can be found through the date of the summery.
    one->SetMIndex(1);
    summery.Add(std::move(one));
    auto two = std::make_unique<TMonLogList>(MakeList(2, 1, 99));
    summery.Add(std::move(two));
    summery.LoadFromDirectory(dir);
    EXPECT_EQ(summery.Directory(), dir);
    EXPECT_EQ(summery.Count(), 2);
    // List 1 takes the samples of its file, while list 2 has none on disk and keeps its 99.
    EXPECT_EQ(Werte(*summery.WebLogOfIndex(1)), (std::vector<double>{7, 8}));
    EXPECT_EQ(Werte(*summery.WebLogOfIndex(2)), std::vector<double>{99});
}

// A save that cannot create its folder fails (it used to return as if it had
// saved); the samples stay. A load finds nothing there and is quiet.
TEST(MonLogSummery, BaseFolderThatCannotBeCreatedFailsTheSaveAndKeepsTheSamples) {
    TTempFolder folder{"monlogfiles"};
    const std::string dir = folder.FolderWithSlash();
    // A plain file stands where the path below needs a folder, which makes creating it fail even
    // for root.
    WriteBytes(dir + "file", "x");
    TMonLogSummery summery;
    summery.SetDate(Dec14);
    summery.AddMonitorValues(*Catalogue({{1, 8}}));
    // The level that is no folder is named, with the system's reason.
    try {
        summery.SaveToDirectory(dir + "file/sub/");
        // Reached when no exception comes, which would mean that the save pretended to succeed.
        ADD_FAILURE() << "saved below a file";
    } catch (const EOSError& e) {
        // The path names "file", the level that blocks, and not the full "file/sub/" that was
        // asked for.
        EXPECT_EQ(std::string(e.what()), "Cannot create folder \"" + dir + "file\": Not a directory");
    }
    EXPECT_NO_THROW(summery.LoadFromDirectory(dir + "file/sub/"));
    // The sample is still there after both the failed save and the load that found nothing, so a
    // later save could write it.
    EXPECT_EQ(summery.WebLogOfIndex(1)->Count(), 1);
}

} // namespace
} // namespace vyr
