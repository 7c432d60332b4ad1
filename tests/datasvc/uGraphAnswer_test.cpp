#include "datasvc/web/uGraphAnswer.h"
#include "platform/core/Errors.h"
#include "platform/core/Regional.h"

#include "datasvc/graph/uMonitorGraph.h"
#include "datasvc/history/uMonLogFiles.h"
#include "platform/gfx/SvgPainter.h"

#include "support/Catalogue.h"
#include "support/Gunzip.h"
#include "support/History.h"
#include "support/TempFolder.h"
#include "support/XmlTree.h"

#include <gtest/gtest.h>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyr {
namespace {

// One millisecond in days: the tolerance for comparing moments.
constexpr double OneMs = 1.0 / 86400000.0;

// A moment is a number of days with the time as its fraction, so date and time can simply be
// added, and whole days added or subtracted as integers.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

std::string DescribeMoment(TDateTime dt) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt);
}

// A macro and not a function, so that a failure is reported at the line of the test that compares.
// The tolerance is needed because a time of day is a binary fraction that rarely comes out exact.
#define EXPECT_MOMENT(expected, actual)                                                                      \
    EXPECT_NEAR((expected), (actual), OneMs)                                                                 \
        << "expected " << DescribeMoment(expected) << ", got " << DescribeMoment(actual)

using test::AddMonitor;

// 12 degrees, 13 percent, 14 speed, 20 a pump (a unit without text).
void FillCatalogue(TMonitorList& list) {
    // The numbers are factor and raw value, the flag is the subscription: the JSON tests below
    // show 0.1 and 215 as a real value of 21.5. Changing a row here changes the texts expected
    // there.
    AddMonitor(list, 12, "Kesseltemperatur", TEinheit::ehGrad, 0.1, 215, true);
    AddMonitor(list, 13, "Brennerleistung", TEinheit::ehProzent, 1, 50, false);
    AddMonitor(list, 14, "Gebl\xC3\xA4se", TEinheit::ehDrehzahl, 10, 123.4, true);
    AddMonitor(list, 20, "Heizkreispumpe", TEinheit::ehPumpe, 1, 1, false);
}

std::vector<int> IndicesOf(const TMonitorGraphList& list) {
    std::vector<int> result;
    for (const auto& graph : list)
        result.push_back(graph->MIndex());
    return result;
}

// The indices start at 100, outside the catalogue, so a test can tell these curves from ones that
// were read from a text.
TMonitorGraphList ListOfCurves(int count) {
    TMonitorGraphList list;
    for (int i = 0; i < count; ++i) {
        auto graph = std::make_unique<TMonitorGraph>();
        graph->SetMIndex(100 + i);
        list.Add(std::move(graph));
    }
    return list;
}

// ---------------------------------------------------------------- colours

struct TColorCase {
    const char* Text;
    bool Ok;
    TColor Value;
};

// Red sits in the lowest byte and blue in the third, so clRed is 0x0000FF and clBlue is 0xFF0000.
// Hexadecimal numbers start with a dollar sign; leading zeros do not count towards the 32-bit
// limit, so $00000000FF is read while $100000000 is refused. A decimal -1 wraps to 0xFFFFFFFF, but
// a sign after the dollar is an error. Blanks around a name are not trimmed.
TEST(TryParseColor, ReadsNamesOfAnyCaseHexAndDecimal) {
    const TColorCase cases[] = {
        // the plain colours, value for value
        {"clBlack", true, 0x000000},
        {"clMaroon", true, 0x000080},
        {"clGreen", true, 0x008000},
        {"clOlive", true, 0x008080},
        {"clNavy", true, 0x800000},
        {"clPurple", true, 0x800080},
        {"clTeal", true, 0x808000},
        {"clGray", true, 0x808080},
        {"clSilver", true, 0xC0C0C0},
        {"clRed", true, 0x0000FF},
        {"clLime", true, 0x00FF00},
        {"clYellow", true, 0x00FFFF},
        {"clBlue", true, 0xFF0000},
        {"clFuchsia", true, 0xFF00FF},
        {"clAqua", true, 0xFFFF00},
        {"clWhite", true, 0xFFFFFF},
        {"clMoneyGreen", true, 0xC0DCC0},
        {"clSkyBlue", true, 0xF0CAA6},
        {"clCream", true, 0xF0FBFF},
        {"clMedGray", true, 0xA4A0A0},
        {"clNone", true, 0x1FFFFFFF},
        {"clDefault", true, 0x20000000},
        // any case
        {"CLRED", true, 0x0000FF},
        {"clred", true, 0x0000FF},
        {"ClWhItE", true, 0xFFFFFF},
        {"CLNONE", true, 0x1FFFFFFF},
        // numbers
        {"$0000FF", true, 0x0000FF},
        {"$ff00ff", true, 0xFF00FF},
        {"$1", true, 0x1},
        {"$FFFFFFFF", true, 0xFFFFFFFF},
        {"$00000000FF", true, 0xFF},
        {"255", true, 255},
        {"16711680", true, 0xFF0000},
        {"+16", true, 16},
        {"-1", true, 0xFFFFFFFF},
        {"0", true, 0},
        // garbage
        {"", false, 0},
        {"$", false, 0},
        {"$100000000", false, 0},
        {"$FG", false, 0},
        {"0x0000FF", false, 0},
        {"red", false, 0},
        {"clRedd", false, 0},
        {" clRed", false, 0},
        {"clRed ", false, 0},
        {"12.5", false, 0},
        {"4294967296", false, 0},
        {"$-1", false, 0},
    };
    for (const TColorCase& c : cases) {
        // A recognisable start value: a text that cannot be read has to leave the caller's colour
        // as it was.
        TColor color = 0x12345678;
        EXPECT_EQ(c.Ok, TryParseColor(c.Text, color)) << c.Text;
        EXPECT_EQ(c.Ok ? c.Value : 0x12345678u, color) << c.Text;
    }
}

TEST(TryParseColor, KnowsEverySystemColourByItsNumber) {
    // The numbers run from 0 to 30 with a gap: 25 has no name, which is why the list goes from 24
    // to 26.
    const std::pair<const char*, int> systemColors[] = {
        {"clScrollBar", 0},
        {"clBackground", 1},
        {"clActiveCaption", 2},
        {"clInactiveCaption", 3},
        {"clMenu", 4},
        {"clWindow", 5},
        {"clWindowFrame", 6},
        {"clMenuText", 7},
        {"clWindowText", 8},
        {"clCaptionText", 9},
        {"clActiveBorder", 10},
        {"clInactiveBorder", 11},
        {"clAppWorkSpace", 12},
        {"clHighlight", 13},
        {"clHighlightText", 14},
        {"clBtnFace", 15},
        {"clBtnShadow", 16},
        {"clGrayText", 17},
        {"clBtnText", 18},
        {"clInactiveCaptionText", 19},
        {"clBtnHighlight", 20},
        {"cl3DDkShadow", 21},
        {"cl3DLight", 22},
        {"clInfoText", 23},
        {"clInfoBk", 24},
        {"clHotLight", 26},
        {"clGradientActiveCaption", 27},
        {"clGradientInactiveCaption", 28},
        {"clMenuHighlight", 29},
        {"clMenuBar", 30},
    };
    for (const auto& [name, number] : systemColors) {
        TColor color = 0;
        ASSERT_TRUE(TryParseColor(name, color)) << name;
        // A system colour is its number with the top byte set, so clBtnFace, number 15, becomes
        // 0xFF00000F. The top byte keeps it apart from a plain colour such as 0x00000F.
        EXPECT_EQ(0xFF000000u + static_cast<TColor>(number), color) << name;
    }
    TColor color = 0;
    EXPECT_TRUE(TryParseColor("CLBTNFACE", color));
    EXPECT_EQ(0xFF00000Fu, color);
    EXPECT_FALSE(TryParseColor("clSystemColor25", color));
}

// ---------------------------------------------------------------- picture type

TEST(ParsePicType, AcceptsTheThreeFormatsInAnyCase) {
    // The whole word has to match: a leading blank, an extra letter or a MIME type gives ptNone,
    // the same result as an unsupported format.
    const std::pair<const char*, TPicType> cases[] = {
        {"bmp", TPicType::ptBmp},        {"BMP", TPicType::ptBmp},   {"Bitmap", TPicType::ptBmp},
        {"jpg", TPicType::ptJpeg},       {"JPEG", TPicType::ptJpeg}, {"jPeG", TPicType::ptJpeg},
        {"png", TPicType::ptPng},        {"PNG", TPicType::ptPng},   {"gif", TPicType::ptNone},
        {"", TPicType::ptNone},          {" png", TPicType::ptNone}, {"pngx", TPicType::ptNone},
        {"image/png", TPicType::ptNone},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, ParsePicType(text)) << text;
}

// ---------------------------------------------------------------- monitor lists

TEST(BuildGraphList, ReadsOneOrSeveralIndicesAndSkipsUnreadablePieces) {
    struct TCase {
        const char* Text;
        bool Ok;
        std::vector<int> Indices;
    };
    // The dash separates pieces and is no minus sign, so "-5" is an empty piece followed by 5.
    // Pieces that cannot be read are dropped and the others close up. An index the catalogue
    // lacks, such as 999, is still accepted. The text fails when no piece is left.
    const TCase cases[] = {
        {"12", true, {12}},
        {"+12", true, {12}},
        {"999", true, {999}},
        {"12-13-14", true, {12, 13, 14}},
        {"12-x-14", true, {12, 14}},
        {"12--14-", true, {12, 14}},
        {"-5", true, {5}},
        {"x", false, {}},
        {"", false, {}},
        {"-", false, {}},
        {"x-y", false, {}},
        {"12 ", false, {}},
    };
    TMonitorList catalogue;
    FillCatalogue(catalogue);
    for (const TCase& c : cases) {
        TMonitorGraphList list = ListOfCurves(2); // whatever was there goes
        EXPECT_EQ(c.Ok, BuildGraphList(c.Text, list, catalogue)) << c.Text;
        // Compared for the failing texts too: they leave an empty list, not the two curves it
        // started with.
        EXPECT_EQ(c.Indices, IndicesOf(list)) << c.Text;
    }
}

TEST(BuildGraphList, NamesCurvesFromTheCatalogueAndStartsThemUnset) {
    TMonitorList catalogue;
    FillCatalogue(catalogue);
    TMonitorGraphList list;
    ASSERT_TRUE(BuildGraphList("13-999", list, catalogue));
    ASSERT_EQ(2, list.Count());
    EXPECT_EQ("Brennerleistung", list.Items(0)->Name());
    EXPECT_EQ("Unbekannt", list.Items(1)->Name());
    for (const auto& graph : list) {
        // clNone and -1 are the marks for "not set yet". The functions that apply colours and
        // scales come later and replace them.
        EXPECT_EQ(clNone, graph->Color());
        EXPECT_EQ(-1.0L, graph->Max());
    }
}

// ---------------------------------------------------------------- colour and scale lists

TEST(ApplyGraphColors, LastColourFillsCurvesThatGotNone) {
    struct TCase {
        int Curves;
        const char* Text;
        bool Ok;
        std::vector<TColor> Colors;
    };
    // Pieces belong to curves by position, and the last readable colour fills the gaps. For three
    // curves "x-clRed-clBlue" gives curve 1 red and curve 2 blue, then blue also goes to curve 0,
    // whose piece was unreadable. Surplus colours are ignored. "clNone-clNone" fails although both
    // names are known, because the curves would still have no colour.
    const TCase cases[] = {
        {3, "clRed-clBlue", true, {clRed, clBlue, clBlue}},
        {3, "clRed", true, {clRed, clRed, clRed}},
        {2, "$FF", true, {0xFF, 0xFF}},
        // an unreadable piece keeps its position: clRed goes to curve 1
        {3, "x-clRed-clBlue", true, {clBlue, clRed, clBlue}},
        {3, "clLime--clRed", true, {clLime, clRed, clRed}},
        {1, "clRed-clBlue-clLime", true, {clRed}},
        {2, "$FF-255", true, {0xFF, 255}},
        // failures leave the curves as they were
        {2, "", false, {clNone, clNone}},
        {2, "garbage", false, {clNone, clNone}},
        {2, "x-y", false, {clNone, clNone}},
        {2, "clNone-clNone", false, {clNone, clNone}},
    };
    for (const TCase& c : cases) {
        TMonitorGraphList list = ListOfCurves(c.Curves);
        const bool ok = ApplyGraphColors(c.Text, list);
        EXPECT_EQ(c.Ok, ok) << c.Text;
        if (!ok)
            continue; // a failed list is never drawn
        std::vector<TColor> colors;
        for (const auto& graph : list)
            colors.push_back(graph->Color());
        EXPECT_EQ(c.Colors, colors) << c.Text;
    }
}

TEST(ApplyGraphMax, OneValueForAllOrOnePerCurveFilledWithTheLast) {
    struct TCase {
        int Curves;
        const char* Text;
        bool Ok;
        std::vector<long double> Max;
    };
    // The same filling by position as for colours: with three curves "-5" has an empty first
    // piece, sets curve 1 to 5, and 5 then fills curves 0 and 2. Zero is a proper value and not a
    // gap, so "100-0" on three curves ends as 100, 0, 0.
    const TCase cases[] = {
        {2, "100-0", true, {100, 0}},
        {3, "100-0", true, {100, 0, 0}},
        {3, "-5", true, {5, 5, 5}}, // an empty piece and 5
        {2, "100", true, {100, 100}},
        {2, "0", true, {0, 0}},
        {1, "2.5", true, {2.5L}},
        // an unreadable piece keeps its position: 50 goes to curve 1
        {3, "x-50-20", true, {20, 50, 20}},
        {1, "10-20-30", true, {10}},
        {2, "", false, {}},
        {2, "x", false, {}},
        {2, "-", false, {}},
        {2, "x-y", false, {}},
    };
    // Fixes the decimal point for as long as the test runs, so "2.5" reads alike on a machine with
    // other regional settings.
    const TScopedRegionalOverride regional(TRegionalSettings{'.', ':', '/', "mm/dd/yyyy"});
    for (const TCase& c : cases) {
        TMonitorGraphList list = ListOfCurves(c.Curves);
        const bool ok = ApplyGraphMax(c.Text, list);
        EXPECT_EQ(c.Ok, ok) << c.Text;
        if (!ok)
            continue;
        std::vector<long double> max;
        for (const auto& graph : list)
            max.push_back(graph->Max());
        EXPECT_EQ(c.Max, max) << c.Text;
    }
}

TEST(ApplyGraphMax, ReadsTheRegionalDecimalSeparator) {
    const TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
    TMonitorGraphList list = ListOfCurves(2);
    ASSERT_TRUE(ApplyGraphMax("1,5", list));
    EXPECT_EQ(1.5L, list.Items(1)->Max());
    // With a comma as the separator the point makes the number unreadable; it is not accepted as a
    // second spelling.
    EXPECT_FALSE(ApplyGraphMax("1.5", list));
    ASSERT_TRUE(ApplyGraphMax("x-2,5", list));
    EXPECT_EQ(2.5L, list.Items(1)->Max());
}

// ---------------------------------------------------------------- time texts

struct TTimeCase {
    // One text is read twice, as the start and as the end of a range, and the two results may
    // differ: "yesterday" starts at midnight and ends at 23:59:59.
    TDateTime Now;
    const char* Text;
    TDateTime Start;
    TDateTime Ende;
};

class TimeTexts : public ::testing::Test {
  protected:
    // Day first with dots, as on a German desktop.
    TScopedRegionalOverride FRegional{TRegionalSettings{',', ':', '.', "dd.mm.yyyy"}};

    // Takes the present moment from the case and passes it to both parsers, so no result depends
    // on the machine's clock. The trace names text and moment, because the checks are made here
    // and not in the line of the table.
    static void Check(const TTimeCase& c) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\" at " + DescribeMoment(c.Now));
        TDateTime start = -1, ende = -1;
        // Stops this one case if the text is refused; the caller's loop goes on with the next.
        ASSERT_TRUE(ParseStartTime(c.Text, start, c.Now));
        ASSERT_TRUE(ParseEndTime(c.Text, ende, c.Now));
        EXPECT_MOMENT(c.Start, start);
        EXPECT_MOMENT(c.Ende, ende);
    }
};

TEST_F(TimeTexts, WordsOnAnOrdinaryWednesday) {
    const TDateTime now = At(2026, 12, 16, 14, 30, 15);
    ASSERT_EQ(3, DayOfWeekMonday1(now));
    // As an end, "week" means midnight at the start of today, while "month" and "now" mean the
    // present moment. "lastweek" runs from Monday the 7th to the last second of Sunday the 13th.
    // As a start, "now" is midnight of today.
    const TTimeCase cases[] = {
        {now, "", At(2026, 12, 16), At(2026, 12, 16, 23, 59, 59)},
        {now, "now", At(2026, 12, 16), now},
        {now, "NOW", At(2026, 12, 16), now},
        {now, "yesterday", At(2026, 12, 15), At(2026, 12, 15, 23, 59, 59)},
        {now, "Yesterday", At(2026, 12, 15), At(2026, 12, 15, 23, 59, 59)},
        {now, "week", At(2026, 12, 14), At(2026, 12, 16)},
        {now, "lastweek", At(2026, 12, 7), At(2026, 12, 13, 23, 59, 59)},
        {now, "LastWeek", At(2026, 12, 7), At(2026, 12, 13, 23, 59, 59)},
        {now, "month", At(2026, 12, 1), now},
        {now, "lastmonth", At(2026, 11, 1), At(2026, 11, 30, 23, 59, 59)},
    };
    for (const TTimeCase& c : cases)
        Check(c);
}

TEST_F(TimeTexts, WordsAcrossTheChangeOfYear) {
    const TDateTime now = At(2027, 1, 1, 10, 0, 0); // a Friday
    ASSERT_EQ(5, DayOfWeekMonday1(now));
    // 1 January 2027 is a Friday, so its week began four days earlier, on 28 December. Month and
    // week words have to step into the old year here.
    const TTimeCase cases[] = {
        {now, "yesterday", At(2026, 12, 31), At(2026, 12, 31, 23, 59, 59)},
        {now, "week", At(2026, 12, 28), At(2027, 1, 1)},
        {now, "lastweek", At(2026, 12, 21), At(2026, 12, 27, 23, 59, 59)},
        {now, "month", At(2027, 1, 1), now},
        {now, "lastmonth", At(2026, 12, 1), At(2026, 12, 31, 23, 59, 59)},
        {now, "-600", At(2027, 1, 1, 9, 0, 0), At(2027, 1, 1, 9, 0, 0)},
    };
    for (const TTimeCase& c : cases)
        Check(c);
    // Just after midnight, steps back reach the old year.
    const TDateTime midnight = At(2027, 1, 1, 0, 0, 30);
    // Ten steps of six seconds are one minute, taken from 00:00:30, which lands at 23:59:30 of the
    // day before.
    Check({midnight, "-10", At(2026, 12, 31, 23, 59, 30), At(2026, 12, 31, 23, 59, 30)});
}

TEST_F(TimeTexts, WeeksStartOnMonday) {
    const TDateTime monday = At(2026, 12, 14, 8, 0, 0);
    const TDateTime sunday = At(2026, 12, 20, 8, 0, 0);
    ASSERT_EQ(1, DayOfWeekMonday1(monday));
    ASSERT_EQ(7, DayOfWeekMonday1(sunday));
    // The two ends of one week: on Monday it has just begun, on Sunday it began six days ago. Both
    // share the same last week; a week starting on Sunday would break the lower two cases.
    const TTimeCase cases[] = {
        {monday, "week", At(2026, 12, 14), At(2026, 12, 14)},
        {monday, "lastweek", At(2026, 12, 7), At(2026, 12, 13, 23, 59, 59)},
        {sunday, "week", At(2026, 12, 14), At(2026, 12, 20)},
        {sunday, "lastweek", At(2026, 12, 7), At(2026, 12, 13, 23, 59, 59)},
    };
    for (const TTimeCase& c : cases)
        Check(c);
}

TEST_F(TimeTexts, LastMonthOfALeapFebruary) {
    const TDateTime now = At(2028, 3, 1, 6, 0, 0);
    // 2028 is a leap year, so the month before March ends on the 29th; the length has to come from
    // the calendar.
    Check({now, "lastmonth", At(2028, 2, 1), At(2028, 2, 29, 23, 59, 59)});
    Check({now, "yesterday", At(2028, 2, 29), At(2028, 2, 29, 23, 59, 59)});
}

TEST_F(TimeTexts, SignedStepsAreSixSeconds) {
    const TDateTime now = At(2026, 12, 16, 14, 30, 0);
    const TDateTime hour = 1.0 / 24;
    // 600 steps of six seconds are 3600 seconds, one hour; 14400 steps are a whole day. A sign
    // followed by something that is no number counts as zero steps and gives the present moment,
    // it is not an error.
    const TTimeCase cases[] = {
        {now, "-600", now - hour, now - hour},
        {now, "+600", now + hour, now + hour},
        {now, "-10", At(2026, 12, 16, 14, 29, 0), At(2026, 12, 16, 14, 29, 0)},
        {now, "+0", now, now},
        {now, "+x", now, now},
        {now, "-x", now, now},
        {now, "+", now, now},
        {now, "-", now, now},
        {now, "- 600", now, now},
        {now, "+14400", now + 1, now + 1},
    };
    for (const TTimeCase& c : cases)
        Check(c);
}

TEST_F(TimeTexts, DatesInTheRegionalFormatAndInIso) {
    const TDateTime now = At(2026, 12, 16, 14, 30, 0);
    // The dotted forms depend on the regional settings of the fixture; the ISO forms do not, and
    // also take single digits for month, day and hour. A date without a time means midnight, as an
    // end as well: it does not stretch to the end of that day.
    const TTimeCase cases[] = {
        {now, "14.12.2026", At(2026, 12, 14), At(2026, 12, 14)},
        {now, "14.12.2026 08:00", At(2026, 12, 14, 8), At(2026, 12, 14, 8)},
        {now, "14.12.2026 08:00:30", At(2026, 12, 14, 8, 0, 30), At(2026, 12, 14, 8, 0, 30)},
        {now, "2026-12-14", At(2026, 12, 14), At(2026, 12, 14)},
        {now, "2026-12-14 08:00", At(2026, 12, 14, 8), At(2026, 12, 14, 8)},
        {now, "2026-12-14 20:15:45", At(2026, 12, 14, 20, 15, 45), At(2026, 12, 14, 20, 15, 45)},
        {now, "2026-2-3 8:05", At(2026, 2, 3, 8, 5), At(2026, 2, 3, 8, 5)},
        {now, "2028-02-29", At(2028, 2, 29), At(2028, 2, 29)},
    };
    for (const TTimeCase& c : cases)
        Check(c);
}

TEST_F(TimeTexts, FollowsTheRegionalDateOrder) {
    // Lies on top of the fixture's German settings until the end of this test. The ISO date must
    // read the same under both.
    const TScopedRegionalOverride us(TRegionalSettings{'.', ':', '/', "mm/dd/yyyy"});
    const TDateTime now = At(2026, 12, 16, 14, 30, 0);
    Check({now, "12/14/2026 08:00", At(2026, 12, 14, 8), At(2026, 12, 14, 8)});
    Check({now, "2026-12-14", At(2026, 12, 14), At(2026, 12, 14)});
    TDateTime start = -1;
    // The dotted date is refused now that the separator is a slash.
    EXPECT_FALSE(ParseStartTime("14.12.2026", start, now));
}

TEST_F(TimeTexts, UnreadableTextsFailAndLeaveTheTimeAlone) {
    const TDateTime now = At(2026, 12, 16, 14, 30, 0);
    // Near misses: words with extra letters or blanks, days and months the calendar lacks, a T
    // between date and time, an hour without minutes, a minute of 60, a year of two digits, and
    // trailing characters after a complete date.
    const char* texts[] = {
        "garbage",
        "yesterdays",
        "now ",
        " now",
        "2026-13-01",
        "2026-02-30",
        "2026-12-14T08:00",
        "2026-12-14 08",
        "2026-12-14 25:00",
        "2026-12-14 08:00:",
        "2026-12-14 08:60",
        "26-12-14",
        "32.12.2026",
        "14.12.2026 8",
        "14.12.2026x",
    };
    for (const char* text : texts) {
        TDateTime start = -1, ende = -1;
        EXPECT_FALSE(ParseStartTime(text, start, now)) << text;
        EXPECT_FALSE(ParseEndTime(text, ende, now)) << text;
        // Both values still hold the -1 they started with, so a caller's defaults survive a text
        // that cannot be read.
        EXPECT_EQ(-1, start) << text;
        EXPECT_EQ(-1, ende) << text;
    }
}

// ---------------------------------------------------------------- whole requests

struct TGraphSeen {
    // A copy of what one curve looked like when the renderer was called, so a test can examine it
    // once the answer is finished and the request is gone.
    int MIndex;
    std::string Name;
    TColor Color;
    long double Max;
    std::string Einheit;
};

struct TRenderCall {
    int Width;
    int Height;
    TColor BackColor;
    std::vector<TGraphSeen> Graphs;
    TDateTime Start;
    TDateTime Ende;
    int YIndex;
    bool Legend;
};

// "12-12-...-12" with `count` curves.
std::string RepeatedMonitor(int count) {
    // The first index stands without a dash, so the loop starts at 1: a count of 3 gives
    // "12-12-12".
    std::string text = "12";
    for (int i = 1; i < count; ++i)
        text += "-12";
    return text;
}

class VyrRequest : public ::testing::Test {
  protected:
    // A complete and valid request, from which each test changes what it is about. Start, End,
    // YIndex, Legend and Format are left out, so their defaults apply.
    VyrRequest() {
        FillCatalogue(FCatalogue);
        FParams = {{"Monitor", "12"},       {"Width", "400"}, {"Height", "200"}, {"BackColor", "clWhite"},
                   {"GraphColor", "clRed"}, {"Max", "100"},   {"PicType", "png"}};
    }

    enum class TRenderer { Drawing, Missing, Failing, Cut };

    // The callbacks hold a pointer to the fixture and see later changes to its members, but FNow
    // is copied here: a test that moves the present needs a new context.
    TGraphRequestContext Context() {
        TGraphRequestContext context{FCatalogue, {}, {}, FNow};
        context.GetParamValue = [this](const std::string& name) {
            const auto it = FParams.find(name);
            // A missing parameter and an empty one look the same to the code under test; both give
            // an empty string.
            return it == FParams.end() ? std::string() : it->second;
        };
        context.PaintGraph = [this](TPainter& painter, TGraphRequest& request) {
            const int width = request.Width;
            const int height = request.Height;
            const TColor back = request.BackColor;
            TRenderCall call{width,         height,       back,           {},
                             request.Start, request.Ende, request.YIndex, request.Legend};
            // Kept apart from the recorded call, because only the test of deadline and stop needs
            // it.
            FLimit = request.Limit;
            for (const auto& g : request.List)
                call.Graphs.push_back({g->MIndex(), g->Name(), g->Color(), g->Max(), g->Einheit()});
            // Stored before the chosen behaviour takes effect, so FCall is set even when the
            // renderer then reports false or throws.
            FCall = call;
            if (FRenderer == TRenderer::Missing)
                return false;
            if (FRenderer == TRenderer::Failing)
                throw EReadError("day file damaged");
            if (FRenderer == TRenderer::Cut)
                throw ERenderCut("past its deadline");
            // Counts finished drawings only. The caching tests compare it before and after an
            // answer to see whether anything was drawn.
            ++FRenders;
            // Covers the whole picture, which is enough for the encoders to make a valid file of
            // the asked size.
            painter.Brush.Color = back;
            painter.Rectangle(0, 0, width, height);
            return true;
        };
        return context;
    }

    THttpResponse Answer() {
        THttpResponse response;
        AnswerVyrRequest(Context(), response);
        return response;
    }

    // Filled anew for each test, as the framework builds a fresh fixture; a test may add monitors
    // of its own.
    TMonitorList FCatalogue;
    std::map<std::string, std::string> FParams;
    // A Wednesday afternoon. The dates expected from words such as "week" are worked out from this
    // moment.
    TDateTime FNow = At(2026, 12, 16, 14, 30, 0);
    TRenderer FRenderer = TRenderer::Drawing;
    // Empty means the renderer was not reached. Tests that loop reset it before a round, so an
    // earlier call cannot be taken for a new one.
    std::optional<TRenderCall> FCall;
    TRenderLimit FLimit;
    int FRenders = 0;
    TScopedRegionalOverride FRegional{TRegionalSettings{'.', ':', '.', "dd.mm.yyyy"}};
};

TEST_F(VyrRequest, WrongParametersAnswer404InTheOrderOfTheirChecks) {
    struct TCase {
        std::map<std::string, std::string> Changes; // empty value: parameter missing
        const char* Wrong;
    };
    // Cases with two wrong values pin down the order, because the answer names the first check
    // that fails: Width before PicType, Height before Monitor, Monitor before BackColor, Max
    // before Start, Start before End, End before PicType. The sides are bounded as well: 4097 is
    // one pixel more than allowed.
    const TCase cases[] = {
        {{{"Width", ""}}, "Width"},
        {{{"Width", "abc"}}, "Width"},
        {{{"Width", "0"}}, "Width"},
        {{{"Width", "-400"}}, "Width"},
        {{{"Width", "4097"}}, "Width"},
        {{{"Width", "x"}, {"PicType", "gif"}}, "Width"},
        {{{"Height", ""}}, "Height"},
        {{{"Height", "0"}}, "Height"},
        {{{"Height", "100000"}}, "Height"},
        {{{"Height", "x"}, {"Monitor", "x"}}, "Height"},
        {{{"Monitor", ""}}, "Monitor"},
        {{{"Monitor", "x"}}, "Monitor"},
        {{{"Monitor", "x"}, {"BackColor", "nope"}}, "Monitor"},
        // One monitor repeated far beyond what the catalogue has (each curve
        // is a pass over the range's files).
        {{{"Monitor", RepeatedMonitor(17)}}, "Monitor"},
        {{{"Monitor", RepeatedMonitor(200)}}, "Monitor"},
        {{{"BackColor", ""}}, "BackColor"},
        {{{"BackColor", "nope"}}, "BackColor"},
        {{{"GraphColor", ""}}, "GraphColor"},
        {{{"GraphColor", "x-y"}}, "GraphColor"},
        {{{"Max", ""}}, "Max"},
        {{{"Max", "x"}, {"Start", "x"}}, "Max"},
        {{{"Start", "garbage"}}, "Start"},
        {{{"Start", "garbage"}, {"End", "garbage"}}, "Start"},
        {{{"End", "garbage"}}, "End"},
        {{{"End", "garbage"}, {"PicType", "gif"}}, "End"},
        {{{"PicType", ""}}, "PicType"},
        {{{"PicType", "gif"}}, "PicType"},
    };
    const auto base = FParams;
    for (const TCase& c : cases) {
        // Back to the valid request, so the wrong value of one case does not leak into the next.
        FParams = base;
        for (const auto& [name, value] : c.Changes) {
            if (value.empty())
                FParams.erase(name);
            else
                FParams[name] = value;
        }
        FCall.reset();
        const THttpResponse response = Answer();
        const std::string wrong = c.Wrong;
        EXPECT_EQ(404, response.Status) << wrong;
        EXPECT_EQ("Param \"" + wrong + "\" wrong or missing", response.Reason);
        EXPECT_EQ("text/html", response.ContentType) << wrong;
        EXPECT_EQ("Wrong Param " + wrong, response.Body);
        // The parameters are checked before any drawing starts, so a bad request costs no render.
        EXPECT_FALSE(FCall.has_value()) << "renderer called despite a wrong " << wrong;
    }
}

TEST_F(VyrRequest, SmallestAndLargestSidesAreAccepted) {
    // The limit of 4096 holds for each side by itself; together with the refused 4097 this marks
    // the exact edge.
    for (const auto& [width, height] :
         {std::pair{"1", "1"}, std::pair{"4096", "1"}, std::pair{"1", "4096"}}) {
        FParams["Width"] = width;
        FParams["Height"] = height;
        const THttpResponse response = Answer();
        EXPECT_EQ(200, response.Status) << width << "x" << height;
    }
}

TEST_F(VyrRequest, HandsTheRendererWhatTheRequestAsks) {
    // Five curves but two colours and two scales, so the filling with the last value shows in a
    // whole request too: red and 100 for the first curve, blue and 0 for the other four. The start
    // is Monday the 14th, and the end is 600 steps of six seconds before 14:30, that is 13:30. The
    // background $F0FBFF is the number of clCream.
    FParams = {{"Monitor", "12-13-14-20-999"},
               {"Width", "640"},
               {"Height", "480"},
               {"BackColor", "$F0FBFF"},
               {"GraphColor", "clRed-clBlue"},
               {"Max", "100-0"},
               {"Start", "week"},
               {"End", "-600"},
               {"YIndex", "1"},
               {"Legend", "TRUE"},
               {"PicType", "bmp"}};
    const THttpResponse response = Answer();
    ASSERT_EQ(200, response.Status);
    ASSERT_TRUE(FCall.has_value());
    EXPECT_EQ(640, FCall->Width);
    EXPECT_EQ(480, FCall->Height);
    EXPECT_EQ(clCream, FCall->BackColor);
    EXPECT_MOMENT(At(2026, 12, 14), FCall->Start);
    EXPECT_MOMENT(At(2026, 12, 16, 13, 30, 0), FCall->Ende);
    EXPECT_EQ(1, FCall->YIndex);
    EXPECT_TRUE(FCall->Legend);
    ASSERT_EQ(5u, FCall->Graphs.size());
    const TGraphSeen expected[] = {
        {12, "Kesseltemperatur", clRed, 100, " \xC2\xB0"},
        {13, "Brennerleistung", clBlue, 0, " %"},
        {14, "Gebl\xC3\xA4se", clBlue, 0, " U/Min"},
        {20, "Heizkreispumpe", clBlue, 0, ""},
        {999, "Unbekannt", clBlue, 0, ""},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const TGraphSeen& seen = FCall->Graphs[i];
        EXPECT_EQ(expected[i].MIndex, seen.MIndex) << i;
        EXPECT_EQ(expected[i].Name, seen.Name) << i;
        EXPECT_EQ(expected[i].Color, seen.Color) << i;
        EXPECT_EQ(expected[i].Max, seen.Max) << i;
        EXPECT_EQ(expected[i].Einheit, seen.Einheit) << i;
    }
}

TEST_F(VyrRequest, MissingStartAndEndMeanTodaysWholeDay) {
    ASSERT_EQ(200, Answer().Status);
    ASSERT_TRUE(FCall.has_value());
    EXPECT_MOMENT(At(2026, 12, 16), FCall->Start);
    EXPECT_MOMENT(At(2026, 12, 16, 23, 59, 59), FCall->Ende);
    // The value for "no index given"; the next test shows that an unreadable index ends up the
    // same.
    EXPECT_EQ(-1, FCall->YIndex);
    EXPECT_FALSE(FCall->Legend);
}

TEST_F(VyrRequest, LegendAndYIndexFallBackWhenUnreadable) {
    // A number other than zero or the word TRUE in any case switches the legend on; all else
    // switches it off without an error. The fixture's decimal separator is a point, so "0.5" is a
    // number and "0,5" is not.
    const std::pair<const char*, bool> legends[] = {
        {"1", true},      {"TRUE", true}, {"true", true}, {"-2", true},   {"0.5", true},  {"0", false},
        {"FALSE", false}, {"yes", false}, {"", false},    {"0,5", false}, {"0.0", false},
    };
    for (const auto& [text, expected] : legends) {
        FParams["Legend"] = text;
        FCall.reset();
        ASSERT_EQ(200, Answer().Status) << text;
        ASSERT_TRUE(FCall.has_value());
        EXPECT_EQ(expected, FCall->Legend) << text;
    }
    // Only unreadable texts fall back to -1. Other numbers, negative ones included, reach the
    // renderer unchanged.
    const std::pair<const char*, int> yIndices[] = {{"0", 0}, {"3", 3}, {"-7", -7}, {"x", -1}, {"1.5", -1}};
    for (const auto& [text, expected] : yIndices) {
        FParams["YIndex"] = text;
        FCall.reset();
        ASSERT_EQ(200, Answer().Status) << text;
        ASSERT_TRUE(FCall.has_value());
        EXPECT_EQ(expected, FCall->YIndex) << text;
    }
}

uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    // The first byte ends up highest. The cast to unsigned char keeps a byte above 127 from
    // spreading its sign over the result, and at() throws if the file is too short.
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

int32_t LittleEndian32(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    // Counts down from the fourth byte, so the last one in the file ends up highest. The result is
    // signed because the height in a bitmap header can be negative.
    for (std::size_t i = 4; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return static_cast<int32_t>(v);
}

// Eight bytes of signature, then the first chunk: its length at 8, its type at 12, and in its data
// the width at 16 and the height at 20.
std::pair<int, int> PngSize(const std::string& file) {
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), file.substr(0, 8));
    EXPECT_EQ("IHDR", file.substr(12, 4));
    return {static_cast<int>(BigEndian32(file, 16)), static_cast<int>(BigEndian32(file, 20))};
}

std::pair<int, int> JpegSize(const std::string& file) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Reads the header only, without decoding pixels. The result is checked after the handle is
    // destroyed, so the handle is released in either case.
    const int rc = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(file.data()),
                                       static_cast<unsigned long>(file.size()), &width, &height, &subsampling,
                                       &colorspace);
    tjDestroy(handle);
    EXPECT_EQ(0, rc);
    return {width, height};
}

// The file size stands at offset 2, the width at 18 and the height at 22. A negative height means
// that the rows are stored from top to bottom, so the sign is dropped for the comparison.
std::pair<int, int> BmpSize(const std::string& file) {
    EXPECT_EQ("BM", file.substr(0, 2));
    EXPECT_EQ(static_cast<int32_t>(file.size()), LittleEndian32(file, 2));
    const int32_t height = LittleEndian32(file, 22);
    return {LittleEndian32(file, 18), height < 0 ? -height : height};
}

TEST_F(VyrRequest, AnswersTheImageInTheAskedTypeAndSize) {
    struct TCase {
        const char* PicType;
        const char* ContentType;
        std::pair<int, int> (*SizeOf)(const std::string&);
    };
    const TCase cases[] = {
        {"png", "image/png", PngSize}, {"JPEG", "image/jpeg", JpegSize}, {"jpg", "image/jpeg", JpegSize},
        {"bmp", "image/bmp", BmpSize}, {"Bitmap", "image/bmp", BmpSize},
    };
    // Two different and odd sides, so swapped dimensions or a size rounded to an even number would
    // be noticed.
    FParams["Width"] = "37";
    FParams["Height"] = "21";
    for (const TCase& c : cases) {
        FParams["PicType"] = c.PicType;
        const THttpResponse response = Answer();
        EXPECT_EQ(200, response.Status) << c.PicType;
        EXPECT_EQ("OK", response.Reason) << c.PicType;
        EXPECT_EQ(c.ContentType, response.ContentType) << c.PicType;
        // The size readers look at fixed offsets up to byte 25, so a shorter body must end the
        // test before they run.
        ASSERT_GT(response.Body.size(), 30u) << c.PicType;
        EXPECT_EQ(std::make_pair(37, 21), c.SizeOf(response.Body)) << c.PicType;
    }
}

TEST_F(VyrRequest, DrawsWithTheRealRendererWhenNoDayFileExists) {
    // A folder that this test does not create. The renderer has to draw axes and legend without
    // data and must not fail for want of files.
    const std::string emptyFolder = ::testing::TempDir() + "vyr_graph_no_logs/";
    TGraphRequestContext context = Context();
    context.PaintGraph = [&emptyFolder](TPainter& painter, TGraphRequest& request) {
        RenderGraph(painter, emptyFolder, request);
        return true;
    };
    FParams["Legend"] = "1";
    THttpResponse response;
    AnswerVyrRequest(context, response);
    EXPECT_EQ(200, response.Status);
    EXPECT_EQ("image/png", response.ContentType);
    EXPECT_EQ(std::make_pair(400, 200), PngSize(response.Body));
}

// The catalogue here has fewer than sixteen monitors: sixteen curves are
// always allowed, one more is not; the JSON form has the same limit.
TEST_F(VyrRequest, CurveCountIsBoundedByTheCatalogue) {
    FParams["Monitor"] = RepeatedMonitor(16);
    EXPECT_EQ(200, Answer().Status);
    ASSERT_TRUE(FCall.has_value());
    EXPECT_EQ(16u, FCall->Graphs.size());
    // Width, colours and the rest are left out on purpose: the JSON form does not need them, so
    // Monitor is the parameter that fails.
    FParams = {{"Format", "json"}, {"Monitor", RepeatedMonitor(17)}};
    EXPECT_EQ("Wrong Param Monitor", Answer().Body);
}

// Renders beyond one per core wait their turn in a bounded queue (here as
// long as there are cores); past it one more is answered 503 at once and
// told when to retry.
TEST_F(VyrRequest, RendersBeyondTheGateAnswer503) {
    // Shared by the test and the blocked renderers; lock guards both inside and release.
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    TGraphRequestContext context = Context();
    // Holds its place until the test lets go, so the running renders fill the limit for as long as
    // needed.
    context.PaintGraph = [&](TPainter&, TGraphRequest&) {
        std::unique_lock<std::mutex> held(lock);
        ++inside;
        changed.notify_all();
        changed.wait(held, [&] { return release; });
        return true;
    };
    // hardware_concurrency() may return 0 when the number is unknown; a limit of 0 would leave no
    // place to run.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    TRenderAdmission admission({.RunLimit = cores, .QueueLimit = cores});
    context.TakeTurn = [&admission] { return admission.Wait("192.0.2.1"); };
    // As many as may run, as many as may wait, and one more: with 4 cores 9 requests, of which 4
    // run, 4 wait and 1 is refused. The vector has its full size before the threads start, so the
    // references they hold stay valid.
    std::vector<THttpResponse> responses(2 * cores + 1);
    std::vector<std::thread> threads;
    for (THttpResponse& response : responses)
        threads.emplace_back([&context, &response] { AnswerVyrRequest(context, response); });
    {
        std::unique_lock<std::mutex> held(lock);
        // Waits until the running places are taken, but no longer than 5 seconds, so a fault shows
        // in the counts below and does not hang the test.
        changed.wait_for(held, std::chrono::seconds(5), [&] { return inside == static_cast<int>(cores); });
    }
    // The one beyond the waiting places is refused at once; release the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> held(lock);
        // Changed under the lock, so a renderer that is just about to wait cannot miss it.
        release = true;
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    int ok = 0, refused = 0;
    for (const THttpResponse& response : responses) {
        ok += response.Status == 200;
        refused += response.Status == 503;
        if (response.Status == 503) {
            EXPECT_EQ(response.ExtraHeaders,
                      (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(ok, static_cast<int>(2 * cores));
}

TEST_F(VyrRequest, NoRendererAnswers503) {
    FRenderer = TRenderer::Missing;
    const THttpResponse response = Answer();
    EXPECT_EQ(503, response.Status);
    EXPECT_EQ("Service Unavailable", response.Reason);
    // The renderer was asked and returned false; the 503 stems from that and not from an earlier
    // check.
    EXPECT_TRUE(FCall.has_value());

    // A worker that has no renderer at all answers the same.
    TGraphRequestContext context = Context();
    // An empty callback must be tested for before it is called, since calling an empty
    // std::function throws.
    context.PaintGraph = nullptr;
    THttpResponse second;
    AnswerVyrRequest(context, second);
    EXPECT_EQ(503, second.Status);
}

// The renderer gets the deadline and the worker's stop; a render cut short
// by either is answered like a busy service, not as an error.
TEST_F(VyrRequest, RenderAtItsLimitAnswers503) {
    std::stop_source stop;
    TGraphRequestContext context = Context();
    context.Stop = stop.get_token();
    const auto before = std::chrono::steady_clock::now();
    THttpResponse response;
    AnswerVyrRequest(context, response);
    EXPECT_EQ(200, response.Status);
    // The exact deadline is set somewhere inside the call, so it is boxed in: later than the
    // moment before, and at most the allowed time after the moment that follows.
    EXPECT_GT(FLimit.Deadline, before);
    EXPECT_LE(FLimit.Deadline, std::chrono::steady_clock::now() + GraphRenderDeadline);
    // Stopping after the answer still shows in the stored limit, which proves that the renderer
    // received the worker's own token and not a fresh one.
    stop.request_stop();
    EXPECT_TRUE(FLimit.Stop.stop_requested());

    FRenderer = TRenderer::Cut;
    FParams["Monitor"] = RepeatedMonitor(16);
    const THttpResponse cut = Answer();
    EXPECT_EQ(503, cut.Status);
    EXPECT_EQ("Service Unavailable", cut.Reason);
}

TEST_F(VyrRequest, RendererErrorsReachTheCaller) {
    FRenderer = TRenderer::Failing;
    THttpResponse response;
    // A damaged file is not turned into an answer here; the exception goes through to whoever
    // called, and the body stays empty.
    EXPECT_THROW(AnswerVyrRequest(Context(), response), EReadError);
    EXPECT_TRUE(response.Body.empty());
}

// ---------------------------------------------------------------- caching and SVG

// `n` samples one a minute from 08:00 of `day`, rising from `from`.
void WriteDayFile(const std::string& dir, int32_t index, TDateTime day, int n, double from = 20) {
    TMonLogList list;
    list.SetDate(day);
    list.SetMIndex(index);
    for (int i = 0; i < n; ++i) {
        auto log = std::make_unique<TMonLog>();
        log->SetDateTime(day + EncodeTime(8 + i / 60, i % 60, 0, 0));
        log->SetMIndex(index);
        // A saw-tooth: it climbs by one for 40 samples and drops back, so from 20 it reaches 59 at
        // i = 39 and is 20 again at i = 40.
        log->SetWert(from + i % 40);
        list.Add(std::move(log));
    }
    // The save comes before the change of the file time, because writing sets the time to the
    // present.
    list.SaveToFile(DayFileName(dir, index, day));
    // Written a minute ago: a file written just now carries no validators yet.
    std::filesystem::last_write_time(DayFileName(dir, index, day),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
}

// Requests with the day files of a folder behind them and headers of their own.
class VyrCaching : public VyrRequest {
  protected:
    // The 14th has samples from 08:00 to 09:59, the 16th is the fixture's today, and the 15th has
    // no file. The range asked for ends at midnight of the 15th, so it lies wholly in finished
    // days.
    VyrCaching() {
        WriteDayFile(FDir, 12, EncodeDate(2026, 12, 14), 120);
        WriteDayFile(FDir, 12, EncodeDate(2026, 12, 16), 30);
        FParams["Start"] = "2026-12-14";
        FParams["End"] = "2026-12-15";
    }

    TGraphRequestContext CachingContext() {
        TGraphRequestContext context = Context();
        // The complete list of parameters as name=value, besides the lookup by name. The ETag
        // needs it, since it must also change with parameters the code has no meaning for.
        for (const auto& [name, value] : FParams)
            context.Params.push_back(name + "=" + value);
        context.GetHeader = [this](const std::string& name) {
            const auto it = FHeaders.find(name);
            return it == FHeaders.end() ? std::string() : it->second;
        };
        context.StampDayFiles = [this](const TGraphRequest& request) {
            // The call fills this with the places of the monitors in the list; here only the
            // monitors are of use.
            std::vector<std::size_t> places;
            return StampDayFiles(FDir, request.List.Monitors(places), request.Start, request.Ende,
                                 request.Limit);
        };
        context.FinalBefore = FFinalBefore;
        return context;
    }
    THttpResponse CachedAnswer() {
        THttpResponse response;
        AnswerVyrRequest(CachingContext(), response);
        return response;
    }
    static std::string HeaderOf(const THttpResponse& response, const std::string& name) {
        // Gives the first header of that exact name, or an empty string, so a test can compare
        // with "" to show that a header is absent.
        for (const auto& [key, value] : response.ExtraHeaders)
            if (key == name)
                return value;
        return {};
    }

    // Must stand before FDir, which is initialised from it.
    test::TTempFolder FFolder{"vyr_caching"};
    const std::string FDir = FFolder.FolderWithSlash();
    std::map<std::string, std::string> FHeaders;
    // Days before this moment count as finished and their pictures can be kept long. It is a
    // member so that a test can move it.
    TDateTime FFinalBefore = EncodeDate(2026, 12, 16); // the log thread keeps today
};

TEST_F(VyrCaching, AFinishedDayIsAnswered304WithoutDrawing) {
    const THttpResponse first = CachedAnswer();
    ASSERT_EQ(200, first.Status);
    EXPECT_EQ(1, FRenders);
    const std::string etag = HeaderOf(first, "ETag");
    // Sixteen characters between two quotation marks.
    ASSERT_EQ(18u, etag.size()) << etag;
    EXPECT_EQ('"', etag.front());
    // 604800 seconds are seven days.
    EXPECT_EQ("public, max-age=604800", HeaderOf(first, "Cache-Control"));
    const auto modified = std::filesystem::last_write_time(DayFileName(FDir, 12, EncodeDate(2026, 12, 14)));
    const auto modifiedSystem = std::chrono::file_clock::to_sys(modified);
    // An HTTP date has whole seconds, while the file system keeps fractions, so the expected time
    // is rounded down first.
    EXPECT_EQ(HttpDate(std::chrono::floor<std::chrono::seconds>(modifiedSystem)),
              HeaderOf(first, "Last-Modified"));

    struct TCase {
        std::map<std::string, std::string> Headers;
        int Status;
    };
    const std::string lastModified = HeaderOf(first, "Last-Modified");
    const std::string hourEarlier = HttpDate(*ParseHttpDate(lastModified) - std::chrono::hours(1));
    // A match counts with the weak prefix, inside a list, and for the star. A tag that does not
    // match, an older date and a text that is no date lead to a new drawing.
    const TCase cases[] = {
        {{{"If-None-Match", etag}}, 304},
        {{{"If-None-Match", "W/" + etag}}, 304},
        {{{"If-None-Match", "\"0123456789abcdef\", " + etag}}, 304},
        {{{"If-None-Match", "*"}}, 304},
        {{{"If-None-Match", "\"0123456789abcdef\""}}, 200},
        {{{"If-Modified-Since", lastModified}}, 304},
        {{{"If-Modified-Since", hourEarlier}}, 200},
        {{{"If-Modified-Since", "yesterday"}}, 200},
        // If-None-Match decides when both come.
        {{{"If-None-Match", "\"0123456789abcdef\""}, {"If-Modified-Since", lastModified}}, 200},
    };
    for (const TCase& c : cases) {
        FHeaders = c.Headers;
        const int rendersBefore = FRenders;
        const THttpResponse response = CachedAnswer();
        const std::string what = c.Headers.begin()->first + ": " + c.Headers.begin()->second;
        EXPECT_EQ(c.Status, response.Status) << what;
        // The 304 carries the same tag and lifetime as the full answer, so the client can go on
        // using its copy.
        EXPECT_EQ(etag, HeaderOf(response, "ETag")) << what;
        EXPECT_EQ("public, max-age=604800", HeaderOf(response, "Cache-Control")) << what;
        if (c.Status == 304) {
            EXPECT_EQ(rendersBefore, FRenders) << "drawn for a 304: " << what;
            EXPECT_TRUE(response.Body.empty()) << what;
            EXPECT_TRUE(response.ContentType.empty()) << what;
        } else {
            EXPECT_EQ(rendersBefore + 1, FRenders) << what;
            EXPECT_EQ("image/png", response.ContentType) << what;
        }
    }
}

// A range that reaches the day still being written is kept for one poll; its
// ETag holds while the files stay as they are.
TEST_F(VyrCaching, TodaysGraphIsKeptForOnePollAndChangesWithItsFile) {
    FParams["Start"] = "2026-12-16";
    // An empty end means the last second of today, so the range includes the file that is still
    // growing.
    FParams["End"] = "";
    const THttpResponse first = CachedAnswer();
    ASSERT_EQ(200, first.Status);
    EXPECT_EQ("max-age=10", HeaderOf(first, "Cache-Control"));
    const std::string etag = HeaderOf(first, "ETag");
    FHeaders["If-None-Match"] = etag;
    EXPECT_EQ(304, CachedAnswer().Status);

    // One sample more than before; the file's contents and time differ, and the old tag, still
    // sent along, no longer matches.
    WriteDayFile(FDir, 12, EncodeDate(2026, 12, 16), 31); // the next poll's sample
    const THttpResponse after = CachedAnswer();
    EXPECT_EQ(200, after.Status);
    EXPECT_NE(etag, HeaderOf(after, "ETag"));

    // Not final: a date is no proof that the picture is the same.
    FHeaders = {{"If-Modified-Since", HeaderOf(after, "Last-Modified")}};
    EXPECT_EQ(200, CachedAnswer().Status);

    // Before the log thread has taken a day, no day counts as done.
    FParams["Start"] = "2026-12-14";
    FParams["End"] = "2026-12-15";
    // No day lies before moment zero, so even the 14th is given the short lifetime of ten seconds.
    FFinalBefore = 0;
    EXPECT_EQ("max-age=10", HeaderOf(CachedAnswer(), "Cache-Control"));
}

TEST_F(VyrCaching, ETagFollowsWhatThePictureDependsOn) {
    const std::string base = HeaderOf(CachedAnswer(), "ETag");
    ASSERT_FALSE(base.empty());
    // Asks with some parameters changed and then restores them, so that each comparison differs
    // from the base in one point only.
    const auto etagWith = [this](const std::map<std::string, std::string>& changes) {
        const auto saved = FParams;
        for (const auto& [name, value] : changes)
            FParams[name] = value;
        const std::string etag = HeaderOf(CachedAnswer(), "ETag");
        FParams = saved;
        return etag;
    };
    // Without a change the tag has to repeat, or the differences below would prove nothing.
    EXPECT_EQ(base, etagWith({}));
    EXPECT_NE(base, etagWith({{"Width", "401"}}));
    EXPECT_NE(base, etagWith({{"PicType", "svg"}}));
    EXPECT_NE(base, etagWith({{"Legend", "1"}}));
    EXPECT_NE(base, etagWith({{"Axis", "time"}})); // a parameter this file does not know yet

    // The order of the parameters and the case of their names do not matter.
    TGraphRequestContext reordered = CachingContext();
    // Turns round the list alone; the lookup by name still goes through the map. The map is
    // sorted, so Width comes to the front and the next line makes it "width=400".
    std::reverse(reordered.Params.begin(), reordered.Params.end());
    reordered.Params.front()[0] = static_cast<char>(std::tolower(reordered.Params.front()[0]));
    THttpResponse response;
    AnswerVyrRequest(reordered, response);
    EXPECT_EQ(base, HeaderOf(response, "ETag"));

    // A time word stands for another range on another day.
    FParams["Start"] = FParams["End"] = "yesterday";
    const std::string yesterdayOn16th = HeaderOf(CachedAnswer(), "ETag");
    // On the 15th "yesterday" means the 14th, on the 16th it means the 15th. The text of the
    // request is the same, so the tag must come from the resolved range.
    FNow -= 1;
    EXPECT_NE(yesterdayOn16th, HeaderOf(CachedAnswer(), "ETag"));

    // A file written again (a late save of that day) is another picture.
    FNow += 1;
    // Back to the range of the base tag, with the present restored as well, so the rewritten file
    // is the one thing that differs.
    FParams["Start"] = "2026-12-14";
    FParams["End"] = "2026-12-15";
    WriteDayFile(FDir, 12, EncodeDate(2026, 12, 14), 121);
    EXPECT_NE(base, HeaderOf(CachedAnswer(), "ETag"));
}

TEST_F(VyrCaching, AFileWrittenJustNowGivesNoValidators) {
    const std::string name = DayFileName(FDir, 12, EncodeDate(2026, 12, 14));
    std::filesystem::last_write_time(name, std::filesystem::file_time_type::clock::now());
    const THttpResponse response = CachedAnswer();
    EXPECT_EQ(200, response.Status);
    // Neither tag nor date nor lifetime: a file touched this recently could change again without
    // its time showing it.
    EXPECT_TRUE(response.ExtraHeaders.empty());
}

TEST_F(VyrCaching, ValuesAndWorkersWithoutFilesCarryNoValidators) {
    TGraphRequestContext context = CachingContext();
    // A worker that cannot look at the day files still draws, but has nothing to build a tag from.
    context.StampDayFiles = nullptr;
    THttpResponse image;
    AnswerVyrRequest(context, image);
    EXPECT_EQ(200, image.Status);
    EXPECT_TRUE(image.ExtraHeaders.empty());

    // The JSON form shows current values and not a range of files, so it carries no validators
    // even though the context could stamp files.
    FParams = {{"Format", "json"}, {"Monitor", "12"}};
    const THttpResponse values = CachedAnswer();
    EXPECT_EQ(200, values.Status);
    EXPECT_TRUE(values.ExtraHeaders.empty());
}

// A vector picture goes out gzip-coded to a client that takes it: another
// representation of the graph, so another ETag, with the same picture inside.
// Pixel pictures are never coded (they are compressed already).
TEST_F(VyrCaching, SvgGoesOutGzipCodedToClientsThatTakeIt) {
    FParams["PicType"] = "svg";
    const THttpResponse plain = CachedAnswer();
    FHeaders["Accept-Encoding"] = "gzip, deflate, br";
    const THttpResponse coded = CachedAnswer();
    ASSERT_EQ(200, plain.Status);
    ASSERT_EQ(200, coded.Status);
    EXPECT_EQ("", HeaderOf(plain, "Content-Encoding"));
    EXPECT_EQ("gzip", HeaderOf(coded, "Content-Encoding"));
    // The uncoded answer needs the header too, so that a shared cache does not hand one client's
    // form to another.
    for (const THttpResponse* response : {&plain, &coded})
        EXPECT_EQ("Accept-Encoding", HeaderOf(*response, "Vary"));
    EXPECT_EQ("image/svg+xml", coded.ContentType);
    EXPECT_EQ(plain.Body, test::Gunzip(coded.Body));
    EXPECT_LT(coded.Body.size(), plain.Body.size());
    const std::string plainETag = HeaderOf(plain, "ETag"), codedETag = HeaderOf(coded, "ETag");
    EXPECT_NE(plainETag, codedETag);
    // The suffix stands inside the closing quotation mark, which keeps the tag well formed.
    EXPECT_TRUE(codedETag.ends_with("-gzip\"")) << codedETag;

    const int renders = FRenders;
    FHeaders["If-None-Match"] = codedETag;
    const THttpResponse held = CachedAnswer();
    EXPECT_EQ(304, held.Status);
    EXPECT_EQ(codedETag, HeaderOf(held, "ETag"));
    EXPECT_EQ("Accept-Encoding", HeaderOf(held, "Vary"));
    EXPECT_EQ(renders, FRenders);
    FHeaders["If-None-Match"] = plainETag; // the uncoded picture is another one
    EXPECT_EQ(200, CachedAnswer().Status);
    // A quality of 0 refuses gzip, so the uncoded form is chosen, and the plain tag still being
    // sent matches it: 304.
    FHeaders["Accept-Encoding"] = "gzip;q=0";
    EXPECT_EQ(304, CachedAnswer().Status);

    // Replaces the whole map, which also drops the If-None-Match of the step before.
    FHeaders = {{"Accept-Encoding", "gzip"}};
    FParams["PicType"] = "png";
    const THttpResponse png = CachedAnswer();
    EXPECT_EQ("image/png", png.ContentType);
    EXPECT_EQ("", HeaderOf(png, "Content-Encoding"));
    EXPECT_EQ("", HeaderOf(png, "Vary"));
}

// The real renderer on an SVG painter: the picture of the canvas as vectors,
// one path per curve, every label as text, a legend name with markup
// characters escaped.
TEST_F(VyrCaching, SvgIsTheGraphAsVectorsAndText) {
    // The name contains three characters that have a meaning in markup, to test the escaping in
    // the legend.
    AddMonitor(FCatalogue, 21, "A<&\"B", TEinheit::ehGrad, 1, 0, true);
    WriteDayFile(FDir, 21, EncodeDate(2026, 12, 14), 90, 50);
    FParams["Monitor"] = "12-21";
    FParams["GraphColor"] = "clRed-clLime";
    FParams["Legend"] = "1";
    FParams["PicType"] = "svg";
    TGraphRequestContext context = CachingContext();
    context.PaintGraph = [this](TPainter& painter, TGraphRequest& request) {
        RenderGraph(painter, FDir, request);
        return true;
    };
    THttpResponse response;
    AnswerVyrRequest(context, response);
    ASSERT_EQ(200, response.Status);
    EXPECT_EQ("image/svg+xml", response.ContentType);
    const test::TXmlElement svg = test::ParseXml(response.Body);
    EXPECT_EQ("svg", svg.Name);
    EXPECT_EQ("400", svg.Attr("width"));
    EXPECT_EQ("200", svg.Attr("height"));
    EXPECT_EQ("0 0 400 200", svg.Attr("viewBox"));

    // The same request drawn on a bitmap.
    TMonitorGraphList list;
    // Built by the same functions and from the same texts as in the request, so that vector and
    // pixel picture can be compared.
    ASSERT_TRUE(BuildGraphList("12-21", list, FCatalogue));
    ASSERT_TRUE(ApplyGraphColors("clRed-clLime", list));
    ASSERT_TRUE(ApplyGraphMax("100", list));
    for (const auto& graph : list)
        graph->SetEinheit(" \xC2\xB0"); // as the request gives the catalogue's unit
    const auto bitmap = test::RenderCurvesBitmap(
        FDir, list, {400, 200, clWhite, EncodeDate(2026, 12, 14), EncodeDate(2026, 12, 15), -1, true});
    // SVG writes red first, so "#ff0000" belongs to clRed, whose number is 0x0000FF.
    for (const auto& curve :
         {std::pair{std::string("#ff0000"), clRed}, std::pair{std::string("#00ff00"), clLime}}) {
        const std::string& colour = curve.first;
        const TColor expected = curve.second;
        const auto curves = svg.FindAll(
            [&](const test::TXmlElement& e) { return e.Name == "path" && e.Attr("stroke") == colour; });
        ASSERT_EQ(1u, curves.size()) << colour;
        int x = -1, y = -1;
        // The path begins with a move to the centre of a pixel, hence the .5 after both numbers. A
        // start such as "M40.5 99.5" gives pixel 40, 99.
        ASSERT_EQ(2, std::sscanf(curves[0]->Attr("d").c_str(), "M%d.5 %d.5", &x, &y)) << curves[0]->Attr("d");
        // The bitmap must show the curve's colour at the very pixel where the vector path starts.
        EXPECT_EQ(expected, bitmap->Canvas().Pixel(x, y)) << colour << " curve starts at " << x << "," << y;
    }
    const auto texts = svg.FindAll("text");
    EXPECT_EQ(11u + 11u + 2u, texts.size()); // value axis, time axis, legend
    std::vector<std::string> shown;
    for (const auto* text : texts)
        shown.push_back(text->Text);
    // The parser has turned the entities back into characters; the check on the raw body below
    // looks for the escaped form. The 90 is the number of samples written for this monitor.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "A<&\"B (90)"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "08:00:00"), shown.end());
    EXPECT_NE(response.Body.find("A&lt;&amp;&quot;B (90)"), std::string::npos);
}

// ---------------------------------------------------------------- JSON form

TEST_F(VyrRequest, JsonListsKnownMonitorsAndCountsAllCurves) {
    FParams = {{"Format", "JSON"}, {"Monitor", "12-999-13"}};
    const THttpResponse response = Answer();
    EXPECT_EQ(200, response.Status);
    EXPECT_EQ("OK", response.Reason);
    EXPECT_EQ("application/json; charset=utf-8", response.ContentType);
    // Count includes the unknown 999, but Data lists the two monitors the catalogue has, in the
    // order asked. Realwert is factor times value, 0.1 * 215 = 21.5, and the unit appears without
    // the leading blank it has in the picture.
    EXPECT_EQ("{\"Name\":\"ValueArray\",\"Count\":3,\"Data\":["
              "{\"Index\":12,\"Name\":\"Kesseltemperatur\",\"Einheit\":\"\xC2\xB0\",\"Faktor\":0.1,"
              "\"Wert\":215,\"Realwert\":21.5,\"Aboniert\":true},"
              "{\"Index\":13,\"Name\":\"Brennerleistung\",\"Einheit\":\"%\",\"Faktor\":1,"
              "\"Wert\":50,\"Realwert\":50,\"Aboniert\":false}]}",
              response.Body);
    EXPECT_FALSE(FCall.has_value()) << "the JSON form draws nothing";
}

TEST_F(VyrRequest, JsonUnitsAndUnknownMonitors) {
    TMonitorGraphList list;
    ASSERT_TRUE(BuildGraphList("14-20", list, FCatalogue));
    // The slash in the unit is written as an escaped slash, and 10 * 123.4 appears as 1234 without
    // a fraction. The text is compared byte for byte, so the order of the fields matters too.
    EXPECT_EQ("{\"Name\":\"ValueArray\",\"Count\":2,\"Data\":["
              "{\"Index\":14,\"Name\":\"Gebl\xC3\xA4se\",\"Einheit\":\"U\\/Min\",\"Faktor\":10,"
              "\"Wert\":123.4,\"Realwert\":1234,\"Aboniert\":true},"
              "{\"Index\":20,\"Name\":\"Heizkreispumpe\",\"Einheit\":\"\",\"Faktor\":1,"
              "\"Wert\":1,\"Realwert\":1,\"Aboniert\":false}]}",
              MonitorValuesJSON(list, FCatalogue));

    FParams = {{"Format", "json"}, {"Monitor", "999"}};
    // An unknown monitor alone is no error: it is counted, and the list stays empty.
    EXPECT_EQ("{\"Name\":\"ValueArray\",\"Count\":1,\"Data\":[]}", Answer().Body);
}

TEST_F(VyrRequest, JsonWithoutACurveAnswersLikeTheImage) {
    for (const char* monitor : {"", "x", "x-y"}) {
        FParams = {{"Format", "Json"}, {"Monitor", monitor}};
        const THttpResponse response = Answer();
        EXPECT_EQ(404, response.Status) << monitor;
        EXPECT_EQ("Param \"Monitor\" wrong or missing", response.Reason);
        EXPECT_EQ("Wrong Param Monitor", response.Body);
    }
}

TEST_F(VyrRequest, OnlyTheWordJsonSelectsTheDocument) {
    // The word counts in any case, but blanks or extra letters are not forgiven. Anything else
    // falls through to the image, for which the fixture's other parameters are complete.
    for (const char* format : {"png", "jsonp", " json", ""}) {
        FParams["Format"] = format;
        const THttpResponse response = Answer();
        EXPECT_EQ("image/png", response.ContentType) << format;
    }
}

} // namespace
} // namespace vyr
