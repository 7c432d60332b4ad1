/*
 * Answers a request for monitor history as a CSV download. Parameters are checked first, and then
 * status, headers and the title row are set at once, while the rows are left to a producer that
 * pulls them from a history reader piece by piece. Poll rows and hour rows share that producer and
 * differ only in reader, row type and append function. The chosen form is handed to each step that
 * writes text, because separator, decimal mark and time stamp have to agree within one document.
 */
#include "datasvc/web/uCsvAnswer.h"

#include "datasvc/history/uHistoryHours.h"
#include "datasvc/history/uHistoryRows.h"
#include "datasvc/web/uGraphParams.h"
#include "platform/core/NumberText.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vyr {

namespace {

// A piece of the answer is cut after this many bytes (at the end of a row):
// large enough for few writes, small enough that a slow client shows
// progress within the write deadline.
constexpr std::size_t cPieceSize = 64 * 1024;

// The byte order mark by which spreadsheets know UTF-8.
constexpr std::string_view cUtf8Bom = "\xEF\xBB\xBF";

// Any other word, also an empty one, falls back to the plain form, so a misspelt Format is not
// refused the way a misspelt Rows is.
TCsvForm FormOf(const std::string& Format) {
    return ToLowerAscii(Format) == "excel" ? TCsvForm::cfSpreadsheet : TCsvForm::cfPlain;
}

// The spreadsheet form can't use ',' here: its numbers carry a decimal comma and are written
// unquoted, so 21,5 would fall apart into two fields.
char SeparatorOf(TCsvForm Form) {
    return Form == TCsvForm::cfSpreadsheet ? ';' : ',';
}

// "Name [Einheit]"; a monitor the catalogue lacks by its index.
std::string ColumnTitle(int32_t MIndex, const TMonitorList& Catalogue) {
    const TMonitor* monitor = Catalogue.MonitorByIndex(MIndex);
    if (!monitor)
        return "Unbekannt (" + std::to_string(MIndex) + ")";
    // Without a unit the brackets are left out too, so no title ends in " []".
    const std::string einheit = EinheitText(monitor->Einheit());
    return einheit.empty() ? monitor->Name() : monitor->Name() + " [" + einheit + "]";
}

// Per poll a column per monitor; per hour three: its lowest, highest and
// mean value.
std::string HeaderRow(const std::vector<int32_t>& Columns, const TMonitorList& Catalogue, TCsvForm Form,
                      TCsvRows Rows) {
    static constexpr std::string_view HourColumns[] = {" min", " max", " mittel"};
    // The mark counts only as the very first bytes of the document, so this row has to precede all
    // others.
    std::string row = Form == TCsvForm::cfSpreadsheet ? std::string(cUtf8Bom) : std::string();
    row += "Zeit";
    for (const int32_t index : Columns) {
        const std::string title = ColumnTitle(index, Catalogue);
        if (Rows == TCsvRows::crPoll) {
            row += SeparatorOf(Form) + CsvField(title, SeparatorOf(Form));
            continue;
        }
        // The suffix joins the title before quoting and so lands inside the quotes: in the plain
        // form, "A,B" with unit W gives "A,B [W] min" as one quoted field. The order of the
        // suffixes must match the order in which AppendHourRow writes its values.
        for (const std::string_view column : HourColumns)
            row += SeparatorOf(Form) + CsvField(title + std::string(column), SeparatorOf(Form));
    }
    return row + "\r\n";
}

// The spreadsheet form drops UtcOffset.
std::string TimeField(TDateTime Wall, int UtcOffset, TCsvForm Form) {
    return Form == TCsvForm::cfSpreadsheet ? SpreadsheetLocalTime(Wall) : IsoLocalTime(Wall, UtcOffset);
}

void AppendNumber(std::string& Out, double Value, TCsvForm Form) {
    std::string text = FloatToStrShortest(Value);
    if (Form == TCsvForm::cfSpreadsheet)
        std::replace(text.begin(), text.end(), '.', ',');
    Out += text;
}

void AppendRow(std::string& Out, const THistoryRow& Row, TCsvForm Form) {
    Out += TimeField(Row.Wall, Row.UtcOffset, Form);
    // The separator is written even when the value is missing, which keeps later values under
    // their titles: 1.5, nothing, 3 becomes "stamp,1.5,,3".
    for (const std::optional<double>& value : Row.Values) {
        Out += SeparatorOf(Form);
        if (value)
            AppendNumber(Out, *value, Form);
    }
    Out += "\r\n";
}

void AppendHourRow(std::string& Out, const THistoryHourRow& Row, TCsvForm Form) {
    Out += TimeField(Row.Wall, Row.UtcOffset, Form);
    for (const std::optional<THourValues>& values : Row.Values) {
        if (!values) {
            // Three separators make three empty fields, the same width as an hour with values.
            Out.append(3, SeparatorOf(Form));
            continue;
        }
        for (const double value : {values->Min, values->Max, values->Mean()}) {
            Out += SeparatorOf(Form);
            AppendNumber(Out, value, Form);
        }
    }
    Out += "\r\n";
}

// The rows of either kind, cut into pieces of about cPieceSize bytes.
template <class TRows, class TRow, class TAppend>
THttpBodyProducer PiecesOf(std::shared_ptr<TRows> Rows, TCsvForm Form, TAppend Append) {
    // The reader is held by a shared pointer so that the lambda stays copyable; copies continue
    // from the same reading position. The row lives in the closure and is reused from call to
    // call.
    return [Rows = std::move(Rows), Form, Append, row = TRow{}](std::string& Piece) mutable {
        // The size is tested before a row, not after it, so a piece can exceed the limit by part
        // of a row but never ends inside one.
        while (Piece.size() < cPieceSize) {
            // False can come together with rows already appended: a history of ten short rows
            // arrives whole in a single call that returns false.
            if (!Rows->Next(row))
                return false;
            Append(Piece, row, Form);
        }
        return true;
    };
}

// "20261215T0800" for the file name; a moment no date names as "x".
std::string FileNameMoment(TDateTime Moment) {
    // NaN would pass both comparisons, hence the separate finite test. The + 1 keeps all of 31
    // December 9999 in range.
    if (!std::isfinite(Moment) || Moment < EncodeDate(1, 1, 1) || Moment >= EncodeDate(9999, 12, 31) + 1)
        return "x";
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(Moment, year, month, day, hour, minute, second, ms);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d", year, month, day, hour, minute);
    return text;
}

} // namespace

std::optional<TCsvRows> CsvRowsOf(const std::string& Rows) {
    const std::string rows = ToLowerAscii(Rows);
    if (rows.empty() || rows == "poll")
        return TCsvRows::crPoll;
    if (rows == "hour")
        return TCsvRows::crHour;
    return std::nullopt;
}

std::string CsvField(std::string_view Text, char Separator) {
    // The array has no terminating NUL, so its length is passed explicitly.
    const char special[] = {Separator, '"', '\r', '\n'};
    if (Text.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos)
        return std::string(Text);
    std::string field = "\"";
    for (const char c : Text) {
        // A quote inside the text is written twice: 5" pipe becomes "5"" pipe".
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::string IsoLocalTime(TDateTime Wall, int UtcOffset) {
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(Wall, year, month, day, hour, minute, second, ms);
    // The offset is in seconds. The sign is printed separately, since dividing a negative offset
    // would lose it below one hour: -1800 gives 30 minutes and so "-00:30".
    const int offsetMinutes = std::abs(UtcOffset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day, hour,
                  minute, second, UtcOffset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string SpreadsheetLocalTime(TDateTime Wall) {
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(Wall, year, month, day, hour, minute, second, ms);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

void AnswerCsvRequest(const TCsvRequestContext& Context, THttpResponse& Response) {
    TMonitorGraphList list;
    TDateTime start = 0;
    TDateTime ende = 0;
    const char* wrong = nullptr;
    // The list must be built before its size can be tested, and the chain stops at the first wrong
    // parameter, so only that one is named.
    if (!BuildGraphList(Context.GetParamValue("Monitor"), list, Context.MonitorList) ||
        !WithinCurveLimit(list, Context.MonitorList))
        wrong = "Monitor";
    else if (!ParseStartTime(Context.GetParamValue("Start"), start, Context.Now))
        wrong = "Start";
    else if (!ParseEndTime(Context.GetParamValue("End"), ende, Context.Now))
        wrong = "End";
    if (wrong) {
        AnswerWrongParam(Response, wrong);
        return;
    }
    const std::optional<TCsvRows> rowsOf = CsvRowsOf(Context.GetParamValue("Rows"));
    if (!rowsOf) {
        AnswerWrongParam(Response, "Rows");
        return;
    }
    // Titles and reader both get this one vector, which keeps each value under its own monitor.
    std::vector<int32_t> columns;
    for (const auto& graph : list)
        columns.push_back(graph->MIndex());
    const TCsvForm form = FormOf(Context.GetParamValue("Format"));

    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "text/csv; charset=utf-8";
    Response.AddHeader("Content-Disposition", "attachment; filename=\"vyrmon-" + FileNameMoment(start) + "-" +
                                                  FileNameMoment(ende) + ".csv\"");
    Response.Body = HeaderRow(columns, Context.MonitorList, form, *rowsOf);
    if (*rowsOf == TCsvRows::crHour)
        Response.BodyProducer = PiecesOf<THistoryHours, THistoryHourRow>(
            std::make_shared<THistoryHours>(Context.Path, columns, start, ende, Context.Stop), form,
            AppendHourRow);
    else
        Response.BodyProducer = PiecesOf<THistoryRows, THistoryRow>(
            std::make_shared<THistoryRows>(Context.Path, columns, start, ende, Context.Stop), form,
            AppendRow);
}

} // namespace vyr
