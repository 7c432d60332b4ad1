/*
 * Turns UTC seconds into local calendar fields by adding a cached UTC offset and then doing
 * integer arithmetic. TLocalClock keeps two caches, the offset by quarter hour and the day of the
 * year by local day, and refreshes each only when its key changes. LocalMidnightBefore uses
 * neither and goes through the platform's date type.
 */
#include "tools/controller/LocalClock.h"

#include "platform/core/DateTime.h"

#include <ctime>

namespace vyr::controller {

namespace {

constexpr std::int64_t cSecondsPerQuarter = 900;
constexpr std::int64_t cSecondsPerDay = 86400;

// Rounds down where C++ division truncates toward zero: -1 / 900 gives quarter -1, not 0, and the
// second of the day stays non-negative before 1970.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::int64_t UtcOffsetAt(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    return local.tm_gmtoff;
}

} // namespace

TLocalMoment TLocalClock::At(std::chrono::sys_seconds Moment) {
    const std::int64_t unix = Moment.time_since_epoch().count();
    const std::int64_t quarter = FloorDiv(unix, cSecondsPerQuarter);
    if (quarter != FQuarter) {
        FQuarter = quarter;
        FOffset = UtcOffsetAt(quarter * cSecondsPerQuarter);
    }
    const std::int64_t local = unix + FOffset;
    const std::int64_t days = FloorDiv(local, cSecondsPerDay);
    // Local second 90000 is day 1, second 3600: hour 1.0, minute 0.
    const std::int64_t secondOfDay = local - days * cSecondsPerDay;

    if (days != FDay) {
        using namespace std::chrono;
        const sys_days day{std::chrono::days(days)};
        const sys_days newYear{year_month_day{day}.year() / January / 1};
        FDay = days;
        FDayOfYear = static_cast<int>((day - newYear).count());
    }
    TLocalMoment moment;
    moment.DayOfYear = FDayOfYear;
    moment.HourOfDay = static_cast<double>(secondOfDay) / 3600.0;
    moment.MinuteOfHour = static_cast<int>(secondOfDay / 60 % 60);
    return moment;
}

std::chrono::sys_seconds LocalMidnightBefore(std::chrono::system_clock::time_point Moment, int Days) {
    const TDateTime midnight = DateOf(FromTimePoint(Moment)) - Days;
    return std::chrono::sys_seconds(std::chrono::seconds(ToUnixLocal(midnight)));
}

} // namespace vyr::controller
