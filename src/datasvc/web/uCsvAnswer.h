#pragma once
// The ".csv" documents of the data web server: the history of chosen
// monitors over a time range as comma-separated values, streamed while the
// day files are read.
#include "platform/core/DateTime.h"
#include "platform/net/HttpMessage.h"
#include "shared/uMonitorData.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vyr {

// What a ".csv" request needs from the worker that serves it.
struct TCsvRequestContext {
    // The worker's catalogue (names and units of the columns; only read here).
    const TMonitorList& MonitorList;
    // Value of a request parameter as the ".vyr" documents read them.
    std::function<std::string(const std::string& Name)> GetParamValue;
    // The service's folder with a trailing '/': the day files lie below Log/Monitor/.
    std::string Path;
    // The moment the time words count from ("now", "week", "+N", ...).
    TDateTime Now;
    // Requested when the service stops: the answer is then cut.
    std::stop_token Stop = {};
};

// The two forms of the document:
//   cfPlain        for programs (RFC 4180): ',' between fields, '.' as
//                  decimal point, "2026-12-15T08:00:10+01:00";
//   cfSpreadsheet  what German spreadsheets open as columns (Format=excel):
//                  a UTF-8 byte order mark, ';' between fields, ',' as
//                  decimal point, "2026-12-15 08:00:10" (local time, which a
//                  spreadsheet reads as a date; in the hour that repeats when
//                  summer time ends, stamps repeat).
// Both end their lines in CR LF and quote fields as RFC 4180 does.
enum class TCsvForm { cfPlain, cfSpreadsheet };

// What a row stands for (Rows=): crPoll one poll, each monitor's value
// (the default, also "poll"); crHour one local hour (Rows=hour), each
// monitor's lowest, highest and mean value (see THistoryHours).
enum class TCsvRows { crPoll, crHour };
// The rows a Rows parameter asks for, in any case; nothing for another word.
std::optional<TCsvRows> CsvRowsOf(const std::string& Rows);

// Answers one ".csv" request. Monitor, Start and End are read as a graph
// reads them (the other graph parameters are ignored); a wrong one answers
// 404 with the graph's text. Format=excel chooses the spreadsheet form, any
// other Format the plain one; a wrong Rows answers "Wrong Param Rows".
// Otherwise 200 with a header row ("Zeit", then "Name [Einheit]" per
// monitor) and one row per poll (see THistoryRows): the local time stamp,
// then each monitor's value as the graph plots it, or nothing. With
// Rows=hour the header has "Name [Einheit] min", "… max" and "… mittel" per
// monitor and a row per local hour (see THistoryHours): the hour's start,
// then each monitor's three values, or three empty fields. The rows are
// produced while they are sent; a day file whose header is damaged, or the
// stop, cuts the answer.
void AnswerCsvRequest(const TCsvRequestContext& Context, THttpResponse& Response);

// A field as RFC 4180 wants it: in quotes, quotes doubled, when it holds the
// separator, a quote, CR or LF.
std::string CsvField(std::string_view Text, char Separator = ',');
// "2026-12-15T08:00:10+01:00": the wall time to the second and its offset.
std::string IsoLocalTime(TDateTime Wall, int UtcOffset);
// "2026-12-15 08:00:10": the wall time to the second.
std::string SpreadsheetLocalTime(TDateTime Wall);

} // namespace vyr
