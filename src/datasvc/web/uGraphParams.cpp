// Readers of the graph parameters.
#include "datasvc/web/uGraphParams.h"

#include "platform/core/Regional.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vyr {

namespace {

// Curves of one request: every monitor of the catalogue (at least this many
// when the catalogue is small), never more than cMaxCurvesEver. More can only
// repeat a monitor, and each curve costs a pass over the range's day files.
constexpr int cMinCurveLimit = 16;
constexpr int cMaxCurvesEver = 256;
// Pieces between every "-", empty ones included ("-5" gives "" and "5").
std::vector<std::string> SplitAtDash(const std::string& Text) {
    // There is always one piece more than there are dashes: "3--7" gives "3", "" and "7", and an
    // empty text gives one empty piece. Callers that pair pieces with curves rely on the empty
    // ones keeping their position.
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dash = Text.find('-', from);
        if (dash == std::string::npos) {
            pieces.push_back(Text.substr(from));
            return pieces;
        }
        pieces.push_back(Text.substr(from, dash - from));
        from = dash + 1;
    }
}

struct TColorName {
    std::string_view Name;
    TColor Value;
};

// The size has to match the number of entries. A larger one would leave entries with an empty
// name, and an empty colour text would then match one of them instead of being refused.
constexpr std::array<TColorName, 52> ColorNames = {{
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clMoneyGreen", clMoneyGreen},
    {"clSkyBlue", clSkyBlue},
    {"clCream", clCream},
    {"clMedGray", clMedGray},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption},
    {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clMenuText", clMenuText},
    {"clWindowText", clWindowText},
    {"clCaptionText", clCaptionText},
    {"clActiveBorder", clActiveBorder},
    {"clInactiveBorder", clInactiveBorder},
    {"clAppWorkSpace", clAppWorkSpace},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clInactiveCaptionText", clInactiveCaptionText},
    {"clBtnHighlight", clBtnHighlight},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
    {"clHotLight", clHotLight},
    {"clGradientActiveCaption", clGradientActiveCaption},
    {"clGradientInactiveCaption", clGradientInactiveCaption},
    {"clMenuHighlight", clMenuHighlight},
    {"clMenuBar", clMenuBar},
}};

bool TryColorByName(std::string_view Text, TColor& Color) {
    // Color is written only on a match, so TryParseColor can go on to the next notation with it
    // unchanged.
    for (const TColorName& entry : ColorNames) {
        if (EqualsNoCase(entry.Name, Text)) {
            Color = entry.Value;
            return true;
        }
    }
    return false;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = ToLowerAscii(c);
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    // -1 marks a character that is no hex digit; 0 cannot, being a digit itself.
    return -1;
}

// "$" and at least one hex digit, the value within 32 bits (leading zeros allowed).
bool TryColorFromHex(std::string_view Text, TColor& Color) {
    if (Text.size() < 2 || Text[0] != '$')
        return false;
    // Wider than the result so that overflow can be seen: before each step the value fits 32 bits,
    // so times 16 plus a digit stays within 36. "$FF" gives 15 * 16 + 15 = 255, and "$100000000"
    // is refused at its ninth digit.
    uint64_t value = 0;
    for (const char c : Text.substr(1)) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > UINT32_MAX)
            return false;
    }
    Color = static_cast<TColor>(value);
    return true;
}

// A signed 32-bit decimal; negative values keep their bit pattern (-1 is $FFFFFFFF).
bool TryColorFromDecimal(std::string_view Text, TColor& Color) {
    int value = 0;
    if (!TryStrToInt(Text, value))
        return false;
    Color = static_cast<TColor>(value);
    return true;
}

// An index the catalogue lacks still gives a curve, named "Unbekannt". The caller owns the new
// graph and moves it into the list.
std::unique_ptr<TMonitorGraph> NewGraphOfMonitor(int MIndex, const TMonitorList& Catalogue) {
    auto graph = std::make_unique<TMonitorGraph>();
    graph->SetMIndex(MIndex);
    const TMonitor* monitor = Catalogue.MonitorByIndex(MIndex);
    graph->SetName(monitor ? monitor->Name() : std::string("Unbekannt"));
    return graph;
}

// A number, or "auto" for the automatic scale (AutoMax).
bool TryReadMax(const std::string& Text, long double& Max) {
    if (EqualsNoCase(Text, "auto")) {
        Max = AutoMax;
        return true;
    }
    // Read with the regional decimal separator, as Legend and Min are, so the same spelling of a
    // fraction works in all of them.
    double value = 0;
    if (!TryStrToFloat(Text, value, DecimalSeparator()))
        return false;
    Max = value;
    return true;
}

// ---- time texts ----

// A step of the "+N"/"-N" texts: 6 seconds.
constexpr TDateTime TimeStep = 1.0 / 14400.0;

// Every time text is read as a pair, of which ParseStartTime takes the first half and ParseEndTime
// the second. That is how one word can mean different moments for Start and End.
struct TTimeRange {
    TDateTime Start;
    TDateTime Ende;
};

TDateTime LastSecondOf(TDateTime Day) {
    // Expects Day at midnight. One second short of the next midnight keeps the end of a range
    // within its own day.
    return Day + EncodeTime(23, 59, 59, 0);
}

TDateTime MondayOnOrBefore(TDateTime Day) {
    // Days are numbered from 1 for Monday: a Wednesday, 3, goes back 2 days, a Monday stays and a
    // Sunday goes back 6.
    return Day - (DayOfWeekMonday1(Day) - 1);
}

TDateTime SundayOnOrAfter(TDateTime Day) {
    // The counterpart of MondayOnOrBefore: a Wednesday goes forward 7 - 3 = 4 days, and a Sunday
    // stays.
    return Day + (7 - DayOfWeekMonday1(Day));
}

TDateTime FirstOfMonth(TDateTime Day) {
    int year, month, day;
    DecodeDate(Day, year, month, day);
    return EncodeDate(year, month, 1);
}

TTimeRange SignedStepRange(std::string_view Text, TDateTime Now) {
    int steps = 0;
    // A sign followed by no number counts as no step at all, so a text that begins with a sign is
    // never refused.
    if (!TryStrToInt(Text.substr(1), steps))
        return {Now, Now};
    // Negated as a double, because negating the smallest int would overflow. "-10" is 10 steps of
    // 6 seconds, one minute before Now.
    const double signedSteps = Text[0] == '-' ? -static_cast<double>(steps) : static_cast<double>(steps);
    const TDateTime moment = Now + signedSteps * TimeStep;
    return {moment, moment};
}

bool TryTimeWordRange(const std::string& Word, TDateTime Now, TTimeRange& Range) {
    // Midnight of the current day. Whole days are added to or taken from it, so the ranges begin
    // at midnight.
    const TDateTime today = DateOf(Now);
    if (Word == "now") {
        // As Start this is the beginning of today and as End the present moment, so giving "now"
        // for both shows the day so far.
        Range = {today, Now};
    } else if (Word == "yesterday") {
        Range = {today - 1, LastSecondOf(today - 1)};
    } else if (Word == "week") {
        Range = {MondayOnOrBefore(today), today};
    } else if (Word == "lastweek") {
        // Seven days back always lands in the previous week: on Wednesday the 16th that is the
        // 9th, which gives Monday the 7th to Sunday the 13th at 23:59:59.
        Range = {MondayOnOrBefore(today - 7), LastSecondOf(SundayOnOrAfter(today - 7))};
    } else if (Word == "month") {
        Range = {FirstOfMonth(today), Now};
    } else if (Word == "lastmonth") {
        // The day before the first of this month is the last day of the previous one, whatever its
        // length, so no month lengths are needed here and January leads back into December.
        const TDateTime firstOfThisMonth = FirstOfMonth(today);
        Range = {FirstOfMonth(firstOfThisMonth - 1), LastSecondOf(firstOfThisMonth - 1)};
    } else {
        return false;
    }
    return true;
}

// Reads exactly `minDigits`..`maxDigits` decimal digits at pos.
bool ReadDigits(std::string_view Text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits,
                int& value) {
    std::size_t count = 0;
    value = 0;
    // Stops at maxDigits even when more digits follow; the caller's next check then meets a digit
    // where it wants a separator. A year of five digits is refused that way. pos moves on even on
    // failure, so callers give up at once.
    while (pos < Text.size() && count < maxDigits && Text[pos] >= '0' && Text[pos] <= '9') {
        value = value * 10 + (Text[pos] - '0');
        ++pos;
        ++count;
    }
    return count >= minDigits;
}

bool ReadChar(std::string_view Text, std::size_t& pos, char c) {
    if (pos >= Text.size() || Text[pos] != c)
        return false;
    ++pos;
    return true;
}

// "yyyy-mm-dd", optionally followed by blanks and "hh:mm" or "hh:mm:ss".
bool TryStrToIsoDateTime(std::string_view Text, TDateTime& Value) {
    std::size_t pos = 0;
    int year, month, day;
    if (!ReadDigits(Text, pos, 4, 4, year) || !ReadChar(Text, pos, '-') ||
        !ReadDigits(Text, pos, 1, 2, month) || !ReadChar(Text, pos, '-') || !ReadDigits(Text, pos, 1, 2, day))
        return false;
    TDateTime date;
    // Checks the calendar as well: digits in the right places are not enough when the month has no
    // such day.
    if (!TryEncodeDate(year, month, day, date))
        return false;
    if (pos == Text.size()) {
        Value = date;
        return true;
    }
    if (Text[pos] != ' ')
        return false;
    // Any number of blanks may stand before the time, but one has to follow: a date with only
    // trailing blanks fails at the hour.
    while (pos < Text.size() && Text[pos] == ' ')
        ++pos;
    // Seconds may be left out and are then 0. The hour may have one digit, minutes and seconds
    // need two: "8:05" is read, "8:5" is not.
    int hour, minute, second = 0;
    if (!ReadDigits(Text, pos, 1, 2, hour) || !ReadChar(Text, pos, ':') ||
        !ReadDigits(Text, pos, 2, 2, minute))
        return false;
    if (pos < Text.size() && (!ReadChar(Text, pos, ':') || !ReadDigits(Text, pos, 2, 2, second)))
        return false;
    TDateTime time;
    // Anything left after the time makes the whole text wrong. Value is set only after both halves
    // have been accepted.
    if (pos != Text.size() || !TryEncodeTime(hour, minute, second, 0, time))
        return false;
    Value = ComposeDateTime(date, time);
    return true;
}

// Both ends of the range a time text names; a date names one moment for both.
bool TryTimeTextRange(const std::string& Text, TDateTime Now, TTimeRange& Range) {
    // A missing parameter means all of today, midnight for Start and 23:59:59 for End. This test
    // also has to come first because the next one looks at the first character.
    if (Text.empty()) {
        const TDateTime today = DateOf(Now);
        Range = {today, LastSecondOf(today)};
        return true;
    }
    if (Text[0] == '+' || Text[0] == '-') {
        Range = SignedStepRange(Text, Now);
        return true;
    }
    if (TryTimeWordRange(ToLowerAscii(Text), Now, Range))
        return true;
    TDateTime moment;
    // The local notation is tried first, so a text that both readers accept takes its local
    // meaning.
    if (TryStrToDateTimeLocal(Text, moment) || TryStrToIsoDateTime(Text, moment)) {
        Range = {moment, moment};
        return true;
    }
    return false;
}

} // namespace

bool BuildGraphList(const std::string& Text, TMonitorGraphList& List, const TMonitorList& Catalogue) {
    // Cleared first, so nothing of an earlier list remains, even when the text is refused.
    List.Clear();
    if (Text.find('-') == std::string::npos) {
        int index = 0;
        if (!TryStrToInt(Text, index))
            return false;
        List.Add(NewGraphOfMonitor(index, Catalogue));
        return true;
    }
    // Pieces that are no number are dropped and the rest move up: "3-x-7" gives two curves, and a
    // second colour or maximum then belongs to monitor 7. A repeated index gives a repeated curve,
    // which counts towards WithinCurveLimit.
    for (const std::string& piece : SplitAtDash(Text)) {
        int index = 0;
        if (TryStrToInt(piece, index))
            List.Add(NewGraphOfMonitor(index, Catalogue));
    }
    return List.Count() > 0;
}

bool ApplyGraphColors(const std::string& Text, TMonitorGraphList& List) {
    // A text without a dash is one colour for all curves, and unlike a piece of a list it has to
    // be readable.
    if (Text.find('-') == std::string::npos) {
        TColor color;
        if (!TryParseColor(Text, color))
            return false;
        for (const auto& graph : List)
            graph->SetColor(color);
        return true;
    }
    // Holds the last readable colour, which later fills the gaps. With three curves,
    // "clRed-x-clBlue" colours the first and third; the second takes clBlue if it is still clNone.
    TColor last = clNone;
    const std::vector<std::string> pieces = SplitAtDash(Text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        TColor color;
        if (!TryParseColor(pieces[i], color))
            continue;
        last = color;
        // Pieces beyond the last curve colour nothing, but they still count for last.
        if (i < static_cast<std::size_t>(List.Count()))
            List.Items(static_cast<int>(i))->SetColor(color);
    }
    if (last == clNone)
        return false;
    for (const auto& graph : List) {
        if (graph->Color() == clNone)
            graph->SetColor(last);
    }
    return true;
}

bool ApplyGraphMax(const std::string& Text, TMonitorGraphList& List) {
    if (Text.find('-') == std::string::npos) {
        long double max;
        if (!TryReadMax(Text, max))
            return false;
        for (const auto& graph : List)
            graph->SetMax(max);
        return true;
    }
    // Curves whose piece is no scale take the last number given; "auto"
    // pieces are a scale of their own.
    long double last = -1;
    // Kept apart from last, so that a list with "auto" and no number is accepted although it
    // offers no number for the gaps.
    bool anyAuto = false;
    std::vector<bool> given(static_cast<std::size_t>(List.Count()), false);
    const std::vector<std::string> pieces = SplitAtDash(Text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        long double max;
        if (!TryReadMax(pieces[i], max))
            continue;
        // A number that does not exceed AutoMax is treated like "auto" and does not become the
        // filler for other curves.
        if (max <= AutoMax)
            anyAuto = true;
        else
            last = max;
        // given remembers which curves had a readable piece of their own, so the filling below
        // leaves those alone even if they were set to the automatic scale.
        if (i < given.size()) {
            List.Items(static_cast<int>(i))->SetMax(max);
            given[i] = true;
        }
    }
    if (last <= -1 && !anyAuto)
        return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // With three curves, "100-auto-x" gives 100 and AutoMax, and the third takes 100 if its
        // maximum is still -1. With "auto-x" there is no number to pass on, so the second becomes
        // automatic.
        if (!given[i] && List.Items(static_cast<int>(i))->Max() == -1)
            List.Items(static_cast<int>(i))->SetMax(last <= -1 ? AutoMax : last);
    }
    return true;
}

std::string ApplyGraphForm(const std::string& AxisText, const std::string& MinText, TGraphForm& Form) {
    // Works on a copy that is written back at the end, so a wrong Axis or Min leaves the caller's
    // Form as it was.
    TGraphForm form = Form;
    const std::string axis = ToLowerAscii(AxisText);
    if (axis.empty() || axis == "samples")
        form.Axis = TGraphAxis::gaSamples;
    else if (axis == "time")
        form.Axis = TGraphAxis::gaTime;
    else
        return "Axis";
    // Cleared first: an empty Min or "auto" means that no lower end is set, even if Form came in
    // with one.
    form.Min.reset();
    if (!MinText.empty() && !EqualsNoCase(MinText, "auto")) {
        double value = 0;
        // The reader may accept a text for infinity or not-a-number, which cannot serve as the end
        // of an axis, so only finite values pass.
        if (!TryStrToFloat(MinText, value, DecimalSeparator()) || !std::isfinite(value))
            return "Min";
        form.Min = value;
    }
    Form = form;
    return {};
}

bool TryParseColor(const std::string& Text, TColor& Color) {
    return TryColorByName(Text, Color) || TryColorFromHex(Text, Color) || TryColorFromDecimal(Text, Color);
}

TPicType ParsePicType(const std::string& Text) {
    const std::string lower = ToLowerAscii(Text);
    if (lower == "bmp" || lower == "bitmap")
        return TPicType::ptBmp;
    if (lower == "jpg" || lower == "jpeg")
        return TPicType::ptJpeg;
    if (lower == "png")
        return TPicType::ptPng;
    if (lower == "svg")
        return TPicType::ptSvg;
    return TPicType::ptNone;
}

bool ParseStartTime(const std::string& Text, TDateTime& Start, TDateTime Now) {
    // Start is written only when the text could be read. "yesterday" gives midnight here and
    // 23:59:59 in ParseEndTime.
    TTimeRange range;
    if (!TryTimeTextRange(Text, Now, range))
        return false;
    Start = range.Start;
    return true;
}

bool ParseEndTime(const std::string& Text, TDateTime& Ende, TDateTime Now) {
    TTimeRange range;
    if (!TryTimeTextRange(Text, Now, range))
        return false;
    Ende = range.Ende;
    return true;
}

bool WithinCurveLimit(const TMonitorGraphList& List, const TMonitorList& Catalogue) {
    // A catalogue of 5 monitors allows 16 curves, one of 100 allows 100 and one of 1000 allows
    // 256. The outer minimum has to come last, or a large catalogue would lift the limit above
    // 256.
    return List.Count() <= std::min(std::max(Catalogue.Count(), cMinCurveLimit), cMaxCurvesEver);
}

void AnswerWrongParam(THttpResponse& Response, const std::string& Name) {
    // Name ends up in the status line and in an HTML body. The callers here pass fixed parameter
    // names, never a value from the request, and new callers have to keep to that.
    Response.Status = 404;
    Response.Reason = "Param \"" + Name + "\" wrong or missing";
    Response.ContentType = "text/html";
    Response.Body = "Wrong Param " + Name;
}

} // namespace vyr
