// The history the emulator writes for a service folder: the day files of
// today and the days before, read back by the data service's own reader,
// hold one sample every 10 s of each monitor the com service would subscribe,
// as the data service logs it (raw / 10 x Faktor); an emulator started later
// that day continues it; an existing history is never overwritten.
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "shared/uSettings.h"
#include "support/ScopedTimeZone.h"
#include "support/TempFolder.h"
#include "tools/controller/HistoryWriter.h"
#include "tools/controller/LocalClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vyr::controller {
namespace {

using namespace std::chrono;

constexpr double cTenSeconds = 10.0 / 86400;

class HistoryWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(std::string(VYRMON_SOURCE_DIR) + "/examples/monitorlist.json",
                                   FFolder.File("monitorlist.json"));
        // 999 is in no catalogue, 8 is named twice: neither changes what is logged.
        WriteMonitorListe({3, 8, 15, 75, 7, 40, 999, 8});
    }

    void WriteMonitorListe(TMonitorListe liste) const {
        TSettings settings;
        settings.SetMonitorListe(std::move(liste));
        settings.SaveToFile(FFolder.File("settings.dat").string());
    }

    // The samples of monitor `index` on `day`, as the data service reads them.
    std::vector<std::pair<TDateTime, double>> Samples(int index, TDateTime day) const {
        TMonLogList list;
        list.LoadFromFile(DayFileName(FFolder.FolderWithSlash(), index, day), true);
        std::vector<std::pair<TDateTime, double>> samples;
        for (const auto& log : list)
            samples.emplace_back(log->DateTime(), log->Wert());
        return samples;
    }

    TValueSource ModelValues(std::uint64_t seed) const {
        return TValueSource({}, {},
                            std::make_unique<TBoilerModel>(seed, LocalMidnightBefore(FNow, cModelLeadDays)));
    }

    test::TScopedTimeZone FZone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    test::TTempFolder FFolder{"vyrmon-history"};
    // 16 December 2026, 13:00:05 local time.
    const system_clock::time_point FNow =
        system_clock::from_time_t(ToUnixLocal(EncodeDate(2026, 12, 16) + EncodeTime(13, 0, 5, 0)));
    const TDateTime FToday = EncodeDate(2026, 12, 16);
};

TEST_F(HistoryWriterTest, WritesASampleEvery10SecondsOfEachSubscribedMonitorFromMidnightSevenDaysAgo) {
    TValueSource values = ModelValues(1);
    const THistoryWritten written = WriteHistory(FFolder.Path().string(), 7, values, FNow);
    EXPECT_EQ(written.Monitors, 6);
    EXPECT_EQ(written.Files, 42);
    EXPECT_EQ(written.Folder, FFolder.FolderWithSlash() + "Log/Monitor/");

    std::int64_t read = 0;
    for (int day = 0; day < 7; ++day) {
        const TDateTime date = FToday - 6 + day;
        SCOPED_TRACE("day " + FormatDateTime("yyyy-mm-dd", date));
        std::map<int, std::vector<std::pair<TDateTime, double>>> monitors;
        for (int index : {3, 8, 15, 75, 7, 40})
            monitors[index] = Samples(index, date);
        EXPECT_EQ(Samples(999, date).size(), 0u);
        const std::size_t expected = day < 6 ? 8640 : 13 * 360 + 1; // up to 13:00:00 of today
        for (const auto& [index, samples] : monitors) {
            ASSERT_EQ(samples.size(), expected) << "monitor " << index;
            read += static_cast<std::int64_t>(samples.size());
            EXPECT_NEAR(samples.front().first, date, 1e-9) << "the first at midnight, monitor " << index;
            for (std::size_t i = 1; i < samples.size(); ++i)
                ASSERT_NEAR(samples[i].first - samples[i - 1].first, cTenSeconds, 1e-8)
                    << "monitor " << index;
        }
        for (std::size_t i = 0; i < expected; ++i) {
            const double burner = monitors[3][i].second, boiler = monitors[8][i].second;
            const double exhaust = monitors[15][i].second, outside = monitors[75][i].second;
            const double fan = monitors[7][i].second, phase = monitors[40][i].second;
            ASSERT_TRUE(burner == 0 || burner == 1) << burner;
            ASSERT_TRUE(burner == 0 || exhaust > boiler)
                << "sample " << i << ": " << exhaust << " / " << boiler;
            ASSERT_TRUE(outside >= 0 && outside <= 35) << outside;
            // The fan's Faktor 10 turns the received tenths into whole revolutions.
            ASSERT_EQ(fan, std::round(fan)) << fan;
            ASSERT_TRUE(burner == 0 || fan >= 2000) << fan;
            ASSERT_TRUE(phase == std::round(phase) && phase >= 0 && phase <= 6) << phase;
        }
    }
    EXPECT_EQ(read, written.Samples);
}

// The demo writes the history, then starts the emulator: with the same seed,
// the emulator's first values are the history's last.
TEST_F(HistoryWriterTest, AnEmulatorStartedLaterThatDayContinuesTheHistory) {
    TValueSource values = ModelValues(3);
    WriteHistory(FFolder.Path().string(), 2, values, FNow);
    TOptions options;
    options.Seed = 3;
    auto emulator = MakeValueSource(options, FNow + minutes(20));
    emulator->AdvanceTo(FNow - seconds(5)); // the last sample, 13:00:00
    const auto last = emulator->FrameValues({3, 8, 15, 75, 7, 40});
    const std::vector<int> indices = {3, 8, 15, 75, 7, 40};
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const auto samples = Samples(indices[i], FToday);
        ASSERT_FALSE(samples.empty());
        const double faktor = indices[i] == 7 ? 10 : 1;
        EXPECT_EQ(samples.back().second, last[i].Raw / 10.0 * faktor) << "monitor " << indices[i];
    }
}

TEST_F(HistoryWriterTest, NeverOverwritesADayFile) {
    TValueSource values = ModelValues(1);
    WriteHistory(FFolder.Path().string(), 1, values, FNow);
    const std::string name = DayFileName(FFolder.FolderWithSlash(), 8, FToday);
    const auto size = std::filesystem::file_size(name);
    TValueSource again = ModelValues(2);
    try {
        WriteHistory(FFolder.Path().string(), 3, again, FNow);
        FAIL() << "a second history was written over the first";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::filesystem::file_size(name), size);
    EXPECT_FALSE(std::filesystem::exists(DayFileName(FFolder.FolderWithSlash(), 8, FToday - 2)))
        << "nothing written before the refusal";
}

TEST_F(HistoryWriterTest, RefusesAMissingFolderAndAListOfNoCatalogueMonitor) {
    TValueSource values = ModelValues(1);
    EXPECT_THROW(WriteHistory(FFolder.File("missing").string(), 1, values, FNow), EConvertError);
    WriteMonitorListe({999});
    try {
        WriteHistory(FFolder.Path().string(), 1, values, FNow);
        FAIL() << "a history without monitors";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("MonitorListe names no monitor"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("Log")));
}

} // namespace
} // namespace vyr::controller
