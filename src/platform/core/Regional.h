#pragma once
// Regional number and date settings of the process, taken from its locale
// (the program calls setlocale(LC_ALL, "") once at start-up), and the text
// conversions that depend on them. JSON never goes through these settings.
#include "platform/core/DateTime.h"
#include "platform/core/NumberText.h"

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
class TScopedRegionalOverride {
  public:
    explicit TScopedRegionalOverride(const TRegionalSettings& settings);
    ~TScopedRegionalOverride();
    TScopedRegionalOverride(const TScopedRegionalOverride&) = delete;
    TScopedRegionalOverride& operator=(const TScopedRegionalOverride&) = delete;
};

// A date in ShortDateFormat (day and month with one or two digits, year with
// four or two digits), optionally followed by blanks and a time
// hh<sep>nn[<sep>ss[.zzz]] with the regional time separator.
bool TryStrToDateTimeLocal(std::string_view text, TDateTime& value);

} // namespace vyr
