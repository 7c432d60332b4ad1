/*
 * Tests the cache of parsed day files, first on its own and then behind the graph renderer. The
 * first test drives a local cache with invented stamps and point counts. The second writes real
 * day files, renders them and compares pixels, and reads PointsKept of the process-wide cache to
 * learn whether a file was kept. That cache outlives a test, so the second one clears it at the
 * start and wherever a count of zero has to mean that nothing was added.
 */
#include "datasvc/history/uDayFileCache.h"
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/graph/uMonitorGraph.h"

#include "support/History.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vyr {
namespace {

// Only the number of points counts against the budget, so all points hold the same values.
std::shared_ptr<TParsedDayFile> Points(std::size_t n) {
    auto parsed = std::make_shared<TParsedDayFile>();
    parsed->Points.resize(n, {1.0, 2.0});
    return parsed;
}

TEST(DayFileCache, KeepsByStampAndForgetsTheLeastRecentlyUsedBeyondItsBudget) {
    TDayFileCache cache;
    const TFileStamp stamp{100, 5, 7};
    cache.Keep("a", stamp, Points(10));
    ASSERT_NE(nullptr, cache.Find("a", stamp));
    // Each stamp differs from the kept one in a single field, so one changed field must be enough
    // for a miss. The miss drops the entry, hence the new Keep in each round.
    for (const TFileStamp other : {TFileStamp{101, 5, 7}, TFileStamp{100, 6, 7}, TFileStamp{100, 5, 8}}) {
        cache.Keep("a", stamp, Points(10));
        EXPECT_EQ(nullptr, cache.Find("a", other)) << "a file written again is read again";
        EXPECT_EQ(0u, cache.PointsKept()) << "and its old parse is dropped";
    }

    // Two halves fill the budget. Finding a makes b the oldest, so the single point of c pushes
    // out b and leaves half + 1.
    const std::size_t half = TDayFileCache::Budget / 2;
    cache.Keep("a", stamp, Points(half));
    cache.Keep("b", stamp, Points(half));
    ASSERT_NE(nullptr, cache.Find("a", stamp)); // a is now the most recently used
    cache.Keep("c", stamp, Points(1));
    EXPECT_NE(nullptr, cache.Find("a", stamp));
    EXPECT_EQ(nullptr, cache.Find("b", stamp));
    EXPECT_NE(nullptr, cache.Find("c", stamp));
    EXPECT_EQ(half + 1, cache.PointsKept());

    // One point more than the whole budget: such an entry is not kept, however empty the cache is.
    cache.Keep("huge", stamp, Points(TDayFileCache::Budget + 1));
    EXPECT_EQ(nullptr, cache.Find("huge", stamp));
    EXPECT_LE(cache.PointsKept(), TDayFileCache::Budget);
}

// One sample a minute from 06:00, so 200 samples end at 09:19; from n = 1081 on the hour would
// pass 23. A settled file is dated back one minute, because a file written just now is not kept.
void WriteDay(const std::string& dir, TDateTime day, double wert, int n, bool settled = true) {
    TMonLogList list;
    list.SetDate(day);
    list.SetMIndex(8);
    for (int i = 0; i < n; ++i) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(day + EncodeTime(6 + i / 60, i % 60, 0, 0));
        log->SetMIndex(8);
        log->SetWert(wert + i % 7);
        list.Add(std::move(log));
    }
    const std::string name = DayFileName(dir, 8, day);
    list.SaveToFile(name);
    if (settled)
        std::filesystem::last_write_time(name, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::minutes(1));
}

std::vector<TColor> Render(const std::string& dir, TDateTime day) {
    TMonitorGraphList graphs;
    auto graph = std::make_unique<TMonitorGraph>();
    graph->SetMIndex(8);
    graph->SetColor(clRed);
    graph->SetMax(100);
    graphs.Add(std::move(graph));
    const auto bitmap = test::RenderCurvesBitmap(dir, graphs, {200, 120, clWhite, day, day + 1, -1, true});
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap->Height(); ++y)
        for (int x = 0; x < bitmap->Width(); ++x)
            pixels.push_back(bitmap->Canvas().Pixel(x, y));
    return pixels;
}

// A past day's file is parsed once and drawn the same from what is kept; a
// file written again is drawn anew; a file written just now and today's file
// are not kept.
TEST(DayFileCache, GraphsOfKeptFilesAreTheGraphsOfTheFiles) {
    test::TTempFolder folder("dayfilecache");
    const std::string dir = folder.FolderWithSlash();
    const TDateTime day = DateOf(Now()) - 3;
    TDayFileCache::Process().Clear();
    WriteDay(dir, day, 40, 200);
    const auto first = Render(dir, day);
    EXPECT_EQ(200u, TDayFileCache::Process().PointsKept());
    EXPECT_EQ(first, Render(dir, day));

    // One sample more than before, so that PointsKept tells the new parse (201) from the old one
    // (200).
    WriteDay(dir, day, 60, 201);
    const auto rewritten = Render(dir, day);
    EXPECT_NE(first, rewritten);
    EXPECT_EQ(201u, TDayFileCache::Process().PointsKept());
    TDayFileCache::Process().Clear();
    EXPECT_EQ(rewritten, Render(dir, day)) << "the same as parsed afresh";

    TDayFileCache::Process().Clear();
    WriteDay(dir, day, 40, 200, false);
    Render(dir, day);
    EXPECT_EQ(0u, TDayFileCache::Process().PointsKept()) << "written just now";
    // This file is settled, so its date alone keeps it out of the cache.
    WriteDay(dir, DateOf(Now()), 40, 200);
    Render(dir, DateOf(Now()));
    EXPECT_EQ(0u, TDayFileCache::Process().PointsKept()) << "today's file";
}

} // namespace
} // namespace vyr
