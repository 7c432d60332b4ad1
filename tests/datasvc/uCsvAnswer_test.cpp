#include "datasvc/web/uCsvAnswer.h"
#include "datasvc/history/uDaySummary.h"
#include "datasvc/history/uHistoryRows.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/core/Errors.h"
#include "platform/core/Regional.h"

#include "support/ScopedTimeZone.h"
#include "support/Catalogue.h"
#include "support/History.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::AddMonitor;
using test::SettleFiles;
using test::TScopedTimeZone;
using test::TTempFolder;
using test::WriteDay;

TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, ms);
}

// Replaces the first `from` in the file's bytes by `to` (of the same length).
void Damage(const std::string& file, const std::string& from, const std::string& to) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct TCsvAnswer {
    THttpResponse Response;
    std::string Text; // the body with every piece the producer gave
    int Pieces = 0;
};

class CsvRequest : public ::testing::Test {
  protected:
    CsvRequest() {
        AddMonitor(FCatalogue, 8, "Kesseltemperatur", TEinheit::ehGrad, 0.1, 0);
        AddMonitor(FCatalogue, 12, "Leistung, Brenner", TEinheit::ehProzent, 1, 0);
        AddMonitor(FCatalogue, 20, "Pumpe \"HK\"", TEinheit::ehPumpe, 1, 0);
    }

    TCsvAnswer Answer() {
        const TCsvRequestContext context{FCatalogue,
                                         [this](const std::string& name) {
                                             const auto it = FParams.find(name);
                                             return it == FParams.end() ? std::string() : it->second;
                                         },
                                         FFolder.FolderWithSlash(), FNow, FStop.get_token()};
        TCsvAnswer answer;
        AnswerCsvRequest(context, answer.Response);
        answer.Text = answer.Response.Body;
        if (answer.Response.BodyProducer) {
            for (bool more = true; more;) {
                std::string piece;
                more = answer.Response.BodyProducer(piece);
                answer.Text += piece;
                ++answer.Pieces;
            }
        }
        return answer;
    }

    std::string Dir() const { return FFolder.FolderWithSlash(); }

    // Oct 25 2026, when summer time ends: monitor 8 through both passes of
    // the repeated hour, monitor 12 once late in the first, then in the second.
    void WriteRepeatedAutumnHour() {
        const TDateTime oct25 = EncodeDate(2026, 10, 25);
        WriteDay(Dir(), 8, oct25,
                 {{At(2026, 10, 25, 1, 59, 50), 1},
                  {At(2026, 10, 25, 2, 0, 0), 2},
                  {At(2026, 10, 25, 2, 59, 50), 3},
                  {At(2026, 10, 25, 2, 0, 0), 4}, // the clock went back
                  {At(2026, 10, 25, 2, 30, 0), 5},
                  {At(2026, 10, 25, 3, 0, 0), 6}});
        WriteDay(Dir(), 12, oct25,
                 {{At(2026, 10, 25, 2, 45, 0), 30},
                  {At(2026, 10, 25, 2, 0, 0, 300), 40},
                  {At(2026, 10, 25, 2, 30, 0, 300), 50}});
    }

    TScopedTimeZone FZone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    TScopedRegionalOverride FRegional{TRegionalSettings{'.', ':', '.', "dd.mm.yyyy"}};
    TTempFolder FFolder{"vyrcsv"};
    TMonitorList FCatalogue;
    std::map<std::string, std::string> FParams;
    TDateTime FNow = At(2026, 12, 16, 14, 30, 0);
    std::stop_source FStop;
};

// Three monitors that were polled at different times, a day without any
// file, a damaged record, samples outside the range; one row per poll.
TEST_F(CsvRequest, MergesTheMonitorsByTimeOneRowPerPoll) {
    const TDateTime dec14 = EncodeDate(2026, 12, 14);
    const TDateTime dec16 = EncodeDate(2026, 12, 16);
    WriteDay(Dir(), 8, dec14,
             {{At(2026, 12, 14, 7, 59, 50), 1.0}, // before Start
              {At(2026, 12, 14, 8, 0, 0, 120), 21.5},
              {At(2026, 12, 14, 8, 0, 10, 118), 21.25},
              {At(2026, 12, 14, 8, 0, 20, 121), 0.1},
              {At(2026, 12, 14, 8, 0, 30, 119), 1e-7}});
    // Monitor 12 was stamped a little after 8 in the same polls, and missed one.
    WriteDay(Dir(), 12, dec14,
             {{At(2026, 12, 14, 8, 0, 0, 125), 50},
              {At(2026, 12, 14, 8, 0, 20, 999), -3.5},
              {At(2026, 12, 14, 8, 0, 31, 90), 77}});
    // The second record's value text is no number: skipped, as a graph skips it.
    WriteDay(Dir(), 20, dec14, {{At(2026, 12, 14, 8, 0, 10, 119), 1}, {At(2026, 12, 14, 8, 0, 15, 0), 4.5}});
    Damage(DayFileName(Dir(), 20, dec14), "4.5", "4#5");
    // No file of Dec 15 at all; Dec 16 has one sample inside, one after End.
    WriteDay(Dir(), 8, dec16, {{At(2026, 12, 16, 6, 0, 0), 19}, {At(2026, 12, 16, 12, 0, 0), 20}});

    FParams = {{"Monitor", "8-12-20"},
               {"Start", "2026-12-14 08:00"},
               {"End", "2026-12-16 10:00"},
               {"Width", "garbage"}, // graph parameters are ignored
               {"PicType", "none"}};
    const TCsvAnswer answer = Answer();
    EXPECT_EQ(answer.Response.Status, 200);
    EXPECT_EQ(answer.Response.ContentType, "text/csv; charset=utf-8");
    ASSERT_EQ(answer.Response.ExtraHeaders.size(), 1u);
    EXPECT_EQ(answer.Response.ExtraHeaders[0],
              (std::pair<std::string, std::string>{
                  "Content-Disposition", "attachment; filename=\"vyrmon-20261214T0800-20261216T1000.csv\""}));
    EXPECT_EQ(answer.Text,
              "Zeit,Kesseltemperatur [\xC2\xB0],\"Leistung, Brenner [%]\",\"Pumpe \"\"HK\"\"\"\r\n"
              "2026-12-14T08:00:00+01:00,21.5,50,\r\n"
              "2026-12-14T08:00:10+01:00,21.25,,1\r\n"
              "2026-12-14T08:00:20+01:00,0.1,-3.5,\r\n"
              "2026-12-14T08:00:30+01:00,1e-07,77,\r\n"
              "2026-12-16T06:00:00+01:00,19,,\r\n");

    // A monitor asked for twice fills both its columns.
    FParams["Monitor"] = "12-12";
    EXPECT_EQ(Answer().Text, "Zeit,\"Leistung, Brenner [%]\",\"Leistung, Brenner [%]\"\r\n"
                             "2026-12-14T08:00:00+01:00,50,50\r\n"
                             "2026-12-14T08:00:20+01:00,-3.5,-3.5\r\n"
                             "2026-12-14T08:00:31+01:00,77,77\r\n");
}

// In the hour that repeats when summer time ends, the stamps go on in order
// with the standard offset; a day without a change keeps its one offset.
TEST_F(CsvRequest, TheRepeatedAutumnHourGetsDistinctOrderedStamps) {
    WriteRepeatedAutumnHour();
    FParams = {{"Monitor", "8-12"}, {"Start", "2026-10-25 00:00"}, {"End", "2026-10-25 23:59"}};
    EXPECT_EQ(Answer().Text, "Zeit,Kesseltemperatur [\xC2\xB0],\"Leistung, Brenner [%]\"\r\n"
                             "2026-10-25T01:59:50+02:00,1,\r\n"
                             "2026-10-25T02:00:00+02:00,2,\r\n"
                             "2026-10-25T02:45:00+02:00,,30\r\n"
                             "2026-10-25T02:59:50+02:00,3,\r\n"
                             "2026-10-25T02:00:00+01:00,4,40\r\n"
                             "2026-10-25T02:30:00+01:00,5,50\r\n"
                             "2026-10-25T03:00:00+01:00,6,\r\n");
}

// Format=excel: what a German spreadsheet opens as columns of dates and
// numbers; names with the separator are quoted, a comma in them is not.
TEST_F(CsvRequest, SpreadsheetFormForGermanSpreadsheets) {
    WriteDay(Dir(), 8, EncodeDate(2026, 12, 14),
             {{At(2026, 12, 14, 8, 0, 0, 120), 21.5}, {At(2026, 12, 14, 8, 0, 10, 118), 1e-7}});
    WriteDay(Dir(), 12, EncodeDate(2026, 12, 14), {{At(2026, 12, 14, 8, 0, 0, 125), -3.25}});
    AddMonitor(FCatalogue, 30, "Stufe; 2", TEinheit::ehUnbekannt, 1, 0);
    FParams = {{"Monitor", "8-12-30"}, {"Start", "2026-12-14 08:00"}, {"End", "2026-12-14 09:00"}};
    for (const char* format : {"excel", "Excel", "EXCEL"}) {
        FParams["Format"] = format;
        const TCsvAnswer answer = Answer();
        EXPECT_EQ(answer.Response.Status, 200);
        EXPECT_EQ(answer.Response.ContentType, "text/csv; charset=utf-8");
        EXPECT_EQ(answer.Text,
                  "\xEF\xBB\xBFZeit;Kesseltemperatur [\xC2\xB0];Leistung, Brenner [%];\"Stufe; 2\"\r\n"
                  "2026-12-14 08:00:00;21,5;-3,25;\r\n"
                  "2026-12-14 08:00:10;1e-07;;\r\n")
            << format;
    }
    FParams["Format"] = "json"; // a graph's format: the plain form
    EXPECT_EQ(Answer().Text.substr(0, 5), "Zeit,");
}

// Rows=hour: a row per local hour with a sample of any monitor, and per
// monitor its lowest, highest and mean value; an hour cut by Start or End
// takes its samples in the range only.
TEST_F(CsvRequest, HourRowsHoldEachMonitorsLowestHighestAndMean) {
    const TDateTime dec14 = EncodeDate(2026, 12, 14);
    WriteDay(Dir(), 8, dec14,
             {{At(2026, 12, 14, 7, 59, 50), 1.0},
              {At(2026, 12, 14, 8, 0, 0, 120), 21.5},
              {At(2026, 12, 14, 8, 20, 0), 20},
              {At(2026, 12, 14, 8, 40, 0), 22.75},
              {At(2026, 12, 14, 9, 10, 0), 30},
              {At(2026, 12, 14, 10, 5, 0), 5}});
    WriteDay(Dir(), 12, dec14,
             {{At(2026, 12, 14, 8, 0, 0, 125), 50},
              {At(2026, 12, 14, 8, 30, 0), 40},
              {At(2026, 12, 14, 10, 30, 0), 7}});
    const std::string kessel = "Kesseltemperatur [\xC2\xB0] min,Kesseltemperatur [\xC2\xB0] max,"
                               "Kesseltemperatur [\xC2\xB0] mittel";
    const std::string leistung =
        "\"Leistung, Brenner [%] min\",\"Leistung, Brenner [%] max\",\"Leistung, Brenner [%] mittel\"";
    struct TCase {
        const char* Name;
        std::map<std::string, std::string> Params;
        std::string Text;
    };
    const TCase cases[] = {
        {"whole hours, one monitor missing in one",
         {{"Monitor", "8-12"}, {"Start", "2026-12-14 08:00"}, {"End", "2026-12-14 10:10"}},
         "Zeit," + kessel + "," + leistung + "\r\n" +
             "2026-12-14T08:00:00+01:00,20,22.75,21.416666666666668,40,50,45\r\n"
             "2026-12-14T09:00:00+01:00,30,30,30,,,\r\n"
             "2026-12-14T10:00:00+01:00,5,5,5,,,\r\n"},
        {"hours cut by Start and End",
         {{"Monitor", "8-12"}, {"Start", "2026-12-14 08:10"}, {"End", "2026-12-14 10:40"}},
         "Zeit," + kessel + "," + leistung + "\r\n" +
             "2026-12-14T08:00:00+01:00,20,22.75,21.375,40,40,40\r\n"
             "2026-12-14T09:00:00+01:00,30,30,30,,,\r\n"
             "2026-12-14T10:00:00+01:00,5,5,5,7,7,7\r\n"},
        {"an index the catalogue lacks",
         {{"Monitor", "12-99"}, {"Start", "2026-12-14 00:00"}, {"End", "2026-12-14 23:59"}},
         "Zeit," + leistung + ",Unbekannt (99) min,Unbekannt (99) max,Unbekannt (99) mittel\r\n" +
             "2026-12-14T08:00:00+01:00,40,50,45,,,\r\n"
             "2026-12-14T10:00:00+01:00,7,7,7,,,\r\n"},
        {"spreadsheet form",
         {{"Monitor", "8-12"},
          {"Start", "2026-12-14 08:00"},
          {"End", "2026-12-14 10:10"},
          {"Format", "excel"}},
         "\xEF\xBB\xBFZeit;Kesseltemperatur [\xC2\xB0] min;Kesseltemperatur [\xC2\xB0] max;"
         "Kesseltemperatur [\xC2\xB0] mittel;Leistung, Brenner [%] min;Leistung, Brenner [%] max;"
         "Leistung, Brenner [%] mittel\r\n"
         "2026-12-14 08:00:00;20;22,75;21,416666666666668;40;50;45\r\n"
         "2026-12-14 09:00:00;30;30;30;;;\r\n"
         "2026-12-14 10:00:00;5;5;5;;;\r\n"},
    };
    for (const TCase& c : cases) {
        for (const char* rows : {"hour", "HOUR"}) {
            FParams = c.Params;
            FParams["Rows"] = rows;
            const TCsvAnswer answer = Answer();
            EXPECT_EQ(answer.Response.Status, 200) << c.Name;
            EXPECT_EQ(answer.Text, c.Text) << c.Name << ", Rows=" << rows;
        }
    }
    // Rows=poll is the default.
    FParams = cases[0].Params;
    const std::string perPoll = Answer().Text;
    EXPECT_NE(perPoll.find("2026-12-14T08:00:00+01:00,21.5,50\r\n"), std::string::npos) << perPoll;
    FParams["Rows"] = "poll";
    EXPECT_EQ(Answer().Text, perPoll);
}

// The hour that repeats when summer time ends is one row, stamped with its
// first pass's offset; the hour skipped when summer time begins has none.
// The autumn day's samples go back in time, so its summary cannot stand for
// them; the spring day's can: settled or not, the rows are the same.
TEST_F(CsvRequest, HourRowsMergeTheRepeatedAutumnHour) {
    WriteDay(Dir(), 8, EncodeDate(2026, 3, 29),
             {{At(2026, 3, 29, 1, 30, 0), 1}, {At(2026, 3, 29, 3, 30, 0), 2}});
    WriteRepeatedAutumnHour();
    FParams = {
        {"Monitor", "8-12"}, {"Start", "2026-03-29 00:00"}, {"End", "2026-10-25 23:59"}, {"Rows", "hour"}};
    const std::string rows = "2026-03-29T01:00:00+01:00,1,1,1,,,\r\n"
                             "2026-03-29T03:00:00+02:00,2,2,2,,,\r\n"
                             "2026-10-25T01:00:00+02:00,1,1,1,,,\r\n"
                             "2026-10-25T02:00:00+02:00,2,5,3.5,30,50,40\r\n"
                             "2026-10-25T03:00:00+01:00,6,6,6,,,\r\n";
    const std::string fromSamples = Answer().Text;
    EXPECT_EQ(fromSamples.substr(fromSamples.find("\r\n") + 2), rows);
    SettleFiles(Dir());
    EXPECT_EQ(Answer().Text, fromSamples);
    EXPECT_TRUE(fs::exists(DaySummaryFileName(DayFileName(Dir(), 8, EncodeDate(2026, 3, 29)))));

    FParams["Format"] = "excel";
    const std::string spreadsheet = Answer().Text;
    const std::string repeated = "2026-10-25 02:00:00;2;5;3,5;30;50;40\r\n";
    const std::size_t at = spreadsheet.find(repeated);
    EXPECT_NE(at, std::string::npos) << spreadsheet;
    EXPECT_EQ(spreadsheet.find("2026-10-25 02:", at + repeated.size()), std::string::npos) << spreadsheet;
}

// Per hour as per poll: the stop and a day file whose header is damaged end
// the download with an error.
TEST_F(CsvRequest, HourRowsStopOrDamageRaise) {
    const TDateTime first = EncodeDate(2026, 11, 1);
    for (int d = 0; d < 3; ++d)
        WriteDay(Dir(), 8, first + d, {{first + d + 0.5, 1.0 * d}});
    FParams = {
        {"Monitor", "8"}, {"Start", "2026-11-01 00:00"}, {"End", "2026-11-03 23:59"}, {"Rows", "hour"}};
    TCsvRequestContext context{FCatalogue, [this](const std::string& n) { return FParams[n]; }, Dir(), FNow,
                               FStop.get_token()};
    const auto drain = [](THttpResponse& response) {
        for (std::string piece; response.BodyProducer(piece); piece.clear()) {
        }
    };
    std::ofstream(DayFileName(Dir(), 8, first + 1), std::ios::binary | std::ios::trunc) << "short";
    THttpResponse damaged;
    AnswerCsvRequest(context, damaged);
    EXPECT_THROW(drain(damaged), EReadError);

    FStop.request_stop();
    THttpResponse stopped;
    AnswerCsvRequest(context, stopped);
    EXPECT_THROW(drain(stopped), EHistoryCut);
}

TEST_F(CsvRequest, WrongParametersAnswer404WithTheGraphsTexts) {
    const std::pair<std::map<std::string, std::string>, const char*> cases[] = {
        {{{"Start", "now"}, {"End", "now"}}, "Monitor"},
        {{{"Monitor", "x"}, {"Start", "now"}, {"End", "now"}}, "Monitor"},
        {{{"Monitor", "8"}, {"Start", "sometime"}, {"End", "now"}}, "Start"},
        {{{"Monitor", "8"}, {"Start", "now"}, {"End", "2026-13-45"}}, "End"},
        {{{"Monitor", "8"}, {"Start", "now"}, {"End", "now"}, {"Rows", "bogus"}}, "Rows"},
        {{{"Monitor", "8"}, {"Start", "now"}, {"End", "now"}, {"Rows", "hours"}}, "Rows"},
    };
    for (const auto& [params, wrong] : cases) {
        FParams = params;
        const TCsvAnswer answer = Answer();
        EXPECT_EQ(answer.Response.Status, 404) << wrong;
        EXPECT_EQ(answer.Response.Body, std::string("Wrong Param ") + wrong);
        EXPECT_FALSE(answer.Response.BodyProducer) << wrong;
    }
    // As many columns as a graph may have curves, no more.
    std::string many = "8";
    for (int i = 1; i < 17; ++i)
        many += "-8";
    FParams = {{"Monitor", many}, {"Start", "now"}, {"End", "now"}};
    EXPECT_EQ(Answer().Response.Status, 404);
}

// A long range is read a day at a time and cut into pieces; the stop and a
// day file whose header is damaged end it with an error, never as if it were
// complete.
TEST_F(CsvRequest, LongRangeComesInPiecesAndStopOrDamageRaise) {
    const TDateTime first = EncodeDate(2026, 11, 1);
    for (int d = 0; d < 3; ++d) {
        std::vector<std::pair<TDateTime, double>> samples;
        for (int s = 0; s < 8640; ++s)
            samples.emplace_back(first + d + s / 8640.0, s % 100);
        WriteDay(Dir(), 8, first + d, samples);
    }
    FParams = {{"Monitor", "8"}, {"Start", "2026-11-01 00:00"}, {"End", "2026-11-03 23:59"}};
    const TCsvAnswer answer = Answer();
    std::size_t rows = 0;
    for (std::size_t at = answer.Text.find("\r\n"); at != std::string::npos;
         at = answer.Text.find("\r\n", at + 2))
        ++rows;
    EXPECT_EQ(rows, 1u + 3 * 8640 - 5) << "23:59:10 .. 23:59:50 of Nov 3 are past End";
    EXPECT_GT(answer.Pieces, 10);

    TCsvRequestContext context{FCatalogue, [this](const std::string& n) { return FParams[n]; }, Dir(), FNow,
                               FStop.get_token()};
    THttpResponse stopped;
    AnswerCsvRequest(context, stopped);
    std::string piece;
    ASSERT_TRUE(stopped.BodyProducer(piece));
    FStop.request_stop();
    EXPECT_THROW(
        {
            for (;;) {
                piece.clear();
                stopped.BodyProducer(piece);
            }
        },
        EVyrError);

    std::ofstream(DayFileName(Dir(), 8, first + 1), std::ios::binary | std::ios::trunc) << "short";
    context.Stop = {};
    THttpResponse damaged;
    AnswerCsvRequest(context, damaged);
    EXPECT_THROW(
        {
            for (;;) {
                piece.clear();
                damaged.BodyProducer(piece);
            }
        },
        EReadError);
}

TEST(CsvText, FieldsAreQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(CsvField("Kessel"), "Kessel");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("a,b", ';'), "a,b");
    EXPECT_EQ(CsvField("a;b", ';'), "\"a;b\"");
    EXPECT_EQ(SpreadsheetLocalTime(At(2026, 12, 15, 8, 0, 10, 999)), "2026-12-15 08:00:10");
    EXPECT_EQ(IsoLocalTime(At(2026, 12, 15, 8, 0, 10, 999), 3600), "2026-12-15T08:00:10+01:00");
    EXPECT_EQ(IsoLocalTime(At(2026, 7, 1, 23, 59, 59), -9000), "2026-07-01T23:59:59-02:30");
    EXPECT_EQ(IsoLocalTime(At(2026, 7, 1, 0, 0, 0), 0), "2026-07-01T00:00:00+00:00");
}

} // namespace
} // namespace vyr
