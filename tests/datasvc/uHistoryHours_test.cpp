#include "datasvc/history/uDayFile.h"
#include "datasvc/history/uDaySummary.h"
#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uHistoryHours.h"
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/web/uCsvAnswer.h"
#include "platform/core/Regional.h"

#include "support/Catalogue.h"
#include "support/History.h"
#include "support/ScopedTimeZone.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::AddMonitor;
using test::DamageValueText;
using test::SettleFiles;
using test::TScopedTimeZone;
using test::TTempFolder;
using test::WriteDay;

using TSamples = std::vector<std::pair<TDateTime, double>>;

const TDateTime Nov1 = EncodeDate(2026, 11, 1);
const TDateTime Nov2 = Nov1 + 1;

std::string ReadBytes(const std::string& Name) {
    std::ifstream file(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Monitor 8 every 10 s, monitor 12 every 30 s but not from 5 to 7 o'clock
// of Nov 2; values whose sums are not exact in binary, one damaged record.
TSamples SamplesOf(int32_t Index, TDateTime Day, double Offset) {
    TSamples samples;
    const int step = Index == 8 ? 10 : 30;
    for (int s = 0; s < 86400; s += step) {
        if (Index == 12 && Day == Nov2 && s >= 5 * 3600 && s < 7 * 3600)
            continue;
        samples.emplace_back(Day + (s + 0.25) / 86400.0, Offset + 0.1 * (s % 997) + 1e-3 * (s % 13));
    }
    return samples;
}

class CsvHourRows : public ::testing::Test {
  protected:
    CsvHourRows() {
        AddMonitor(FCatalogue, 8, "Kesseltemperatur", TEinheit::ehGrad, 0.1, 0);
        AddMonitor(FCatalogue, 12, "Leistung", TEinheit::ehProzent, 1, 0);
        TDaySummaryStore::Process().Clear();
        for (int d = 0; d < 3; ++d)
            for (const int32_t index : {8, 12})
                WriteDay(FDir, index, Nov1 + d, SamplesOf(index, Nov1 + d, 40));
        DamageValueText(DayFileName(FDir, 8, Nov2), 100);
    }
    ~CsvHourRows() override { TDaySummaryStore::Process().Clear(); }

    std::string Csv(const std::string& Start, const std::string& End) {
        const std::map<std::string, std::string> params = {
            {"Monitor", "8-12"}, {"Start", Start}, {"End", End}, {"Rows", "hour"}};
        const TCsvRequestContext context{FCatalogue,
                                         [&](const std::string& name) {
                                             const auto it = params.find(name);
                                             return it == params.end() ? std::string() : it->second;
                                         },
                                         FDir, EncodeDate(2026, 12, 1)};
        THttpResponse response;
        AnswerCsvRequest(context, response);
        std::string text = response.Body;
        for (bool more = true; more;) {
            std::string piece;
            more = response.BodyProducer(piece);
            text += piece;
        }
        return text;
    }

    std::string SummaryName(int32_t Index, TDateTime Day) const {
        return DaySummaryFileName(DayFileName(FDir, Index, Day));
    }

    TScopedTimeZone FZone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    TScopedRegionalOverride FRegional{TRegionalSettings{'.', ':', '.', "dd.mm.yyyy"}};
    TTempFolder FFolder{"vyrcsvhours"};
    const std::string FDir = FFolder.FolderWithSlash();
    TMonitorList FCatalogue;
};

// The row of the hour whose stamp starts with Stamp ("2026-11-02T08"),
// without its line end; empty when there is none.
std::string RowOf(const std::string& Csv, const std::string& Stamp) {
    const std::size_t at = Csv.find("\r\n" + Stamp);
    if (at == std::string::npos)
        return {};
    return Csv.substr(at + 2, Csv.find("\r\n", at + 2) - at - 2);
}

// A monitor's three empty fields at the end of a row.
bool EndsEmpty(const std::string& Row) {
    return Row.size() > 3 && Row.compare(Row.size() - 3, 3, ",,,") == 0;
}

std::size_t Rows(const std::string& Csv) {
    std::size_t rows = 0;
    for (std::size_t at = Csv.find("\r\n"); at != std::string::npos; at = Csv.find("\r\n", at + 2))
        ++rows;
    return rows - 1;
}

// Files just written are read from their samples; settled past days from
// their summaries (made and written on the way). Both give the same rows to
// the last digit, whole days and hours cut by Start and End alike.
TEST_F(CsvHourRows, SummariesGiveTheSameRowsAsTheSamples) {
    const std::pair<std::string, std::string> ranges[] = {
        {"2026-11-01 00:00", "2026-11-04 00:00"},
        {"2026-11-01 07:30", "2026-11-03 12:15"},
        {"2026-11-02 04:59", "2026-11-02 07:00"},
    };
    std::vector<std::string> fromSamples;
    for (const auto& [start, end] : ranges)
        fromSamples.push_back(Csv(start, end));
    EXPECT_FALSE(fs::exists(SummaryName(8, Nov1))) << "a day file that may still change gets no summary";
    EXPECT_EQ(Rows(fromSamples[0]), 72u);
    EXPECT_EQ(Rows(fromSamples[1]), 24u - 7 + 24 + 13);
    EXPECT_EQ(Rows(fromSamples[2]), 3u);
    // Monitor 12 has no samples from 5 to 7 o'clock of Nov 2: three empty fields.
    EXPECT_FALSE(EndsEmpty(RowOf(fromSamples[2], "2026-11-02T04"))) << fromSamples[2];
    EXPECT_TRUE(EndsEmpty(RowOf(fromSamples[2], "2026-11-02T05"))) << fromSamples[2];
    EXPECT_TRUE(EndsEmpty(RowOf(fromSamples[2], "2026-11-02T06"))) << fromSamples[2];

    SettleFiles(FDir);
    for (std::size_t r = 0; r < std::size(ranges); ++r)
        EXPECT_EQ(Csv(ranges[r].first, ranges[r].second), fromSamples[r]) << ranges[r].first;
    for (int d = 0; d < 3; ++d)
        for (const int32_t index : {8, 12})
            EXPECT_TRUE(fs::exists(SummaryName(index, Nov1 + d))) << index << " " << d;
}

// A settled past day's whole hours are the summary's: a summary of the
// file's stamp that lies shows its lie there, while the hours cut by Start
// and End are summed from the samples. A torn one is made again.
TEST_F(CsvHourRows, WholeHoursOfPastDaysComeFromTheirSummary) {
    const std::string fromSamples = Csv("2026-11-02 07:30", "2026-11-02 12:15");
    SettleFiles(FDir);
    TTempFolder other{"vyrcsvhourslie"};
    WriteDay(other.FolderWithSlash(), 8, Nov2, SamplesOf(8, Nov2, 1000));
    TFileStamp stamp;
    ASSERT_TRUE(FileSystem().FileStamp(DayFileName(FDir, 8, Nov2), stamp));
    const std::string lie =
        MakeDaySummaryFile(ReadBytes(DayFileName(other.FolderWithSlash(), 8, Nov2)), Nov2, stamp);
    std::ofstream(SummaryName(8, Nov2), std::ios::binary | std::ios::trunc) << lie;

    const std::string lied = Csv("2026-11-02 07:30", "2026-11-02 12:15");
    ASSERT_EQ(Rows(lied), 6u);
    for (const char* cut : {"2026-11-02T07", "2026-11-02T12"})
        EXPECT_EQ(RowOf(lied, cut), RowOf(fromSamples, cut)) << "cut by Start or End: from the samples";
    // The lie's values are above 1000, the samples' below 140; monitor 12's
    // summary tells the truth.
    for (const char* whole : {"2026-11-02T08", "2026-11-02T09", "2026-11-02T10", "2026-11-02T11"}) {
        const std::string lying = RowOf(lied, whole);
        const std::string truth = RowOf(fromSamples, whole);
        ASSERT_FALSE(truth.empty()) << whole;
        EXPECT_EQ(lying.substr(25, 3), ",10") << lying;
        EXPECT_NE(truth.substr(25, 3), ",10") << truth;
        const auto monitor12 = [](const std::string& Row) {
            std::size_t at = Row.size();
            for (int field = 0; field < 3; ++field)
                at = Row.rfind(',', at - 1);
            return Row.substr(at);
        };
        EXPECT_EQ(monitor12(lying), monitor12(truth));
    }

    std::ofstream(SummaryName(8, Nov2), std::ios::binary | std::ios::trunc) << lie.substr(0, 30);
    EXPECT_EQ(Csv("2026-11-02 07:30", "2026-11-02 12:15"), fromSamples);
    TFileStamp now;
    ASSERT_TRUE(FileSystem().FileStamp(DayFileName(FDir, 8, Nov2), now));
    EXPECT_TRUE(DecodeDaySummary(ReadBytes(SummaryName(8, Nov2)), now)) << "made again, whole";
}

// The hour sums a summary file holds, for the stamp it was made for only.
TEST_F(CsvHourRows, SummaryFileGivesItsHourSums) {
    const std::string name = DayFileName(FDir, 12, Nov2);
    TFileStamp stamp;
    ASSERT_TRUE(FileSystem().FileStamp(name, stamp));
    const std::string summary = MakeDaySummaryFile(ReadBytes(name), Nov2, stamp);
    const auto hours = DecodeDaySummaryHourSums(summary.substr(0, DaySummaryBytesUpTo(3600)), stamp);
    ASSERT_TRUE(hours);
    ASSERT_EQ(hours->size(), 24u);
    // The values as the file holds them (text), summed in its order.
    TSummedBucket eight;
    const std::string bytes = ReadBytes(name);
    ParseDayFileRecords(bytes, ParseDayFileHeader(bytes), [&](const TDaySample& sample) {
        if (sample.DateTime >= Nov2 + 8 / 24.0 && sample.DateTime < Nov2 + 9 / 24.0)
            eight.Add(0, sample.Wert);
    });
    EXPECT_EQ((*hours)[8].Count, 120u);
    EXPECT_EQ((*hours)[8].Sum, eight.Sum);
    EXPECT_EQ((*hours)[8].Min, eight.Min);
    EXPECT_EQ((*hours)[5].Count, 0u);
    TFileStamp other = stamp;
    ++other.Size;
    EXPECT_FALSE(DecodeDaySummaryHourSums(summary, other));
    EXPECT_FALSE(DecodeDaySummaryHourSums(summary.substr(0, 100), stamp));
    // A day whose samples go back in time: a summary, but no buckets.
    WriteDay(FDir, 12, Nov2, {{Nov2 + 0.5, 1}, {Nov2 + 0.25, 2}});
    ASSERT_TRUE(FileSystem().FileStamp(name, stamp));
    const auto none = DecodeDaySummaryHourSums(MakeDaySummaryFile(ReadBytes(name), Nov2, stamp), stamp);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace vyr
