#pragma once
// TDateTime: days since 1899-12-30 plus the fraction of the day, local time.
// For days before 1899-12-30 the whole part is negative and the fraction still
// counts forward from midnight (-1.25 is 1899-12-29 06:00).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vyr {

using TDateTime = double;

inline constexpr int HoursPerDay = 24;
inline constexpr int MSecsPerSec = 1000;
inline constexpr double MSecsPerDay = 86400000.0;
inline constexpr double SecsPerDay = 86400.0;

bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day within the month; otherwise EConvertError.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Hour 0..23, minute and second 0..59, millisecond 0..999; otherwise EConvertError.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// A date (whole days) and a time of day (fraction) as one value, also for
// days before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The time of day is rounded to whole milliseconds first; a fraction that
// rounds up to 24:00 counts as 00:00 of the next day, in DecodeDate as well as
// in DecodeTime, so the two always agree.
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);

// Midnight of the day of `dt` (with the same millisecond rounding as DecodeDate).
TDateTime DateOf(TDateTime dt);
// The time of day of `dt` alone (day 0).
TDateTime TimeOf(TDateTime dt);
// 1 = Monday .. 7 = Sunday.
int DayOfWeekMonday1(TDateTime dt);

// Local wall-clock time now, millisecond resolution.
TDateTime Now();
// Local midnight of today.
TDateTime Today();

// Conversions to and from the system clock through the local time zone.
TDateTime FromTimePoint(std::chrono::system_clock::time_point tp);
TDateTime FromUnixLocal(std::time_t t);
// The fields of `dt` as the C library's broken-down local time (tm_wday set,
// tm_isdst -1: the library decides).
std::tm ToLocalTm(TDateTime dt);
// The local time `dt` as seconds since the epoch (mktime, DST decided by the C library).
std::time_t ToUnixLocal(TDateTime dt);

// The wall-clock reading `dt` as milliseconds since 1970-01-01 00:00, as if
// it were UTC (the moment it names is that minus its UTC offset).
int64_t WallMilliseconds(TDateTime dt);

// The UTC offsets (seconds east of Greenwich) the local time zone gives the
// wall-clock time `dt` (to the second): one as a rule; two in the hour that
// repeats when summer time ends, the earlier moment's (summer) offset first;
// none in the hour that is skipped when it begins, with Offsets[0] then the
// offset in force before that hour. Returns how many there are.
int LocalUtcOffsets(TDateTime dt, int (&Offsets)[2]);

// Formats `dt` by a pattern of tokens: d dd (day), m mm (month; minute when
// right after an hour token), yy yyyy (year), h hh (hour 0..23), n nn (minute),
// s ss (second), z zzz (millisecond), ':' the regional time separator, '/' the
// regional date separator, text in '...' or "..." literally; any other
// character stands for itself.
std::string FormatDateTime(std::string_view pattern, TDateTime dt);

} // namespace vyr
