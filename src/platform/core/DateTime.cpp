/*
 * Converts between TDateTime, a floating-point count of days since 1899-12-30 with the time as
 * fraction, and calendar fields, Unix time and formatted text. Taking a value apart goes through
 * SplitDateTime, so the functions agree on rounding to milliseconds and on the carry at midnight.
 * Putting one together goes through ComposeDateTime, which follows the same rule for dates before
 * the start day. Values carry no time zone; the conversions from and to Unix time use the local
 * zone of the process.
 */
#include "platform/core/DateTime.h"

#include "platform/core/Errors.h"
#include "platform/core/Regional.h"
#include "platform/core/Text.h"

#include <cctype>
#include <cmath>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <chrono>

namespace vyr {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixDateDelta = 25569;

namespace chr = std::chrono;

// A stored date counts days from 1899-12-30; the calendar of <chrono> counts
// them from 1970-01-01.
chr::sys_days SysDaysOf(int64_t days) {
    return chr::sys_days(chr::days(days - kUnixDateDelta));
}

// Checks nothing, so the result may be a date such as February 30; TryEncodeDate asks ok()
// afterwards.
chr::year_month_day CalendarDate(int year, int month, int day) {
    return chr::year(year) / chr::month(static_cast<unsigned>(month)) / chr::day(static_cast<unsigned>(day));
}

// The whole day and the millisecond of the day, the time rounded to whole
// milliseconds and a rounding to 24:00 carried into the next day.
void SplitDateTime(TDateTime dt, int64_t& days, int64_t& msOfDay) {
    // Before the start day the fraction still counts forward from midnight: -1.25 is day -1 at
    // 06:00, not a quarter of a day before it. That is why the part after the point is taken as an
    // absolute value.
    const double whole = std::trunc(dt);
    const double frac = std::fabs(dt - whole);
    days = static_cast<int64_t>(whole);
    msOfDay = std::llround(frac * MSecsPerDay);
    // A fraction just below 1 can round to 86400000 ms, which would decode as hour 24. It becomes
    // 00:00 of the following day, for negative days as well.
    if (msOfDay >= kMSecsPerDay) {
        msOfDay -= kMSecsPerDay;
        days += 1;
    }
}

// A leap second arrives as tm_sec 60, which EncodeTime would reject with an exception, so it is
// held at 59.
TDateTime FromLocalTm(const std::tm& tm, int msec) {
    return ComposeDateTime(EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                           EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, msec));
}

// The width is a minimum: 7 with width 2 gives "07", while 12 with width 1 still gives "12".
void AppendNumber(std::string& out, int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

// Counts equal letters without regard to case, so "Yyyy" is one run of four. pos must lie inside
// the text.
std::size_t RunLength(std::string_view s, std::size_t pos) {
    const char c = ToLowerAscii(s[pos]);
    std::size_t n = 0;
    while (pos + n < s.size() && ToLowerAscii(s[pos + n]) == c)
        ++n;
    return n;
}

} // namespace

bool IsLeapYear(int year) {
    return chr::year(year).is_leap();
}

// An invalid month gives 0 and no exception.
int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12)
        return 0;
    const chr::year_month_day_last last(chr::year(year),
                                        chr::month_day_last(chr::month(static_cast<unsigned>(month))));
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    // The ranges are checked before the conversion to calendar types, whose constructors would not
    // report a value that does not fit. Month lengths and leap years are left to ok(). On failure
    // result stays unchanged.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    const chr::year_month_day date = CalendarDate(year, month, day);
    if (!date.ok())
        return false;
    // 2000-01-01 lies 10957 days after 1970-01-01 and is stored as 10957 + 25569 = 36526.
    result = static_cast<double>(chr::sys_days(date).time_since_epoch().count() + kUnixDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                            std::to_string(day));
    return result;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
    // The result is below 1, as 23:59:59.999 is the latest time accepted; 12:00 gives 43200000 /
    // 86400000 = 0.5.
    result = static_cast<double>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime result;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        throw EConvertError("Invalid time: " + std::to_string(hour) + ":" + std::to_string(min) + ":" +
                            std::to_string(sec) + "." + std::to_string(msec));
    return result;
}

// Takes the day from one value and the time from the other and ignores the remaining parts. The
// time moves away from zero to match SplitDateTime: day -1 with 06:00 gives -1.25, where a plain
// sum would give -0.75.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    const double day = std::trunc(date);
    const double frac = std::fabs(time - std::trunc(time));
    return day < 0 ? day - frac : day + frac;
}

// The date can be a day later than the whole part of dt, when the time rounds up to midnight.
// DecodeTime splits the value the same way and then reports 00:00, so the two fit together.
void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    const chr::year_month_day date(SysDaysOf(days));
    year = static_cast<int>(date.year());
    month = static_cast<int>(static_cast<unsigned>(date.month()));
    day = static_cast<int>(static_cast<unsigned>(date.day()));
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    msec = static_cast<int>(ms % 1000);
    sec = static_cast<int>(ms / 1000 % 60);
    min = static_cast<int>(ms / 60000 % 60);
    // Needs no modulo, since SplitDateTime keeps ms below one day.
    hour = static_cast<int>(ms / 3600000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

TDateTime DateOf(TDateTime dt) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime dt) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    // The time comes back rounded to whole milliseconds, so it may differ slightly from the
    // fraction passed in.
    return static_cast<double>(ms) / MSecsPerDay;
}

int DayOfWeekMonday1(TDateTime dt) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    // The ISO numbering runs from Monday 1 to Sunday 7; 1970-01-01, a Thursday, gives 4.
    return static_cast<int>(chr::weekday(SysDaysOf(days)).iso_encoding());
}

TDateTime FromTimePoint(std::chrono::system_clock::time_point tp) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
    // Integer division rounds toward zero, so times before 1970 are shifted first to round down.
    // For ms = -1 this gives second -1 and msec 999; without the shift msec would be negative and
    // EncodeTime would throw.
    const auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int msec = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return FromLocalTm(tm, msec);
}

TDateTime FromUnixLocal(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return FromLocalTm(tm, 0);
}

std::tm ToLocalTm(TDateTime dt) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = n;
    tm.tm_sec = s;
    // std::tm counts weekdays from Sunday 0, so the modulo turns Sunday's 7 into 0 and leaves the
    // others as they are.
    tm.tm_wday = DayOfWeekMonday1(dt) % 7;
    // Tells mktime to find out by itself whether summer time applies.
    tm.tm_isdst = -1;
    return tm;
}

std::time_t ToUnixLocal(TDateTime dt) {
    std::tm tm = ToLocalTm(dt);
    // Milliseconds are lost here. For an hour that the clocks repeat or skip, the choice is left
    // to mktime; LocalUtcOffsets shows such cases.
    return std::mktime(&tm);
}

namespace {

// Seconds east of UTC, with summer time included.
long GmtOffsetAt(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

} // namespace

// Counts the wall clock as if it were UTC: 1970-01-02 00:00:00.500 gives 86400500 in any zone. The
// difference between two results is therefore one of clock readings, not of elapsed time across a
// clock change.
int64_t WallMilliseconds(TDateTime dt) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    return (days - kUnixDateDelta) * kMSecsPerDay + ms;
}

// Returns how many UTC offsets fit the local time dt: normally 1, 2 in an hour repeated when
// clocks go back, 0 in one skipped when they go forward. For a change between +2 h and +1 h, the
// repeated 02:30 gives 7200 and 3600. Entries beyond the count are not set, except the first one
// when the count is 0.
int LocalUtcOffsets(TDateTime dt, int (&Offsets)[2]) {
    const int64_t wallMs = WallMilliseconds(dt);
    const std::time_t wall = static_cast<std::time_t>(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    // No zone changes its offset twice within a day: the offsets half a day
    // before and after are every candidate there is.
    const long before = GmtOffsetAt(wall - 43200);
    const long after = GmtOffsetAt(wall + 43200);
    int count = 0;
    for (const long offset : {before, after}) {
        // A candidate counts if the zone really has that offset at the moment it leads to. The
        // second test keeps an ordinary day, where both candidates are equal, from being counted
        // twice.
        if (GmtOffsetAt(wall - offset) == offset && (count == 0 || Offsets[0] != offset))
            Offsets[count++] = static_cast<int>(offset);
    }
    // The larger offset comes first; it belongs to the earlier of the two moments.
    if (count == 2 && Offsets[1] > Offsets[0])
        std::swap(Offsets[0], Offsets[1]);
    // A skipped time still gets a usable offset, the one in force before the change, while the
    // returned 0 tells the caller that this time does not exist.
    if (count == 0)
        Offsets[0] = static_cast<int>(before);
    return count;
}

TDateTime Now() {
    return FromTimePoint(std::chrono::system_clock::now());
}

TDateTime Today() {
    return DateOf(Now());
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(dt, year, month, day, hour, min, sec, msec);
    // Fetched once, so that one result does not mix the separators of two settings.
    const TRegionalSettings regional = CurrentRegional();
    std::string out;
    bool afterHour = false; // "m" right after an hour token means minutes
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char c = pattern[pos];
        const char lower = ToLowerAscii(c);
        if (c == '\'' || c == '"') {
            const std::size_t close = pattern.find(c, pos + 1);
            // A quote that is never closed takes the rest of the pattern as literal text.
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(pos + 1, end - pos - 1));
            pos = end == pattern.size() ? end : end + 1;
            continue;
        }
        const std::size_t run = RunLength(pattern, pos);
        // Most tokens take at most two letters; what remains of a longer run is read as a new
        // token in the next round.
        std::size_t used = std::min<std::size_t>(run, 2);
        switch (lower) {
        case 'd':
            AppendNumber(out, day, static_cast<int>(used));
            afterHour = false;
            break;
        case 'm':
            // Separators and literal text leave afterHour set, so in "yyyy-mm-dd hh:mm" the first
            // mm is the month and the second, after hh and the colon, the minutes.
            AppendNumber(out, afterHour ? min : month, static_cast<int>(used));
            afterHour = false;
            break;
        case 'y':
            // Three or four letters give the full year and one or two its last two digits: 2005 is
            // "2005" with yyyy and "05" with yy.
            used = run >= 3 ? std::min<std::size_t>(run, 4) : run;
            if (used <= 2)
                AppendNumber(out, year % 100, 2);
            else
                AppendNumber(out, year, 4);
            afterHour = false;
            break;
        case 'h':
            AppendNumber(out, hour, static_cast<int>(used));
            afterHour = true;
            break;
        case 'n':
            AppendNumber(out, min, static_cast<int>(used));
            afterHour = false;
            break;
        case 's':
            AppendNumber(out, sec, static_cast<int>(used));
            afterHour = false;
            break;
        case 'z':
            // 7 ms is "007" with zzz and "7" with z.
            used = run >= 3 ? 3 : 1;
            AppendNumber(out, msec, static_cast<int>(used));
            afterHour = false;
            break;
        case ':':
            used = 1;
            // The colon is a placeholder for the regional separator, as is the slash below; a
            // pattern that needs the plain character has to quote it.
            out += regional.TimeSeparator;
            break;
        case '/':
            used = 1;
            out += regional.DateSeparator;
            break;
        default:
            used = 1;
            out += c;
            break;
        }
        pos += used;
    }
    return out;
}

} // namespace vyr
