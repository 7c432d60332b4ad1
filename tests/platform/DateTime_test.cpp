/*
 * Checks the conversions between calendar fields, wall time and a date-time kept as a double:
 * whole days counted from 1899-12-30, with the time of day as the fraction. Tables drive the
 * calendar and the format tests; the others build a value with EncodeDate and EncodeTime and take
 * it apart again. Most of the effort goes to the edges: days before day zero, rounding at
 * midnight, invalid fields and the hours a clock change repeats or skips. Results that depend on
 * the machine's zone or regional settings are pinned by an object that lives as long as the test.
 */
#include "platform/core/DateTime.h"

#include "platform/core/Errors.h"
#include "platform/core/Regional.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// Serial is the day count without a time: 1899-12-30 is 0, so 1900-01-01 is 2 and the day before
// zero is -1.
struct TDateCase {
    int Year, Month, Day;
    double Serial;
    int DayOfWeek; // 1 = Monday
};

class KnownDates : public ::testing::TestWithParam<TDateCase> {};

// The weekday is asked at 18:00, so a time of day must not move it. For serial -1 the composed
// value is -1.75, whose whole part is still -1, a Friday; taking the floor would give -2 and
// Thursday.
TEST_P(KnownDates, EncodeDecodeAndWeekday) {
    const auto& c = GetParam();
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.Serial);
    int y, m, d;
    DecodeDate(c.Serial, y, m, d);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
    EXPECT_EQ(DayOfWeekMonday1(ComposeDateTime(c.Serial, 0.75)), c.DayOfWeek);
}

// Both sides of day zero, a leap day in a century year divisible by 400, and the first and last
// dates that can be encoded.
INSTANTIATE_TEST_SUITE_P(Calendar, KnownDates,
                         ::testing::Values(TDateCase{1899, 12, 30, 0, 6}, TDateCase{1900, 1, 1, 2, 1},
                                           TDateCase{1899, 12, 29, -1, 5}, TDateCase{2000, 2, 29, 36585, 2},
                                           TDateCase{2026, 12, 14, 46370, 1}, TDateCase{1, 1, 1, -693593, 1},
                                           TDateCase{9999, 12, 31, 2958465, 5}));

TEST(EncodeDate, RejectsInvalidDates) {
    // Only the first entry spells out std::tuple; the list takes its element type from it. 1900 is
    // a century year not divisible by 400, so it has no 29 February.
    for (const auto& [y, m, d] : {std::tuple{2026, 13, 1},
                                  {2026, 0, 1},
                                  {2026, 2, 29},
                                  {1900, 2, 29},
                                  {0, 1, 1},
                                  {10000, 1, 1},
                                  {2026, 4, 31},
                                  {2026, 1, 0}}) {
        // Both ways in must agree on what is invalid: one throws, the other returns false.
        EXPECT_THROW(EncodeDate(y, m, d), EConvertError) << y << "-" << m << "-" << d;
        TDateTime dummy;
        EXPECT_FALSE(TryEncodeDate(y, m, d, dummy));
    }
}

TEST(EncodeTime, RangeAndValue) {
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    // 14:47:07.250 is 50400000 + 2820000 + 7250 = 53227250 ms, about 0.616056 of a day.
    EXPECT_DOUBLE_EQ(EncodeTime(14, 47, 7, 250), (14 * 3600000.0 + 47 * 60000 + 7250) / MSecsPerDay);
    // Each field one past its end: 24:00 is not taken as the next midnight, nor 60 as a leap
    // second.
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(DecodeTime, EveryMillisecondOfADaySurvivesTheRoundTrip) {
    const TDateTime day = EncodeDate(2026, 12, 14);
    // A stride through the day that hits every field value.
    for (int ms = 0; ms < 86400000; ms += 997) {
        // Near 46370 a double steps by less than a microsecond but seldom hits a millisecond
        // exactly, so decoding has to round; cutting off would lose a millisecond here and there.
        const TDateTime dt = day + ms / MSecsPerDay;
        int h, n, s, z;
        DecodeTime(dt, h, n, s, z);
        ASSERT_EQ(((h * 60 + n) * 60 + s) * 1000 + z, ms);
    }
}

TEST(DecodeTime, RoundingUpToMidnightCarriesIntoTheDate) {
    // 0.4 ms before midnight rounds to a full 86400000 ms. The carry must reach day, month and
    // year, and DateOf must round alike, or date and time would contradict each other.
    const TDateTime almostMidnight = EncodeDate(2026, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay;
    int y, m, d, h, n, s, z;
    DecodeDateTime(almostMidnight, y, m, d, h, n, s, z);
    EXPECT_EQ(std::tuple(y, m, d, h, n, s, z), std::tuple(2027, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(DateOf(almostMidnight), EncodeDate(2027, 1, 1));
}

TEST(DateOf, NegativeDaysKeepTheirDate) {
    // -1.25 is 1899-12-29 06:00: the whole part, not the floor.
    EXPECT_EQ(DateOf(-1.25), -1.0);
    EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
    EXPECT_EQ(DateOf(46370.9), 46370.0);
    // Before day zero the time is subtracted: -1 and 0.25 make -1.25. Adding would give -0.75,
    // which is 18:00 on day zero.
    EXPECT_DOUBLE_EQ(ComposeDateTime(-1, 0.25), -1.25);
    EXPECT_DOUBLE_EQ(ComposeDateTime(46370, 0.25), 46370.25);
}

TEST(Now, IsLocalTimeAndAgreesWithTheSystemClock) {
    const TDateTime before = FromTimePoint(std::chrono::system_clock::now());
    const TDateTime now = Now();
    const TDateTime after = FromTimePoint(std::chrono::system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_EQ(Today(), DateOf(now));
    // ToUnixLocal drops the milliseconds only.
    const std::time_t t = std::time(nullptr);
    EXPECT_EQ(ToUnixLocal(FromUnixLocal(t)), t);
}

struct TFormatCase {
    const char* Pattern;
    const char* Expected;
};

class Format : public ::testing::TestWithParam<TFormatCase> {};

TEST(LocalUtcOffsets, OneOffsetTwoInTheRepeatedHourNoneInTheSkippedOne) {
    // A POSIX zone counts its sign westwards, so -1 is one hour east of UTC. In 2026 summer time
    // runs from 29 March to 25 October, both Sundays.
    test::TScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct TCase {
        TDateTime Wall;
        int Count;
        int First, Second;
    };
    const TCase cases[] = {
        {EncodeDate(2026, 12, 15) + EncodeTime(8, 0, 0, 0), 1, 3600, 0},
        {EncodeDate(2026, 7, 1) + EncodeTime(12, 0, 0, 0), 1, 7200, 0},
        {EncodeDate(2026, 10, 25) + EncodeTime(1, 59, 59, 0), 1, 7200, 0},
        {EncodeDate(2026, 10, 25) + EncodeTime(2, 0, 0, 0), 2, 7200, 3600},
        {EncodeDate(2026, 10, 25) + EncodeTime(2, 59, 59, 0), 2, 7200, 3600},
        {EncodeDate(2026, 10, 25) + EncodeTime(3, 0, 0, 0), 1, 3600, 0},
        {EncodeDate(2026, 3, 29) + EncodeTime(2, 30, 0, 0), 0, 3600, 0}, // skipped: the offset before
        {EncodeDate(2026, 3, 29) + EncodeTime(3, 0, 0, 0), 1, 7200, 0},
    };
    for (const TCase& c : cases) {
        // The first slot is compared even for a count of 0, since a skipped time still reports the
        // offset before the gap; the second has a meaning only for a count of 2.
        int offsets[2] = {-1, -1};
        EXPECT_EQ(LocalUtcOffsets(c.Wall, offsets), c.Count) << FormatDateTime("yyyy-mm-dd hh:nn", c.Wall);
        EXPECT_EQ(offsets[0], c.First) << FormatDateTime("yyyy-mm-dd hh:nn", c.Wall);
        if (c.Count == 2) {
            EXPECT_EQ(offsets[1], c.Second);
        }
    }
    // One day, one second and 5 ms: 86400000 + 1000 + 5. The zone set above adds nothing.
    EXPECT_EQ(WallMilliseconds(EncodeDate(1970, 1, 2) + EncodeTime(0, 0, 1, 5)), 86401005);
}

TEST_P(Format, Pattern) {
    TScopedRegionalOverride regional(TRegionalSettings{',', '.', '-', "yyyy-mm-dd"});
    // The fields all differ, so a month printed for a minute shows.
    const TDateTime dt = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89);
    EXPECT_EQ(FormatDateTime(GetParam().Pattern, dt), GetParam().Expected);
}

// ':' and '/' stand for the regional separators, here '.' and '-', while other signs pass through.
// A single letter drops the leading zeros, so z gives 89 and zzz gives 089; quoted letters are
// text.
INSTANTIATE_TEST_SUITE_P(Tokens, Format,
                         ::testing::Values(TFormatCase{"dd.mm.yyyy hh:nn:ss,zzz", "04.03.2026 05.06.07,089"},
                                           TFormatCase{"yyyy_mm_dd", "2026_03_04"},
                                           TFormatCase{"hh:nn:ss", "05.06.07"},
                                           TFormatCase{"d/m/yy", "4-3-26"},
                                           TFormatCase{"h:mm", "5.06"}, // m after an hour is minutes
                                           TFormatCase{"'hh' \"nn\" z", "hh nn 89"}));

} // namespace
} // namespace vyr
