#pragma once
// The ".vyr" documents of the data web server: a graph image of the day files
// (BMP, JPEG, PNG or SVG), with Format=json the current values of chosen
// monitors, with Format=summary the figures of a range. The request
// parameters and their parsing rules live here.
#include "datasvc/uGraphCache.h"
#include "datasvc/uGraphSummary.h"
#include "datasvc/uMonitorGraph.h"
#include "platform/gfx/Color.h"
#include "platform/core/DateTime.h"
#include "platform/net/HttpServer.h"
#include "shared/uMonitorData.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vyr {

// How long one render may take before it is given up (and answered 503).
inline constexpr std::chrono::seconds GraphRenderDeadline{10};

enum class TPicType { ptNone = 0, ptBmp = 1, ptJpeg = 2, ptPng = 3, ptSvg = 4 };

// What a ".vyr" request needs from the worker that serves it.
struct TGraphRequestContext {
    // The worker's catalogue (only read here).
    const TMonitorList& MonitorList;
    // Value of a request parameter: case-insensitive name, last occurrence
    // wins, empty when missing.
    std::function<std::string(const std::string& Name)> GetParamValue;
    // The renderer: draws the graph on a painter of width × height (a
    // bitmap's canvas, an SVG picture) and returns true; false while there is
    // none (no log thread yet). Raises ERenderCut at its limit.
    std::function<bool(TPainter& Painter, int width, int height, TColor BackColor,
                       TMonitorGraphList& MonitorGraphList, TDateTime Start, TDateTime Ende, int YIndex,
                       bool Legend, const TRenderLimit& Limit)>
        PaintGraph;
    // The moment the time words count from ("now", "week", "+N", ...).
    TDateTime Now;
    // Requested when the service stops: a render then ends early.
    std::stop_token Stop = {};
    // The figures of the range (SummarizeRange below the service's folder);
    // none: Format=summary is answered 503. Raises ERenderCut at its limit.
    std::function<std::vector<TRangeSummary>(const TMonitorGraphList& MonitorGraphList, TDateTime Start,
                                             TDateTime Ende, const TRenderLimit& Limit)>
        GetSummary = {};

    // Caching of images (uGraphCache.h); without StampDayFiles none.
    // Every parameter of the request as "name=value".
    std::vector<std::string> Params = {};
    // Value of a request header (any case), empty when missing.
    std::function<std::string(const std::string& Name)> GetHeader = {};
    // The stamp of the day files the graph reads; raises ERenderCut at the limit.
    std::function<TDayFilesStamp(const TMonitorGraphList& MonitorGraphList, TDateTime Start, TDateTime Ende,
                                 const TRenderLimit& Limit)>
        StampDayFiles = {};
    // The start of the earliest day whose files can still change; 0 when none
    // is known to be done.
    TDateTime FinalBefore = 0;
};

// Answers one ".vyr" request: status, reason, content type and body. An image
// the client holds already answers 304 without drawing (uGraphCache.h).
// Parameter errors answer 404 with their text; no renderer answers 503, and
// so does a render that reaches GraphRenderDeadline or the stop (told in one
// line). Other renderer and encoder errors raise (the dispatch answers 500).
void AnswerVyrRequest(const TGraphRequestContext& Context, THttpResponse& Response);
// Format=json (in any case) asks for the values, not a picture.
bool IsJsonFormat(const std::string& Value);

// 404 with "Wrong Param <Name>", the answer to a parameter that is wrong or missing.
void AnswerWrongParam(THttpResponse& Response, const std::string& Name);
// Whether a request may ask for that many curves (or columns): every monitor
// of the catalogue (at least 16 with a small catalogue), never more than 256.
bool WithinCurveLimit(const TMonitorGraphList& List, const TMonitorList& Catalogue);

// The parameter readers, exposed for tests.
bool BuildGraphList(const std::string& Text, TMonitorGraphList& List, const TMonitorList& Catalogue);
bool ApplyGraphColors(const std::string& Text, TMonitorGraphList& List);
bool ApplyGraphMax(const std::string& Text, TMonitorGraphList& List);
// "Axis" (empty or "samples", "time") and "Min" (empty or "auto", a number
// that may be negative) into the list's form. Returns the name of the wrong
// parameter, or the empty text.
std::string ApplyGraphForm(const std::string& AxisText, const std::string& MinText, TMonitorGraphList& List);
bool TryParseColor(const std::string& Text, TColor& Color);
TPicType ParsePicType(const std::string& Text);
bool ParseStartTime(const std::string& Text, TDateTime& Start, TDateTime Now);
bool ParseEndTime(const std::string& Text, TDateTime& Ende, TDateTime Now);
// The monitor-values document {"Name":"ValueArray","Count":n,"Data":[...]}.
std::string MonitorValuesJSON(const TMonitorGraphList& List, const TMonitorList& Catalogue);
// The range document {"Name":"Summary","Start":..,"End":..,"Data":[{"Index","Name",
// "Einheit","Count","Min","Max","Mean"}...]}; Min, Max and Mean are null without samples.
std::string RangeSummaryJSON(const std::vector<TRangeSummary>& Summaries, TDateTime Start, TDateTime Ende,
                             const TMonitorList& Catalogue);

} // namespace vyr
