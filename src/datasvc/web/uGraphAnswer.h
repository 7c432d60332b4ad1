#pragma once
// The ".vyr" documents of the data web server: a graph image of the day files
// (BMP, JPEG, PNG or SVG), with Format=json the current values of chosen
// monitors, with Format=summary the figures of a range. The parameters are
// read by uGraphParams.h.
#include "datasvc/graph/uGraphRequest.h"
#include "datasvc/graph/uGraphSummary.h"
#include "datasvc/history/uDayFilesStamp.h"
#include "datasvc/web/uGraphParams.h"
#include "datasvc/web/uGraphValidators.h"
#include "datasvc/web/uRenderAdmission.h"
#include "platform/core/DateTime.h"
#include "platform/gfx/Painter.h"
#include "platform/net/HttpMessage.h"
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

// What a ".vyr" request needs from the worker that serves it.
struct TGraphRequestContext {
    // The worker's catalogue (only read here).
    const TMonitorList& MonitorList;
    // Value of a request parameter: case-insensitive name, last occurrence
    // wins, empty when missing.
    std::function<std::string(const std::string& Name)> GetParamValue;
    // The renderer: draws the graph on a painter of the request's size (a
    // bitmap's canvas, an SVG picture) and returns true; false while there is
    // none (no log thread yet). Raises ERenderCut at the request's limit.
    std::function<bool(TPainter& Painter, TGraphRequest& Request)> PaintGraph;
    // The moment the time words count from ("now", "week", "+N", ...).
    TDateTime Now;
    // Requested when the service stops: a render then ends early.
    std::stop_token Stop = {};
    // The figures of the range (SummarizeRange below the service's folder);
    // none: Format=summary is answered 503. Raises ERenderCut at its limit.
    std::function<std::vector<TRangeSummary>(const TGraphRequest& Request)> GetSummary = {};

    // Caching of images (uGraphValidators.h); without StampDayFiles none.
    // Every parameter of the request as "name=value".
    std::vector<std::string> Params = {};
    // Value of a request header (any case), empty when missing.
    std::function<std::string(const std::string& Name)> GetHeader = {};
    // The stamp of the day files the graph reads; raises ERenderCut at the limit.
    std::function<TDayFilesStamp(const TGraphRequest& Request)> StampDayFiles = {};
    // The start of the earliest day whose files can still change; 0 when none
    // is known to be done.
    TDateTime FinalBefore = 0;

    // The request's turn to render (uRenderAdmission.h), asked for once a
    // picture or summary is to be made: admitted (the place is held while
    // the turn lives), refused (answered 503 with Retry-After), or deferred:
    // nothing is answered now, and the caller runs the answer again when the
    // turn has come, with this giving that turn. None: the render waits for
    // its turn on this thread, at one admission of the process.
    std::function<TRenderTurn()> TakeTurn = {};
};

// Format=json (in any case) asks for the values, not a picture.
bool IsJsonFormat(const std::string& Value);

// Answers one ".vyr" request: status, reason, content type and body. An image
// the client holds already answers 304 without drawing (uGraphValidators.h).
// Parameter errors answer 404 with their text; no renderer answers 503, and
// so does a render that reaches GraphRenderDeadline or the stop (told in one
// line), and one whose turn could not come in time (with Retry-After). A
// deferred turn leaves Response as it is. Other renderer and encoder errors
// raise (the dispatch answers 500).
void AnswerVyrRequest(const TGraphRequestContext& Context, THttpResponse& Response);
// The monitor-values document {"Name":"ValueArray","Count":n,"Data":[...]}.
std::string MonitorValuesJSON(const TMonitorGraphList& List, const TMonitorList& Catalogue);
// The range document {"Name":"Summary","Start":..,"End":..,"Data":[{"Index","Name",
// "Einheit","Count","Min","Max","Mean"}...]}; Min, Max and Mean are null without samples.
std::string RangeSummaryJSON(const std::vector<TRangeSummary>& Summaries, TDateTime Start, TDateTime Ende,
                             const TMonitorList& Catalogue);

} // namespace vyr
