// Date and time texts: the "Start"/"End" words and dates of graph requests in
// the locale's short format or ISO form, the short format derived from the C
// library's pattern, and formatting. A moment written in the short format
// reads back as written; a text names a range whose start is not after its end.
#include "FuzzCheck.h"

#include "datasvc/web/uGraphAnswer.h"
#include "platform/core/DateTime.h"
#include "platform/core/Regional.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

// Year 1-01-01 to 9999-12-31, the dates that can be encoded.
constexpr double cFirstDay = -693593.0;
constexpr double cLastDay = 2958465.0;

const char* const cFormats[] = {"dd.mm.yyyy", "mm/dd/yyyy", "yyyy-mm-dd", "d/m/yyyy", "yyyy.m.d"};

bool IsMoment(TDateTime Value) {
    return std::isfinite(Value) && Value >= cFirstDay - 1 && Value < cLastDay + 1;
}

// The moment `Value` cut to whole seconds, as a text without milliseconds names it.
TDateTime WholeSeconds(TDateTime Value) {
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(Value, year, month, day, hour, min, sec, msec);
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    FuzzedDataProvider data(Bytes, Size);
    TRegionalSettings regional;
    const bool fixedFormat = data.ConsumeBool();
    regional.ShortDateFormat = fixedFormat ? cFormats[data.ConsumeIntegralInRange<std::size_t>(0, 4)]
                                           : ShortDateFormatFromPosix(data.ConsumeRandomLengthString(16));
    regional.DateSeparator = data.ConsumeBool() ? '/' : data.ConsumeIntegral<char>();
    for (const char c : regional.ShortDateFormat) {
        if (fixedFormat && (c == '.' || c == '/' || c == '-')) {
            regional.DateSeparator = c;
            break;
        }
    }
    regional.TimeSeparator = TimeSeparatorFromPosix(data.ConsumeRandomLengthString(8));
    const TScopedRegionalOverride scopedRegional(regional);
    // The clock's moments are whole milliseconds, between 2000 and 2100.
    const TDateTime now = ComposeDateTime(data.ConsumeIntegralInRange(36526, 73050),
                                          data.ConsumeIntegralInRange(0, 86399999) / MSecsPerDay);
    const TDateTime moment = data.ConsumeFloatingPointInRange(cFirstDay, cLastDay + 0.99);
    const std::string pattern = data.ConsumeRandomLengthString(24);
    const std::string text = data.ConsumeRemainingBytesAsString();

    TDateTime value = 0;
    if (TryStrToDateTimeLocal(text, value))
        Check(IsMoment(value), "a date text read as no moment");

    TDateTime start = 0, ende = 0;
    const bool startRead = ParseStartTime(text, start, now);
    Check(startRead == ParseEndTime(text, ende, now), "a time text read for one end only");
    if (startRead)
        Check(IsMoment(start) && IsMoment(ende) && start <= ende, "a time text names no range");

    (void)FormatDateTime(pattern, moment);

    // Every digit field of a fixed format stands apart, so its text reads back.
    if (fixedFormat && regional.TimeSeparator != regional.DateSeparator) {
        const std::string written = FormatDateTime(regional.ShortDateFormat + " hh:nn:ss", moment);
        TDateTime read = 0;
        Check(TryStrToDateTimeLocal(written, read), "a written moment does not read back");
        Check(read == WholeSeconds(moment), "a written moment reads back otherwise");
    }
    return 0;
}
