/*
 * Checks the conversions between numbers or dates and text, and the regional settings they depend
 * on. The number functions take their separator as an argument, or need none, and are tested with
 * plain values. The date parsing takes its format from the current regional settings, so those
 * tests install a scoped override first. Where a conversion can fail, lists of bad texts show that
 * the whole text has to match.
 */
#include "platform/core/Regional.h"

#include "platform/core/DateTime.h"
#include "platform/core/NumberText.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>

namespace vyr {
namespace {

// Text holds the expected form with a point; the comma form is derived from it in the test.
struct TFloatCase {
    double Value;
    const char* Point;
};

// Every double reads back as itself, in as few characters as there can be.
TEST(ShortestFloat, ReadsBackExactly) {
    // The sum 0.1 + 0.2 is not the double nearest to 0.3, so it takes 17 digits to read back as
    // itself, while 21.5 needs three.
    const std::pair<double, const char*> cases[] = {
        {21.5, "21.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100, "100"},
        {-3.25, "-3.25"},
        {1e20, "1e+20"},
        {1e-7, "1e-07"},
        {0, "0"},
        {123456789012345680.0, "123456789012345680"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FloatToStrShortest(value), text);
        // NaN is unequal even to itself, so comparing it after reading back would fail whatever
        // the text.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::stod(FloatToStrShortest(value)), value) << text;
        }
    }
}

class GeneralFloat : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(GeneralFloat, ShortestTextWithFifteenDigits) {
    EXPECT_EQ(FloatToStrGeneral(GetParam().Value, '.'), GetParam().Point);
    std::string comma = GetParam().Point;
    for (char& c : comma)
        c = c == '.' ? ',' : c;
    EXPECT_EQ(FloatToStrGeneral(GetParam().Value, ','), comma);
}

// With fifteen significant digits 0.1 + 0.2 becomes "0.3", and 2/3 is rounded up in its last
// digit. Plain notation reaches to fifteen digits before the point, so 1e14 is written out and
// 1e15 becomes "1E15". On the small side 0.00001 stays plain and 0.000001 becomes "1E-6". Negative
// zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Values, GeneralFloat,
    ::testing::Values(TFloatCase{0, "0"}, TFloatCase{-0.0, "0"}, TFloatCase{1, "1"}, TFloatCase{20, "20"},
                      TFloatCase{215, "215"}, TFloatCase{0.1, "0.1"}, TFloatCase{21.5, "21.5"},
                      TFloatCase{-21.5, "-21.5"}, TFloatCase{6548.6, "6548.6"}, TFloatCase{0.1 + 0.2, "0.3"},
                      TFloatCase{1.0 / 3, "0.333333333333333"}, TFloatCase{2.0 / 3, "0.666666666666667"},
                      TFloatCase{0.00001, "0.00001"}, TFloatCase{0.0000123, "0.0000123"},
                      TFloatCase{0.000001, "1E-6"}, TFloatCase{-0.0000015, "-1.5E-6"},
                      TFloatCase{999999999999999, "999999999999999"}, TFloatCase{1e15, "1E15"},
                      TFloatCase{1.5e20, "1.5E20"}, TFloatCase{123456789012345678.0, "1.23456789012346E17"},
                      TFloatCase{100, "100"}, TFloatCase{1e14, "100000000000000"}));

TEST(GeneralFloat, TextReadsBackToTheSameFifteenDigits) {
    // Rounded to fifteen digits, the largest double 1.7976931348623157E308 would become
    // 1.79769313486232E308, which lies beyond the range of a double. Its text must be readable all
    // the same, for both signs.
    const double largest = std::numeric_limits<double>::max();
    for (const double v : {21.5, 0.1, 1.0 / 3, 1e-7, 6553.5, -1234.5678, 1.5e20, largest, -largest,
                           std::nextafter(largest, 0.0), 1.797693134862315e308}) {
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStrGeneral(v, ','), back, ',')) << v;
        // Rounding to fifteen digits moves a value by at most 5e-15 of its size, so 1e-14 leaves
        // room for that and no more than a little besides.
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << v;
    }
}

TEST(GeneralFloat, NonFinite) {
    EXPECT_EQ(FloatToStrGeneral(std::numeric_limits<double>::quiet_NaN(), '.'), "NAN");
    EXPECT_EQ(FloatToStrGeneral(-std::numeric_limits<double>::infinity(), '.'), "-INF");
}

class TwoDecimals : public ::testing::TestWithParam<std::pair<double, const char*>> {};

TEST_P(TwoDecimals, RoundsToHundredths) {
    EXPECT_EQ(FormatFloat2(GetParam().first, '.'), GetParam().second);
}

// Halves are rounded as the decimal number reads, not as it is stored: the double for 1.005 lies
// slightly below it, yet "1.01" is expected. A carry may lengthen the number, as 99.999 gives
// "100.00", and a negative value that rounds to zero shows no minus sign.
INSTANTIATE_TEST_SUITE_P(Values, TwoDecimals,
                         ::testing::Values(std::pair{21.5, "21.50"}, std::pair{0.456, "0.46"},
                                           std::pair{1234.5, "1234.50"}, std::pair{0.0, "0.00"},
                                           std::pair{-3.14159, "-3.14"}, std::pair{0.005, "0.01"},
                                           std::pair{1.005, "1.01"}, std::pair{9.995, "10.00"},
                                           std::pair{99.999, "100.00"}, std::pair{-0.001, "0.00"},
                                           std::pair{0.0001, "0.00"},
                                           std::pair{1e15, "1000000000000000.00"}));

TEST(TwoDecimals, UsesTheSeparatorGiven) {
    EXPECT_EQ(FormatFloat2(21.5, ','), "21,50");
}

TEST(StrToFloat, AcceptsOnlyTheGivenSeparatorAndWholeText) {
    double v = 0;
    EXPECT_TRUE(TryStrToFloat("21,5", v, ','));
    EXPECT_EQ(v, 21.5);
    EXPECT_TRUE(TryStrToFloat("-1.5E-6", v, '.'));
    EXPECT_EQ(v, -1.5e-6);
    EXPECT_TRUE(TryStrToFloat("+7", v, '.'));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(TryStrToFloat("2e3", v, '.'));
    EXPECT_EQ(v, 2000);
    v = 42;
    // The separator here is a comma, so "21.5" is refused along with blanks, unfinished exponents,
    // hexadecimal, the names of non-finite values and a number too large for a double.
    for (const char* bad :
         {"21.5", "", "-", ",", "1 ", " 1", "1e", "1E+", "abc", "1,2,3", "0x10", "nan", "inf", "1e999"})
        EXPECT_FALSE(TryStrToFloat(bad, v, ',')) << bad;
    EXPECT_EQ(v, 42) << "a failed conversion leaves the value alone";
}

TEST(StrToInt, DecimalWholeTextThirtyTwoBits) {
    int v = 0;
    EXPECT_TRUE(TryStrToInt("9997", v));
    EXPECT_EQ(v, 9997);
    EXPECT_TRUE(TryStrToInt("-2147483648", v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(TryStrToInt("+12", v));
    EXPECT_EQ(v, 12);
    // 2147483648 is one more than the largest 32-bit value, while -2147483648 above is the
    // smallest and still fits.
    for (const char* bad : {"", "+", "-", "2147483648", "1.0", " 1", "1 ", "0x1F", "+-1", "12a"})
        EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
}

TEST(PosixFormats, ShortDateAndTimeSeparator) {
    EXPECT_EQ(ShortDateFormatFromPosix("%d.%m.%Y"), "dd.mm.yyyy");
    EXPECT_EQ(ShortDateFormatFromPosix("%m/%d/%y"), "mm/dd/yy");
    EXPECT_EQ(ShortDateFormatFromPosix("%D"), "mm/dd/yy");
    EXPECT_EQ(ShortDateFormatFromPosix("%F"), "yyyy-mm-dd");
    // %e, the day without a leading zero, gives a single "d", whereas the flag in %-m makes no
    // difference and the month stays "mm".
    EXPECT_EQ(ShortDateFormatFromPosix("%e.%-m.%Y"), "d.mm.yyyy");
    EXPECT_EQ(ShortDateFormatFromPosix("%A"), "yyyy-mm-dd"); // no usable fields
    EXPECT_EQ(TimeSeparatorFromPosix("%H:%M:%S"), ':');
    EXPECT_EQ(TimeSeparatorFromPosix("%H.%M.%S"), '.');
    EXPECT_EQ(TimeSeparatorFromPosix("%T"), ':');
}

TEST(Regional, CLocaleGivesPointAndUsDate) {
    // The locale is set first because the reload takes the separators and the date format from it.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    ReloadRegionalFromLocale();
    EXPECT_EQ(DecimalSeparator(), '.');
    EXPECT_EQ(TimeSeparator(), ':');
    EXPECT_EQ(ShortDateFormat(), "mm/dd/yy");
    EXPECT_EQ(DateSeparator(), '/');
}

TEST(Regional, OverrideWinsAndEndsWithItsScope) {
    ReloadRegionalFromLocale();
    const char before = DecimalSeparator();
    {
        // The values are, in order, the separators for decimals, time and date, then the short
        // date format.
        TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
        EXPECT_EQ(DecimalSeparator(), ',');
        EXPECT_EQ(ShortDateFormat(), "dd.mm.yyyy");
    }
    EXPECT_EQ(DecimalSeparator(), before);
}

TEST(StrToDateTime, GermanShortDateWithOptionalTime) {
    TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
    TDateTime v = 0;
    ASSERT_TRUE(TryStrToDateTimeLocal("14.12.2026", v));
    EXPECT_EQ(v, EncodeDate(2026, 12, 14));
    ASSERT_TRUE(TryStrToDateTimeLocal("4.3.2026 5:06", v));
    // The sum of a date and a fraction of a day may differ in its last bits depending on how it
    // was computed, so it is compared with a small tolerance; whole days are compared exactly.
    EXPECT_DOUBLE_EQ(v, EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 0, 0));
    ASSERT_TRUE(TryStrToDateTimeLocal("14.12.2026 14:47:07", v));
    EXPECT_DOUBLE_EQ(v, EncodeDate(2026, 12, 14) + EncodeTime(14, 47, 7, 0));
    ASSERT_TRUE(TryStrToDateTimeLocal("14.12.26", v));
    EXPECT_EQ(v, EncodeDate(2026, 12, 14));
    // Among these are a day that February does not have, the wrong separator, an hour beyond 23,
    // an hour without minutes, and a time not set apart by a blank.
    for (const char* bad : {"", "14.12", "31.02.2026", "14/12/2026", "14.12.2026 25:00", "14.12.2026 10",
                            "14.12.2026x", "14.12.202610:00", "now", "14.12.2026 10:00 junk"})
        EXPECT_FALSE(TryStrToDateTimeLocal(bad, v)) << bad;
}

TEST(StrToDateTime, UsOrderFollowsTheShortDateFormat) {
    TScopedRegionalOverride regional(TRegionalSettings{'.', ':', '/', "mm/dd/yyyy"});
    TDateTime v = 0;
    ASSERT_TRUE(TryStrToDateTimeLocal("12/14/2026 23:59:59", v));
    EXPECT_DOUBLE_EQ(v, EncodeDate(2026, 12, 14) + EncodeTime(23, 59, 59, 0));
    // Under this format the 14 stands for the month, so the text is refused rather than read with
    // day and month swapped.
    EXPECT_FALSE(TryStrToDateTimeLocal("14/12/2026", v));
}

} // namespace
} // namespace vyr
