/*
 * Tests the summaries of a day's log file: buckets per hour and per five minutes that stand in for
 * the samples. The first fixture makes and decodes summary bytes in memory. The store tests then
 * let the process-wide store write the summary beside the day file, and damage, outdate or
 * interrupt it. The last fixture draws graphs and sums up ranges from samples and from buckets and
 * compares the two. Store and day file cache outlive a test, so the fixtures that use them clear
 * both before and after, and SettleFiles must run before Level can give a result.
 */
#include "datasvc/graph/uGraphSummary.h"
#include "datasvc/graph/uMonitorGraph.h"
#include "datasvc/history/uDayFileCache.h"
#include "datasvc/history/uDaySummary.h"
#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/files/Files.h"
#include "platform/gfx/ImageEncoders.h"
#include "support/FaultyFileSystem.h"
#include "support/History.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::AddGraph;
using test::SettleFiles;
using test::TTempFolder;
using test::WriteDay;

using TSamples = std::vector<std::pair<TDateTime, double>>;

const TDateTime Nov3 = EncodeDate(2026, 11, 3);

TDateTime At(TDateTime Day, int Hour, int Minute, int Second) {
    return Day + EncodeTime(Hour, Minute, Second, 0);
}

std::string ReadBytes(const std::string& Name) {
    std::ifstream file(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Name, std::ios::binary | std::ios::trunc) << Bytes;
}

// Asks the replaceable FileSystem() for the stamp. A missing file fails the test but still returns
// a default stamp, so the caller runs on.
TFileStamp StampOf(const std::string& Name) {
    TFileStamp stamp;
    EXPECT_TRUE(FileSystem().FileStamp(Name, stamp));
    return stamp;
}

// ---- the summary of a day's samples ----

class DaySummaryOfSamples : public ::testing::Test {
  protected:
    // The order of these members matters: FDir is built from FFolder, and FName from FDir.
    TTempFolder FFolder{"daysummary"};
    const std::string FDir = FFolder.FolderWithSlash();
    const std::string FName = DayFileName(FDir, 4, Nov3);

    // Makes the bytes from the day file as it is now on disk; no summary file is written.
    std::string SummaryFile() { return MakeDaySummaryFile(ReadBytes(FName), Nov3, StampOf(FName)); }
    // Goes through encoding and decoding, so each check on the result also covers the byte format.
    // If decoding is refused, the test fails and gets an empty summary instead of reading an
    // absent one.
    TDaySummary Summarize() {
        const auto summary = DecodeDaySummary(SummaryFile(), StampOf(FName));
        EXPECT_TRUE(summary);
        return summary.value_or(TDaySummary{});
    }
};

TEST_F(DaySummaryOfSamples, BucketsHoldCountExtremesFirstLastAndSum) {
    WriteDay(FDir, 4, Nov3,
             {{At(Nov3, 0, 0, 5), 3},
              {At(Nov3, 0, 4, 59), -2.5},
              {At(Nov3, 0, 5, 0), 7},
              {At(Nov3, 0, 59, 59), 1},
              {At(Nov3, 13, 30, 0), 4},
              {At(Nov3, 23, 59, 59), 9}});
    // Buckets include their start and exclude their end: 00:04:59 still counts in the first five
    // minutes, 00:05:00 opens the second. 00:59:59 is second 3599, and 3599 / 300 gives bucket 11.
    const TDaySummary summary = Summarize();
    ASSERT_TRUE(summary.Usable);
    ASSERT_EQ(summary.Levels.size(), 2u);
    const TSummaryLevel& hours = summary.Levels[0];
    const TSummaryLevel& fives = summary.Levels[1];
    ASSERT_EQ(hours.BucketSeconds, 3600);
    ASSERT_EQ(hours.Buckets.size(), 24u);
    ASSERT_EQ(fives.BucketSeconds, 300);
    ASSERT_EQ(fives.Buckets.size(), 288u);
    const TSummaryBucket& first = hours.Buckets[0];
    EXPECT_EQ(first.Count(), 4u);
    EXPECT_EQ(first.Min, -2.5);
    EXPECT_EQ(first.Max, 7);
    EXPECT_EQ(first.First, 3);
    EXPECT_EQ(first.Last, 1);
    // The sum belongs to the whole level, not to a bucket: 3 - 2.5 + 7 + 1 + 4 + 9 = 21.5. These
    // values are exact in binary, so comparing for equality is sound.
    EXPECT_EQ(hours.Sum, 21.5);
    EXPECT_EQ(fives.Sum, 21.5);
    EXPECT_EQ(first.FirstMs(), 5000);
    EXPECT_EQ(first.LastMs(), 3599000);
    EXPECT_EQ(fives.Buckets[0].Count(), 2u);
    EXPECT_EQ(fives.Buckets[1].Count(), 1u);
    EXPECT_EQ(fives.Buckets[11].Count(), 1u);
    // 13:30:00 is second 48600, and 48600 / 300 = 162.
    EXPECT_EQ(fives.Buckets[162].Last, 4);
    EXPECT_EQ(hours.Buckets[23].Max, 9);
    EXPECT_EQ(hours.Buckets[5].Count(), 0u);
    EXPECT_EQ(summary.Count(), 6);
    EXPECT_EQ(hours.EarliestMs, 5000);
    EXPECT_EQ(hours.LatestMs, 86399000);
}

TEST_F(DaySummaryOfSamples, SamplesOutOfOrderOrOfAnotherDayAreNotPutInBuckets) {
    std::vector<TSamples> cases = {
        {{At(Nov3, 5, 0, 0), 1}, {At(Nov3, 4, 0, 0), 2}},     // back in time
        {{At(Nov3, 5, 0, 0), 1}, {At(Nov3 + 1, 0, 0, 1), 2}}, // stamped with the next day
        {{At(Nov3 - 1, 23, 0, 0), 1}, {At(Nov3, 1, 0, 0), 2}},
        {}, // more samples in five minutes than a bucket counts
    };
    // The loop includes MaxCount itself, which makes one sample more than a bucket can count. At
    // 200 ms apart, five minutes take 1500 samples, so the case holds as long as MaxCount is below
    // 1500.
    for (int k = 0; k <= static_cast<int>(TSummaryBucket::MaxCount); ++k)
        cases.back().emplace_back(Nov3 + k * 200 / MSecsPerDay, k);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        WriteDay(FDir, 4, Nov3, cases[i]);
        // Summarize expects the bytes to decode, so such a day does have a readable summary. It
        // only says that it is not usable, and carries no levels.
        const TDaySummary summary = Summarize();
        EXPECT_FALSE(summary.Usable) << "case " << i;
        EXPECT_TRUE(summary.Levels.empty()) << "case " << i;
    }
}

// ---- the bytes of a summary ----

TEST_F(DaySummaryOfSamples, SummaryFileReadsBackOnlyWholeAndForItsStamp) {
    WriteDay(FDir, 4, Nov3,
             {{At(Nov3, 1, 0, 0), 1.25}, {At(Nov3, 1, 20, 0), 1e300}, {At(Nov3, 9, 9, 9), -7}});
    const std::string bytes = SummaryFile();
    // In numbers: the hour's buckets start at byte 60 and end at 1308, four more bytes close that
    // level at 1312, and the whole file has 16292 bytes.
    EXPECT_EQ(bytes.size(), 40u + 2 * 8 + 4 + 24 * 52 + 4 + 288 * 52 + 4);
    const TDaySummary summary = Summarize();
    ASSERT_EQ(summary.Levels.size(), 2u);
    EXPECT_EQ(summary.Levels[0].Buckets[1].Count(), 2u);
    // 01:20:00 is second 4800, bucket 16. A value of 1e300 does not fit a float, so this also
    // shows that values are stored as doubles.
    EXPECT_EQ(summary.Levels[1].Buckets[16].Max, 1e300);
    EXPECT_EQ(summary.Levels[1].Buckets[109].First, -7);
    // The time is counted from midnight, not from the start of the bucket: bucket 109 begins at
    // 09:05:00, but the result is 32949000 ms.
    EXPECT_EQ(summary.Levels[1].Buckets[109].FirstMs(), (9 * 3600 + 9 * 60 + 9) * 1000);
    // With a third argument of 3600 only the hour's level is decoded; the five minutes' buckets
    // are left out of the result.
    const auto hoursOnly = DecodeDaySummary(bytes, summary.Stamp, 3600);
    ASSERT_TRUE(hoursOnly);
    ASSERT_EQ(hoursOnly->Levels.size(), 1u);
    EXPECT_EQ(hoursOnly->Levels[0].Buckets[1].Max, 1e300);
    EXPECT_EQ(hoursOnly->Levels[0].Sum, 1.25 + 1e300 - 7);

    // A day file of another size, time or identity: its summary is no longer its own.
    TFileStamp otherSize = summary.Stamp, otherTime = summary.Stamp, otherFile = summary.Stamp;
    otherSize.Size += 1;
    otherTime.ModifiedNs += 1;
    otherFile.Id += 1;
    for (const TFileStamp& other : {otherSize, otherTime, otherFile})
        EXPECT_FALSE(DecodeDaySummary(bytes, other));
    // Torn anywhere, or any byte changed: never taken.
    // The hour's buckets come first and are read from the start of the file alone.
    const std::size_t hoursEnd = DaySummaryBytesUpTo(3600);
    EXPECT_EQ(hoursEnd, 40u + 2 * 8 + 4 + 24 * 52 + 4);
    EXPECT_EQ(DaySummaryBytesUpTo(300), bytes.size());
    // The step grows with the length: single bytes up to 16, about a hundred at 1600. Cuts from
    // byte 1312 on still give the hour's level, but the full decode and the one down to 300
    // seconds refuse every shortened file.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 16) {
        EXPECT_FALSE(DecodeDaySummary(bytes.substr(0, length), summary.Stamp)) << "cut at " << length;
        EXPECT_FALSE(DecodeDaySummary(bytes.substr(0, length), summary.Stamp, 300)) << "cut at " << length;
        EXPECT_EQ(DecodeDaySummary(bytes.substr(0, length), summary.Stamp, 3600).has_value(),
                  length >= hoursEnd)
            << "cut at " << length;
    }
    // Every seventh byte in turn gets one bit flipped. A change behind hoursEnd must spoil the
    // full decode, but nothing is asserted there for the hour's level.
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        EXPECT_FALSE(DecodeDaySummary(changed, summary.Stamp)) << "byte " << at;
        if (at < hoursEnd) {
            EXPECT_FALSE(DecodeDaySummary(changed, summary.Stamp, 3600)) << "byte " << at;
        }
    }
    // Surplus bytes are refused as well, so the length must match exactly.
    EXPECT_FALSE(DecodeDaySummary(bytes + "x", summary.Stamp));
}

TEST(DaySummaryFile, NameSitsBesideTheDayFile) {
    EXPECT_EQ(DaySummaryFileName("/d/Log/Monitor/12_2026_12_14_Monitor.log"),
              "/d/Log/Monitor/12_2026_12_14_Monitor.sum");
}

// ---- made, kept and made again ----

class DaySummaryStore : public ::testing::Test {
  protected:
    DaySummaryStore() {
        TDaySummaryStore::Process().Clear();
        TDayFileCache::Process().Clear();
    }
    ~DaySummaryStore() override {
        TDaySummaryStore::Process().Clear();
        TDayFileCache::Process().Clear();
    }

    TDayFileRef Ref(TDateTime Day) const { return {Day, DayFileName(FDir, 4, Day)}; }

    TTempFolder FFolder{"daysummarystore"};
    const std::string FDir = FFolder.FolderWithSlash();
};

TEST_F(DaySummaryStore, PastSettledDayGetsItsSummaryWrittenBesideIt) {
    WriteDay(FDir, 4, Nov3, {{At(Nov3, 2, 0, 0), 5}, {At(Nov3, 2, 30, 0), 6}});
    const std::string dayBytes = ReadBytes(DayFileName(FDir, 4, Nov3));
    // Not settled yet: the file may still be written.
    EXPECT_EQ(TDaySummaryStore::Process().Level(Ref(Nov3), 3600), nullptr);
    EXPECT_FALSE(fs::exists(DaySummaryFileName(Ref(Nov3).Filename)));
    SettleFiles(FDir);
    const auto level = TDaySummaryStore::Process().Level(Ref(Nov3), 3600);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->Buckets[2].Count(), 2u);
    EXPECT_EQ(level->Sum, 11);
    // Decoded against the stamp the day file has now: the summary carries that stamp, and writing
    // it did not alter the day file's.
    const auto onDisk =
        DecodeDaySummary(ReadBytes(DaySummaryFileName(Ref(Nov3).Filename)), StampOf(Ref(Nov3).Filename));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->Levels[0].Buckets[2].Max, 6);
    EXPECT_EQ(ReadBytes(DayFileName(FDir, 4, Nov3)), dayBytes); // the day file stays as it was
    EXPECT_GT(TDaySummaryStore::Process().BytesKept(), 0u);
    // No file: nothing.
    EXPECT_EQ(TDaySummaryStore::Process().Level(Ref(Nov3 + 1), 3600), nullptr);
}

TEST_F(DaySummaryStore, TodaysFileNeverGetsOne) {
    const TDateTime today = DateOf(Now());
    // 0.0001 of a day is 8.64 seconds past midnight, so the sample belongs to today at whatever
    // hour the test runs.
    WriteDay(FDir, 4, today, {{today + 0.0001, 5}});
    // The file is settled here, so only its date can be the reason for getting no summary.
    SettleFiles(FDir);
    EXPECT_EQ(TDaySummaryStore::Process().Level(Ref(today), 300), nullptr);
    EXPECT_FALSE(TDaySummaryStore::Process().WriteFor(Ref(today)));
    EXPECT_FALSE(fs::exists(DaySummaryFileName(Ref(today).Filename)));
}

TEST_F(DaySummaryStore, ChangedDayFileGetsItsSummaryAgain) {
    WriteDay(FDir, 4, Nov3, {{At(Nov3, 2, 0, 0), 5}});
    SettleFiles(FDir);
    // This first call leaves a level in memory and a summary on disk, both of the old content. The
    // day file written next must outdate both.
    ASSERT_EQ(TDaySummaryStore::Process().Level(Ref(Nov3), 3600)->Buckets[2].Max, 5);
    // Copied in from elsewhere: another content, size and time.
    WriteDay(FDir, 4, Nov3, {{At(Nov3, 2, 0, 0), 5}, {At(Nov3, 2, 1, 0), 50}});
    SettleFiles(FDir);
    const auto level = TDaySummaryStore::Process().Level(Ref(Nov3), 3600);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->Buckets[2].Max, 50);
    EXPECT_EQ(level->Buckets[2].Count(), 2u);
    // Written again too: a fresh process reads the new one.
    TDaySummaryStore::Process().Clear();
    const auto onDisk =
        DecodeDaySummary(ReadBytes(DaySummaryFileName(Ref(Nov3).Filename)), StampOf(Ref(Nov3).Filename));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->Levels[0].Buckets[2].Max, 50);
}

TEST_F(DaySummaryStore, TornOrForeignSummaryIsMadeAgainNeverTrusted) {
    WriteDay(FDir, 4, Nov3, {{At(Nov3, 7, 0, 0), 3}, {At(Nov3, 7, 10, 0), 4}});
    SettleFiles(FDir);
    // WriteFor makes the summary on request, without a level being asked for; its bytes are the
    // model for the comparison at the end of each round.
    ASSERT_TRUE(TDaySummaryStore::Process().WriteFor(Ref(Nov3)));
    const std::string name = DaySummaryFileName(Ref(Nov3).Filename);
    const std::string whole = ReadBytes(name);
    std::string lying = whole;
    // Buckets start at 40 + 16 + 4 = 60. Bucket 7 is the hour from 07:00, and its lowest value
    // starts 12 bytes into the 52.
    lying[40 + 16 + 4 + 7 * 52 + 12] = 0x7f; // the hour's lowest value, checksum left as it was
    std::string otherVersion = whole;
    otherVersion[4] = 2;
    std::string lyingFives = whole;
    // A hundred bytes before the end lies in bucket 286, the five minutes from 23:50, where this
    // day has no sample. The hour's level stays intact.
    lyingFives[whole.size() - 100] = 0x7f; // a five minutes' bucket
    // Torn within the five minutes' buckets, the hour's are whole and
    // checked: they are taken, and the five minutes' are made again.
    for (const std::string& bad : {whole.substr(0, whole.size() / 2), whole.substr(0, 30), std::string(),
                                   lying, lyingFives, otherVersion}) {
        WriteBytes(name, bad);
        TDaySummaryStore::Process().Clear();
        // The order matters: on the cleared store the hours are asked for first and may come from
        // an intact first part. Only the request for 300 seconds then meets damage further back
        // and has the file made again.
        for (const int32_t seconds : {3600, 300}) {
            const auto level = TDaySummaryStore::Process().Level(Ref(Nov3), seconds);
            ASSERT_NE(level, nullptr);
            // 07:00 is hour bucket 7 and five-minute bucket 84 (25200 / 300). The sample of 07:10
            // falls into another five minutes, so the lowest value is 3 in both, while Count() of
            // the level is 2 either way.
            EXPECT_EQ(level->Buckets[seconds == 3600 ? 7 : 84].Min, 3);
            EXPECT_EQ(level->Count(), 2);
        }
        // Byte for byte the first summary: the same day file with the same stamp must give the
        // same bytes.
        EXPECT_TRUE(ReadBytes(name) == whole) << "made again and written whole";
    }
}

// A power cut at any step of writing a summary leaves either none or a
// whole one; whatever it leaves, the next write makes it whole.
TEST(DaySummaryPowerCut, WriteLeavesNoneOrWholeAtEveryCut) {
    const std::string dir = "/data/";
    const TDayFileRef ref{Nov3, DayFileName(dir, 4, Nov3)};
    const std::string name = DaySummaryFileName(ref.Filename);
    // The day file is written in a real folder, and only its bytes are planted in the faulty file
    // system under /data/.
    TTempFolder folder{"daysummarycut"};
    WriteDay(folder.FolderWithSlash(), 4, Nov3, {{At(Nov3, 7, 0, 0), 3}, {At(Nov3, 9, 0, 0), 8}});
    const std::string dayBytes = ReadBytes(DayFileName(folder.FolderWithSlash(), 4, Nov3));
    int operations = 0;
    {
        // A first run without a cut counts the file operations of one write, which sets how many
        // cuts the loop below has to try.
        test::TFaultyFileSystem fs;
        fs.PutDurableFile(ref.Filename, dayBytes);
        TScopedFileSystem scoped(fs);
        ASSERT_TRUE(TDaySummaryStore::Process().WriteFor(ref));
        operations = static_cast<int>(fs.Operations().size());
    }
    ASSERT_GT(operations, 2);
    for (int cut = 1; cut <= operations; ++cut)
        for (const std::size_t torn : {std::size_t{0}, std::size_t{100}}) {
            // Each cut gets a new file system holding just the day file, so nothing left by an
            // earlier cut can help or disturb.
            test::TFaultyFileSystem fs;
            fs.PutDurableFile(ref.Filename, dayBytes);
            TScopedFileSystem scoped(fs);
            fs.CutPowerAt(cut, torn);
            // The cut is placed at one of the counted operations, so the write must reach it and
            // throw; returning normally would mean that it took fewer steps than counted.
            EXPECT_THROW(TDaySummaryStore::Process().WriteFor(ref), test::EPowerCut) << "cut " << cut;
            fs.Reboot();
            TFileStamp stamp;
            // The stamp is taken after the restart, since a summary found then must fit the day
            // file as it is then.
            ASSERT_TRUE(fs.FileStamp(ref.Filename, stamp));
            std::string bytes;
            if (fs.ReadWholeFile(name, bytes)) {
                const auto found = DecodeDaySummary(bytes, stamp);
                ASSERT_TRUE(found) << "cut " << cut << " left a summary that is not whole";
                EXPECT_EQ(found->Count(), 2);
            }
            // Writes again over whatever the cut left behind, so remains of the broken attempt
            // must not stand in the way.
            ASSERT_TRUE(TDaySummaryStore::Process().WriteFor(ref)) << "cut " << cut;
            ASSERT_TRUE(fs.ReadWholeFile(name, bytes));
            const auto whole = DecodeDaySummary(bytes, stamp);
            ASSERT_TRUE(whole) << "cut " << cut;
            EXPECT_EQ(whole->Levels[0].Buckets[9].Max, 8);
        }
}

// ---- graphs and range summaries from summaries ----

// Pixels of the curve's colour in `a` that `b` has neither at the same place
// nor one column to either side.
int CurvePixelsNotNear(const TBitmap& a, const TBitmap& b, TColor Curve) {
    int missing = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            // Only the curve pixels of the first picture are judged. A picture without any curve
            // would give 0, so callers have to compare in both directions.
            if (a.Canvas().Pixel(x, y) != Curve)
                continue;
            bool near = false;
            for (int dx = -1; dx <= 1 && !near; ++dx)
                near = b.Canvas().Pixel(x + dx, y) == Curve;
            missing += near ? 0 : 1;
        }
    return missing;
}

struct TGraphCase {
    std::vector<int32_t> Monitors;
    int Width, Height;
    TDateTime Start, Ende;
    bool TimeAxis = false;
};

// One case drawn twice. The counts hold one entry per graph, in the order of TGraphCase::Monitors.
struct TBothWays {
    std::unique_ptr<TBitmap> Samples, Summaries;
    std::vector<int32_t> SampleCounts, SummaryCounts;
};

// Draws a case from the samples, then from the summaries. The day files must be settled before the
// call, or the second pass has no buckets to draw from.
TBothWays DrawBothWays(const std::string& Dir, const TGraphCase& c) {
    TBothWays both;
    const TColor colours[] = {clRed, clLime, clBlue, clFuchsia};
    for (const bool fromSummaries : {false, true}) {
        TMonitorGraphList graphs;
        for (std::size_t g = 0; g < c.Monitors.size(); ++g)
            AddGraph(graphs, c.Monitors[g], colours[g % 4], g == 0 ? -1 : 150,
                     "M" + std::to_string(c.Monitors[g]));
        TGraphForm form;
        if (c.TimeAxis) {
            form.Axis = TGraphAxis::gaTime;
            form.PollInterval = std::chrono::seconds(10);
        }
        test::TCurvesView view{c.Width, c.Height, clWhite, c.Start, c.Ende, -1, true, form};
        // This is the only setting that differs between the two passes, so any difference in the
        // results comes from the source of the data.
        view.FromSummaries = fromSummaries;
        auto bitmap = test::RenderCurvesBitmap(Dir, graphs, view);
        for (const auto& graph : graphs)
            (fromSummaries ? both.SummaryCounts : both.SampleCounts).push_back(graph->WerteCount());
        (fromSummaries ? both.Summaries : both.Samples) = std::move(bitmap);
    }
    return both;
}

// A repeatable curve: one to three sine waves a day around 40 + Index, with a ripple of 0 to 3 on
// top. The same arguments give the same value, so a failing picture can be drawn again.
double Wave(int32_t Index, int Day, int K, int PerDay) {
    const double t = static_cast<double>(K) / PerDay;
    double wert =
        40 + Index + 30 * std::sin(6.2831853 * t * (1 + Index % 3) + Day) + ((K * 7919 + Day) % 13) / 4.0;
    // Single deep drops, on day 0 at K = 5, 102, 199 and so on. A bucket that lost its lowest
    // value would show in the picture.
    if ((K + Day) % 97 == 5)
        wert = -12.5;
    return std::round(wert * 10) / 10;
}

class SummaryGraphs : public ::testing::Test {
  protected:
    const TDateTime First = EncodeDate(2026, 10, 1);
    static constexpr int Days = 40;

    SummaryGraphs() {
        TDaySummaryStore::Process().Clear();
        TDayFileCache::Process().Clear();
    }
    ~SummaryGraphs() override {
        TDaySummaryStore::Process().Clear();
        TDayFileCache::Process().Clear();
    }

    // Samples every Seconds from Offset past midnight, days without a file
    // where Gap says so.
    void WriteMonitor(int32_t Index, int Seconds, int Offset, int GapEvery) {
        for (int d = 0; d < Days; ++d) {
            // With GapEvery = 6, days 1, 7, 13 and so on get no file; 0 switches off both kinds of
            // gap.
            if (GapEvery > 0 && d % GapEvery == 1)
                continue;
            // Offset must be smaller than Seconds. With 3600 and 3599 the last stamp is 23:59:59;
            // one second more would reach the next day, and a day with such a sample gets no
            // buckets.
            const int perDay = 86400 / Seconds;
            TSamples samples;
            for (int k = 0; k < perDay; ++k) {
                // For samples every 300 seconds from offset 150 this leaves out k = 97 to 143,
                // that is 08:07:30 to 11:57:30.
                if (GapEvery > 0 && d % GapEvery == 2 && k > perDay / 3 && k < perDay / 2)
                    continue; // a gap inside the day
                samples.emplace_back(First + d + (Offset + k * Seconds) / 86400.0, Wave(Index, d, k, perDay));
            }
            WriteDay(FDir, Index, First + d, samples);
        }
    }

    TTempFolder FFolder{"summarygraphs"};
    const std::string FDir = FFolder.FolderWithSlash();
};

// Where no bucket has samples in two pixel columns, the buckets give the
// pixels the samples give: here every bucket of the level drawn holds one
// sample (every five minutes for the five minutes' buckets, every hour for
// the hour's).
TEST_F(SummaryGraphs, PicturesEqualTheSamplesWhereBothCanDrawThem) {
    // The spacing equals the bucket width, so each bucket holds at most one sample. The offsets
    // vary its place: the middle of the five minutes, near their start, and the last second of the
    // hour.
    WriteMonitor(3, 300, 150, 6);
    WriteMonitor(5, 300, 17, 0);
    WriteMonitor(7, 3600, 1234, 5);
    WriteMonitor(9, 3600, 3599, 0);
    // Days whose records are not all samples; the labels' times still come
    // from the right sample.
    for (int d = 0; d < Days; d += 3)
        if (fs::exists(DayFileName(FDir, 3, First + d)))
            test::DamageValueText(DayFileName(FDir, 3, First + d), 100);
    // Settling has to follow the damage, because changing a file gives it a fresh time again.
    SettleFiles(FDir);
    const TDateTime F = First;
    // Starts such as F + 2 + 0.553, about 13:16, lie inside a bucket, so buckets cut by the edge
    // of the range are covered too.
    const std::vector<TGraphCase> cases = {
        // Columns of 36 to 72 minutes: the five minutes' buckets.
        {{3, 5, 7}, 800, 400, F, F + Days},
        {{5, 9}, 640, 300, F + 2 + 0.553, F + 36 + 0.379},
        {{7, 3}, 1600, 300, F + 3, F + Days - 1},
        // Columns of 2.4 hours and more: the hour's buckets.
        {{7, 9}, 400, 300, F, F + Days},
        {{9, 7}, 120, 100, F + 1.5, F + Days},
        // The time axis: samples placed by their time, gaps between days.
        {{3, 5, 7}, 800, 400, F, F + Days, true},
        {{5, 9}, 640, 300, F + 2 + 0.553, F + 36 + 0.379, true},
        {{7, 9}, 300, 200, F, F + Days, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TBothWays both = DrawBothWays(FDir, cases[i]);
        EXPECT_EQ(both.SummaryCounts, both.SampleCounts) << "case " << i;
        // The whole pictures are compared, not just the curves, so labels and axes must agree as
        // well.
        EXPECT_EQ(EncodeBmp(*both.Summaries), EncodeBmp(*both.Samples)) << "case " << i;
    }
    EXPECT_GT(TDaySummaryStore::Process().BytesKept(), 0u); // the buckets were used
}

// Ten-second samples: a bucket whose samples fall into two columns is
// drawn in one of them, never further than one column from the samples.
// One curve per case, so that no curve hides another.
TEST_F(SummaryGraphs, PicturesOfDenseSamplesLieWithinOneColumn) {
    // At ten seconds a five minutes' bucket holds 30 samples and an hour's 360, so one bucket can
    // reach across the border of two pixel columns.
    WriteMonitor(3, 10, 5, 7);
    WriteMonitor(5, 10, 0, 0);
    SettleFiles(FDir);
    const TDateTime F = First;
    const std::vector<TGraphCase> cases = {
        {{3}, 800, 400, F, F + Days},
        {{5}, 400, 300, F + 0.5, F + Days},
        {{3}, 200, 150, F, F + Days},
        {{3}, 800, 400, F, F + Days, true},
        {{5}, 300, 200, F + 0.5, F + Days, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TBothWays both = DrawBothWays(FDir, cases[i]);
        EXPECT_EQ(both.SummaryCounts, both.SampleCounts) << "case " << i;
        // The first direction finds curve pixels that the buckets lost, the second those they
        // added. Red is the colour of the first graph, the only one in these cases.
        EXPECT_EQ(CurvePixelsNotNear(*both.Samples, *both.Summaries, clRed), 0) << "case " << i;
        EXPECT_EQ(CurvePixelsNotNear(*both.Summaries, *both.Samples, clRed), 0) << "case " << i;
    }
    // If both pictures had been drawn from the samples, the comparisons above would hold without
    // testing anything; this rules that out.
    EXPECT_GT(TDaySummaryStore::Process().BytesKept(), 0u);
}

TEST_F(SummaryGraphs, RangeSummaryOfWholeDaysEqualsTheSamples) {
    WriteMonitor(3, 60, 30, 6);
    WriteMonitor(5, 3600, 0, 0);
    // From 06:00 on the first day to noon on the 37th. Monitor 5 has a sample exactly at both
    // ends, so samples and buckets must agree on whether the ends belong to the range.
    const TDateTime start = First + 0.25, ende = First + Days - 3.5;
    // Files just written are read sample by sample.
    const std::vector<TRangeSummary> fromSamples = SummarizeRange(FDir, {3, 5, 8}, start, ende);
    // Nothing else changes between the two identical calls: once the files are settled, the second
    // may use buckets.
    SettleFiles(FDir);
    const std::vector<TRangeSummary> fromBuckets = SummarizeRange(FDir, {3, 5, 8}, start, ende);
    EXPECT_GT(TDaySummaryStore::Process().BytesKept(), 0u);
    ASSERT_EQ(fromBuckets.size(), fromSamples.size());
    for (std::size_t i = 0; i < fromSamples.size(); ++i) {
        EXPECT_EQ(fromBuckets[i].MIndex, fromSamples[i].MIndex);
        EXPECT_EQ(fromBuckets[i].Count, fromSamples[i].Count);
        EXPECT_EQ(fromBuckets[i].Min, fromSamples[i].Min);
        EXPECT_EQ(fromBuckets[i].Max, fromSamples[i].Max);
        // Lowest and highest are picked from the data and must be equal. The mean comes from a
        // sum, whose last bits may depend on the order of adding.
        EXPECT_NEAR(fromBuckets[i].Mean, fromSamples[i].Mean, 1e-9);
    }
    EXPECT_GT(fromSamples[0].Count, 0);
    // Monitor 8 has no files, yet it keeps its place in the result with a count of 0.
    EXPECT_EQ(fromSamples[2].Count, 0);
}

} // namespace
} // namespace vyr
