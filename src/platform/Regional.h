#pragma once
// Regional number and date settings of the process, taken from its locale
// (the program calls setlocale(LC_ALL, "") once at start-up), and the text
// conversions that depend on them. JSON never goes through these settings.
#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace vyr {

struct TRegionalSettings {
    char DecimalSeparator = '.';
    char TimeSeparator = ':';
    char DateSeparator = '/';
    // Pattern of FormatDateTime tokens with literal separators, e.g. "dd.mm.yyyy".
    std::string ShortDateFormat = "mm/dd/yyyy";
};

// The settings in force: the test override when one is set, else the values
// read from the locale (read once and cached; ReloadRegionalFromLocale reads again).
TRegionalSettings CurrentRegional();
char DecimalSeparator();
char TimeSeparator();
char DateSeparator();
std::string ShortDateFormat();
void ReloadRegionalFromLocale();

// Derives the FormatDateTime pattern from an nl_langinfo(D_FMT) text,
// e.g. "%d.%m.%Y" -> "dd.mm.yyyy", "%m/%d/%y" -> "mm/dd/yy".
std::string ShortDateFormatFromPosix(std::string_view dFmt);
// The separator between hours and minutes in an nl_langinfo(T_FMT) text.
char TimeSeparatorFromPosix(std::string_view tFmt);

// Tests force settings without an installed locale. Process-wide.
void SetRegionalForTesting(const TRegionalSettings& settings);
void ClearRegionalForTesting();
class ScopedRegionalOverride {
  public:
    explicit ScopedRegionalOverride(const TRegionalSettings& settings);
    ~ScopedRegionalOverride();
    ScopedRegionalOverride(const ScopedRegionalOverride&) = delete;
    ScopedRegionalOverride& operator=(const ScopedRegionalOverride&) = delete;
};

// Shortest text with at most 15 significant digits, no trailing zeros, no
// separator for whole numbers; exponent form ("1E-6", "1.5E20") for
// 0 < |v| < 1E-5 and |v| >= 1E15. NaN gives "NAN", infinities "INF"/"-INF".
std::string FloatToStrGeneral(double v, char sep);
// "#0.00": at least one digit, exactly two decimals, rounded half away from zero.
std::string FormatFloat2(double v, char sep);
// Decimal number with optional sign, digits with `sep` as the only accepted
// separator, optional exponent (E/e, optional sign). The whole text, no blanks.
bool TryStrToFloat(std::string_view text, double& value, char sep);
// Decimal integer with optional sign, the whole text, fits 32 bits.
bool TryStrToInt(std::string_view text, int& value);
// A date in ShortDateFormat (day and month with one or two digits, year with
// four or two digits), optionally followed by blanks and a time
// hh<sep>nn[<sep>ss[.zzz]] with the regional time separator.
bool TryStrToDateTimeLocal(std::string_view text, TDateTime& value);

} // namespace vyr
