/*
 * Keeps one process-wide record of regional settings behind a mutex and parses dates and times
 * typed in that regional form. A forced override wins over values read from the locale, which are
 * converted from strftime-style patterns on first use and then cached. The parser walks the short
 * date pattern for the order of the fields, then takes an optional time. Each reading helper
 * advances a shared position, so the caller can tell at the end whether the whole text was used.
 */
#include "platform/core/Regional.h"

#include "platform/core/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <langinfo.h>
#include <mutex>
#include <optional>

namespace vyr {

namespace {

// Lock guards both optionals. An empty FromLocale means the locale has not been read yet; an empty
// Override means the locale values apply.
struct TRegionalState {
    std::mutex Lock;
    std::optional<TRegionalSettings> Override;
    std::optional<TRegionalSettings> FromLocale;
};

// A function-local static is built on first use, so settings can be asked for during the start-up
// of other static objects too.
TRegionalState& State() {
    static TRegionalState state;
    return state;
}

// Takes the first character that is not a letter, so "dd.mm.yyyy" gives '.'. The fallback '/' is
// reached only for a pattern that is empty or all letters.
char DateSeparatorOf(std::string_view shortDateFormat) {
    for (const char c : shortDateFormat) {
        // The cast matters: isalpha is undefined for negative values, which a plain char above 127
        // may have.
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return c;
    }
    return '/';
}

// Runs under the state lock when called from CurrentRegional, so nothing in here may ask for the
// current settings: the mutex is not recursive.
TRegionalSettings ReadFromLocale() {
    TRegionalSettings s;
    const std::lconv* conv = std::localeconv();
    // A multi-byte separator cannot be held in one char; '.' is then the safe choice.
    if (conv && conv->decimal_point && conv->decimal_point[0] && !conv->decimal_point[1])
        s.DecimalSeparator = conv->decimal_point[0];
    s.ShortDateFormat = ShortDateFormatFromPosix(nl_langinfo(D_FMT));
    s.DateSeparator = DateSeparatorOf(s.ShortDateFormat);
    s.TimeSeparator = TimeSeparatorFromPosix(nl_langinfo(T_FMT));
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads 1..maxDigits decimal digits.
bool ReadNumber(std::string_view text, std::size_t& pos, int maxDigits, int& value, int& count) {
    value = 0;
    count = 0;
    while (pos < text.size() && IsDigit(text[pos]) && count < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    return count > 0;
}

// Places the year in the hundred years that start 50 years before the current one. If the current
// year is 2025, the pivot is 1975: 80 becomes 1980, while 30 first becomes 1930 and then, being
// below the pivot, 2030.
int ExpandTwoDigitYear(int year) {
    int currentYear, m, d;
    DecodeDate(Now(), currentYear, m, d);
    const int pivot = currentYear - 50;
    year += pivot / 100 * 100;
    if (year < pivot)
        year += 100;
    return year;
}

bool ParseDatePart(std::string_view text, std::size_t& pos, TDateTime& date) {
    // One copy for the whole parse, so the pattern and the separator belong to the same settings
    // even if another thread changes them meanwhile.
    const TRegionalSettings regional = CurrentRegional();
    int year = 0, month = 0, day = 0;
    bool haveYear = false, haveMonth = false, haveDay = false;
    bool first = true;
    for (const char c : regional.ShortDateFormat) {
        const char field = ToLowerAscii(c);
        // Literals in the pattern are skipped here; the separator is demanded once before each
        // field except the first.
        if (field != 'd' && field != 'm' && field != 'y')
            continue;
        if ((field == 'd' && haveDay) || (field == 'm' && haveMonth) || (field == 'y' && haveYear))
            continue; // the rest of a run such as "dd"
        if (!first) {
            if (pos >= text.size() || text[pos] != regional.DateSeparator)
                return false;
            ++pos;
        }
        first = false;
        int value, count;
        if (!ReadNumber(text, pos, field == 'y' ? 4 : 2, value, count))
            return false;
        if (field == 'd') {
            day = value, haveDay = true;
        } else if (field == 'm') {
            month = value, haveMonth = true;
        } else {
            // The number of digits typed decides, not the value: "24" is expanded, "0024" stays
            // the year 24.
            year = count <= 2 ? ExpandTwoDigitYear(value) : value;
            haveYear = true;
        }
    }
    // A pattern lacking one of the three fields can never give a date.
    return haveYear && haveMonth && haveDay && TryEncodeDate(year, month, day, date);
}

bool ParseTimePart(std::string_view text, std::size_t& pos, TDateTime& time) {
    const char sep = TimeSeparator();
    int hour, min, sec = 0, msec = 0, count;
    if (!ReadNumber(text, pos, 2, hour, count))
        return false;
    if (pos >= text.size() || text[pos] != sep)
        return false;
    ++pos;
    if (!ReadNumber(text, pos, 2, min, count))
        return false;
    // Seconds are optional, but a separator after the minutes commits to them: "14:30" passes,
    // "14:30:" fails.
    if (pos < text.size() && text[pos] == sep) {
        ++pos;
        if (!ReadNumber(text, pos, 2, sec, count))
            return false;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
            ++pos;
            if (!ReadNumber(text, pos, 3, msec, count))
                return false;
            // Scales a short fraction to milliseconds: ".5" reads 5 with count 1 and is multiplied
            // twice, giving 500.
            while (count++ < 3)
                msec *= 10;
        }
    }
    return TryEncodeTime(hour, min, sec, msec, time);
}

} // namespace

// Returns a copy, because a reference would outlive the lock and could change under the reader.
TRegionalSettings CurrentRegional() {
    TRegionalState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    if (state.Override)
        return *state.Override;
    if (!state.FromLocale)
        state.FromLocale = ReadFromLocale();
    return *state.FromLocale;
}

char DecimalSeparator() {
    return CurrentRegional().DecimalSeparator;
}

char TimeSeparator() {
    return CurrentRegional().TimeSeparator;
}

char DateSeparator() {
    return CurrentRegional().DateSeparator;
}

std::string ShortDateFormat() {
    return CurrentRegional().ShortDateFormat;
}

// The locale is read before the lock is taken, which keeps the locked part to a move. An override
// stays in force; the fresh values show once it is cleared.
void ReloadRegionalFromLocale() {
    TRegionalSettings fresh = ReadFromLocale();
    TRegionalState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    state.FromLocale = std::move(fresh);
}

std::string ShortDateFormatFromPosix(std::string_view dFmt) {
    std::string out;
    for (std::size_t i = 0; i < dFmt.size(); ++i) {
        if (dFmt[i] != '%') {
            out += dFmt[i];
            continue;
        }
        // Steps past the '%'. A pattern that ends here, or after its modifiers, is caught by the
        // bounds check below.
        ++i;
        // glibc flags and modifiers do not change which field is meant.
        while (i < dFmt.size() && std::string_view("-_0^#EO").find(dFmt[i]) != std::string_view::npos)
            ++i;
        if (i >= dFmt.size())
            break;
        switch (dFmt[i]) {
        case 'd':
            out += "dd";
            break;
        case 'e':
            out += "d";
            break;
        case 'm':
            out += "mm";
            break;
        case 'Y':
            out += "yyyy";
            break;
        case 'y':
            out += "yy";
            break;
        case 'D':
            out += "mm/dd/yy";
            break;
        case 'F':
            out += "yyyy-mm-dd";
            break;
        case '%':
            out += '%';
            break;
        default:
            break; // names of days and months are not part of a short date
        }
    }
    // A pattern without day, month and year could not be parsed back, so the ISO order replaces
    // it, as for "%x", which yields an empty text.
    const auto has = [&](char c) { return out.find(c) != std::string::npos; };
    if (!has('d') || !has('m') || !has('y'))
        return "yyyy-mm-dd";
    return out;
}

// "%H.%M.%S" gives '.'. Composite forms such as "%T" or "%r" name no hour field and end at ':'.
char TimeSeparatorFromPosix(std::string_view tFmt) {
    for (std::size_t i = 0; i + 2 < tFmt.size(); ++i) {
        if (tFmt[i] == '%' && std::string_view("HIkl").find(tFmt[i + 1]) != std::string_view::npos &&
            tFmt[i + 2] != '%')
            return tFmt[i + 2];
    }
    return ':';
}

void SetRegionalForTesting(const TRegionalSettings& settings) {
    TRegionalState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Override = settings;
}

void ClearRegionalForTesting() {
    TRegionalState& state = State();
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Override.reset();
}

TScopedRegionalOverride::TScopedRegionalOverride(const TRegionalSettings& settings) {
    SetRegionalForTesting(settings);
}

TScopedRegionalOverride::~TScopedRegionalOverride() {
    ClearRegionalForTesting();
}

// Writes value only on success. Blanks may follow the date or the time but not precede the date,
// since the first field must start with a digit.
bool TryStrToDateTimeLocal(std::string_view text, TDateTime& value) {
    std::size_t pos = 0;
    TDateTime date;
    if (!ParseDatePart(text, pos, date))
        return false;
    const std::size_t afterDate = pos;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (pos == text.size()) {
        value = date;
        return true;
    }
    if (pos == afterDate)
        return false; // a time must be set apart from the date by a blank
    TDateTime time;
    if (!ParseTimePart(text, pos, time))
        return false;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (pos != text.size())
        return false;
    value = ComposeDateTime(date, time);
    return true;
}

} // namespace vyr
