// The answer to a ".vyr" request: the graph image of the day files, with
// Format=json the current values of the chosen monitors, with Format=summary
// the figures of a range.
#include "datasvc/web/uGraphAnswer.h"
#include "platform/gfx/ImageEncoders.h"
#include "platform/gfx/SvgPainter.h"
#include "platform/core/JsonWriter.h"
#include "platform/core/Log.h"
#include "platform/core/Regional.h"
#include "platform/core/Text.h"
#include "platform/net/Gzip.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

namespace vyr {

namespace {

// Bitmaps larger than this are refused as a wrong parameter: a request must
// not be able to make the service allocate gigabytes.
constexpr int MaxGraphSide = 4096;
// Renders whose context brings no turn of its own wait on their thread at
// one admission of the process (one render per core at once).
TRenderAdmission& SharedAdmission() {
    // Built on the first call and then shared by all threads of the process; the language makes
    // the first construction of a local static thread-safe.
    static TRenderAdmission admission;
    return admission;
}

// The result has to be kept in a local for as long as the work runs, since the place is given back
// when the turn dies. The fallback blocks the calling thread, so its caller never sees a pause it
// did not wait out itself.
TRenderTurn TakeRenderTurn(const TGraphRequestContext& Context) {
    return Context.TakeTurn ? Context.TakeTurn() : SharedAdmission().Wait({});
}

bool IsSummaryFormat(const std::string& Value) {
    return ToLowerAscii(Value) == "summary";
}

// The unit appended to the axis numbers: a blank and the unit text, or nothing.
std::string AxisEinheitText(const TMonitor* Monitor) {
    // MonitorByIndex gives null for an index the catalogue lacks, and the axis then shows bare
    // numbers.
    if (Monitor == nullptr)
        return {};
    const std::string text = EinheitText(Monitor->Einheit());
    // The blank is added only before a real unit: "V" becomes " V", while an empty unit stays
    // empty and leaves no trailing blank on the axis.
    return text.empty() ? text : " " + text;
}

// The common 503 of the image and the summary path: no renderer or summary function, a painter
// that returns false, a render cut at its limit, and, through AnswerWithoutTurn, a refused turn.
void AnswerNoRenderer(THttpResponse& Response) {
    Response.Status = 503;
    Response.Reason = "Service Unavailable";
    Response.ContentType = "text/html";
    Response.Body = "Service Unavailable";
}

// A turn that is not admitted: refused, or the answer waits for it.
void AnswerWithoutTurn(const TRenderTurn& Turn, THttpResponse& Response) {
    // A deferred turn must leave Response untouched, because the caller runs the whole answer
    // again once the turn has come.
    if (Turn.Deferred())
        return;
    AnswerNoRenderer(Response);
    // The header is read as whole seconds and count() is written without a unit, so RetryAfter has
    // to be a duration counted in seconds.
    Response.AddHeader("Retry-After", std::to_string(Turn.RetryAfter().count()));
}

bool TryReadGraphSide(const std::string& Text, int& Side) {
    // Both ends count: 1 and 4096 pass, 0 and 4097 do not. The largest bitmap is thus 4096 x 4096,
    // or 16777216 pixels. Side is only meaningful when the result is true, since the number may be
    // stored before its range is checked.
    return TryStrToInt(Text, Side) && Side >= 1 && Side <= MaxGraphSide;
}

// A number (any value but 0 is true) or the word true or false in any case.
bool ReadLegend(const std::string& Text) {
    // The words are tried before the number. "TRUE" and "1" give true; "0", an empty text and any
    // other word give false, so Legend can never be a wrong parameter.
    const std::string lower = ToLowerAscii(Text);
    if (lower == "true")
        return true;
    if (lower == "false")
        return false;
    double value = 0;
    return TryStrToFloat(Text, value, DecimalSeparator()) && value != 0;
}

int ReadYIndex(const std::string& Text) {
    // Text that is no number counts as -1, the same as a YIndex of -1, so this parameter is never
    // refused either.
    int value = -1;
    return TryStrToInt(Text, value) ? value : -1;
}

// Reads the parameters in the order their checks run into the graph and its
// picture type. Returns the name of the first parameter that is wrong or
// missing, or the empty text.
std::string ReadGraphRequest(const TGraphRequestContext& Context, TGraphRequest& Request, TPicType& PicType) {
    const auto param = [&Context](const char* Name) { return Context.GetParamValue(Name); };
    // A missing parameter reads as the empty text, which is no number, so Width and Height have to
    // be given.
    if (!TryReadGraphSide(param("Width"), Request.Width))
        return "Width";
    if (!TryReadGraphSide(param("Height"), Request.Height))
        return "Height";
    // The list has to stand before GraphColor and Max are read, because both write into its curves
    // by position. The limit is checked at once, before any further work is spent on too many
    // curves.
    if (!BuildGraphList(param("Monitor"), Request.List, Context.MonitorList) ||
        !WithinCurveLimit(Request.List, Context.MonitorList))
        return "Monitor";
    if (!TryParseColor(param("BackColor"), Request.BackColor))
        return "BackColor";
    if (!ApplyGraphColors(param("GraphColor"), Request.List))
        return "GraphColor";
    if (!ApplyGraphMax(param("Max"), Request.List))
        return "Max";
    // Start and End are measured from the same Context.Now, so "now" means one moment in both,
    // however long reading takes.
    if (!ParseStartTime(param("Start"), Request.Start, Context.Now))
        return "Start";
    if (!ParseEndTime(param("End"), Request.Ende, Context.Now))
        return "End";
    Request.YIndex = ReadYIndex(param("YIndex"));
    Request.Legend = ReadLegend(param("Legend"));
    PicType = ParsePicType(param("PicType"));
    if (PicType == TPicType::ptNone)
        return "PicType";
    // ApplyGraphForm itself names the parameter that failed, "Axis" or "Min", and that name is
    // passed on as it is.
    const std::string wrongForm = ApplyGraphForm(param("Axis"), param("Min"), Request.Form);
    if (!wrongForm.empty())
        return wrongForm;
    return {};
}

// Monitors that the catalogue lacks get no unit text.
void ApplyAxisUnits(TMonitorGraphList& List, const TMonitorList& Catalogue) {
    for (const auto& graph : List)
        graph->SetEinheit(AxisEinheitText(Catalogue.MonitorByIndex(graph->MIndex())));
}

void EncodeImage(const TBitmap& Bitmap, TPicType PicType, THttpResponse& Response) {
    // Only type and body are set; status and headers stay with the caller. The switch has no
    // default, so a compiler that warns about unhandled enumerators can point here when a picture
    // type is added.
    switch (PicType) {
    case TPicType::ptBmp:
        Response.ContentType = "image/bmp";
        Response.Body = EncodeBmp(Bitmap);
        break;
    case TPicType::ptJpeg:
        Response.ContentType = "image/jpeg";
        Response.Body = EncodeJpeg(Bitmap);
        break;
    case TPicType::ptPng:
        Response.ContentType = "image/png";
        Response.Body = EncodePng(Bitmap);
        break;
    case TPicType::ptSvg:
    case TPicType::ptNone:
        break; // drawn as vectors; refused before drawing
    }
}

// "2026-12-14 08:00:00"; a moment no date names as its number.
std::string MomentText(TDateTime Moment) {
    // The upper end is the midnight after the last day of year 9999, excluded, so that whole day
    // still counts as a date. In the pattern "nn" stands for the minutes, as "mm" is the month.
    if (std::isfinite(Moment) && Moment >= EncodeDate(1, 1, 1) && Moment < EncodeDate(9999, 12, 31) + 1)
        return FormatDateTime("yyyy-mm-dd hh:nn:ss", Moment);
    return std::to_string(Moment);
}

// Draws the picture in the format asked for; false when there is no renderer.
bool DrawGraphImage(const TGraphRequestContext& Context, TGraphRequest& Request, TPicType PicType,
                    THttpResponse& Image) {
    // One call serves both kinds of picture, since the SVG painter and the bitmap canvas are both
    // passed as a TPainter. Image is written only after the painter has returned true.
    const auto paint = [&](TPainter& painter) { return Context.PaintGraph(painter, Request); };
    if (PicType == TPicType::ptSvg) {
        TSvgPainter svg(Request.Width, Request.Height);
        if (!paint(svg))
            return false;
        Image.ContentType = "image/svg+xml";
        Image.Body = svg.Document();
        return true;
    }
    TBitmap bitmap(Request.Width, Request.Height);
    if (!paint(bitmap.Canvas()))
        return false;
    EncodeImage(bitmap, PicType, Image);
    return true;
}

void LogRenderCut(const char* What, const TMonitorGraphList& List, TDateTime Start, TDateTime Ende,
                  const ERenderCut& Cut) {
    LogWarning("graph", std::string(What) + " of " + std::to_string(List.Count()) + " curves from " +
                            MomentText(Start) + " to " + MomentText(Ende) + " given up: " + Cut.what());
}

void AnswerGraphImage(const TGraphRequestContext& Context, THttpResponse& Response) {
    // The steps run from cheap to costly: parameters, renderer, the client's own copy, the turn,
    // and only then drawing. Each early return has filled Response completely, except for a
    // deferred turn.
    TGraphRequest request;
    TPicType picType = TPicType::ptNone;
    const std::string wrongParam = ReadGraphRequest(Context, request, picType);
    if (!wrongParam.empty()) {
        AnswerWrongParam(Response, wrongParam);
        return;
    }
    // PaintGraph is handed just the painter and the request, so the unit texts have to be in the
    // curves before it runs.
    ApplyAxisUnits(request.List, Context.MonitorList);
    if (!Context.PaintGraph) {
        AnswerNoRenderer(Response);
        return;
    }
    // Set before the day files are stamped, because StampDayFiles keeps to the same limit. The ten
    // seconds therefore also cover the stamping and any wait for the turn on this thread.
    request.Limit = TRenderLimit{std::chrono::steady_clock::now() + GraphRenderDeadline, Context.Stop};
    // GetHeader may be unset, and calling an empty std::function throws; without it every header
    // counts as missing.
    const auto header = [&Context](const char* Name) {
        return Context.GetHeader ? Context.GetHeader(Name) : std::string();
    };
    // Vector pictures are text: they go out gzip-coded to a client that takes it.
    const bool vector = picType == TPicType::ptSvg;
    const bool gzip = vector && AcceptsGzip(header("Accept-Encoding"));
    // Stays empty when the picture may not be cached; the headers at the end are then left out.
    std::optional<TGraphValidators> validators;
    try {
        const TDayFilesStamp stamp =
            Context.StampDayFiles ? Context.StampDayFiles(request) : TDayFilesStamp{0, std::nullopt, false};
        // A file written just now may still change without a new stamp.
        if (stamp.Settled) {
            validators =
                GraphValidators(Context.Params, request.Start, request.Ende, stamp, Context.FinalBefore);
            // The gzip-coded bytes differ from the plain ones and need a tag of their own. It is
            // changed before the comparison, so that If-None-Match is held against the very tag
            // that goes out with this coding.
            if (gzip)
                validators->ETag = GzipETag(validators->ETag);
            // Asked before a turn is taken, so a client with a current copy neither waits for a
            // place nor uses one.
            if (ClientHoldsGraph(*validators, header("If-None-Match"), header("If-Modified-Since"))) {
                // Starts from an empty response, because a 304 carries no picture and so needs
                // neither body nor content type.
                Response = THttpResponse{};
                Response.Status = 304;
                Response.Reason = "Not Modified";
                AddGraphCacheHeaders(Response, *validators);
                if (vector)
                    Response.AddHeader("Vary", "Accept-Encoding");
                return;
            }
        }
        // A named local on purpose: it holds the place through drawing, encoding and gzip until
        // the block is left. A temporary would give the place back at once.
        const TRenderTurn turn = TakeRenderTurn(Context);
        if (!turn.Admitted()) {
            AnswerWithoutTurn(turn, Response);
            return;
        }
        // Drawn and encoded first, so that a failing encoder leaves no half answer behind.
        THttpResponse image;
        if (!DrawGraphImage(Context, request, picType, image)) {
            AnswerNoRenderer(Response);
            return;
        }
        Response.Status = 200;
        Response.Reason = "OK";
        Response.ContentType = std::move(image.ContentType);
        // The gzip flag decides here and for Content-Encoding below, so the header and the coding
        // of the body agree.
        Response.Body = gzip ? Gzip(image.Body) : std::move(image.Body);
        if (gzip)
            Response.AddHeader("Content-Encoding", "gzip");
        // Sent with the plain SVG too: a shared cache must know that the answer depends on
        // Accept-Encoding, or it could hand gzip bytes to a client that does not take them.
        if (vector)
            Response.AddHeader("Vary", "Accept-Encoding");
        if (validators)
            AddGraphCacheHeaders(Response, *validators);
    } catch (const ERenderCut& e) {
        // Reached from stamping as well as from painting. Any other exception passes through to
        // the dispatch.
        LogRenderCut("render", request.List, request.Start, request.Ende, e);
        AnswerNoRenderer(Response);
    }
}

void AnswerRangeSummary(const TGraphRequestContext& Context, THttpResponse& Response) {
    TGraphRequest request;
    const auto param = [&Context](const char* Name) { return Context.GetParamValue(Name); };
    std::string wrongParam;
    // Only these three parameters are read, in this order, and the first wrong one is named; a
    // summary needs no size, colour or picture type.
    if (!BuildGraphList(param("Monitor"), request.List, Context.MonitorList) ||
        !WithinCurveLimit(request.List, Context.MonitorList))
        wrongParam = "Monitor";
    else if (!ParseStartTime(param("Start"), request.Start, Context.Now))
        wrongParam = "Start";
    else if (!ParseEndTime(param("End"), request.Ende, Context.Now))
        wrongParam = "End";
    if (!wrongParam.empty()) {
        AnswerWrongParam(Response, wrongParam);
        return;
    }
    if (!Context.GetSummary) {
        AnswerNoRenderer(Response);
        return;
    }
    const TRenderTurn turn = TakeRenderTurn(Context);
    if (!turn.Admitted()) {
        AnswerWithoutTurn(turn, Response);
        return;
    }
    // Here the limit starts once the turn is held, so time spent waiting for it does not shorten
    // the ten seconds for the summary.
    request.Limit = TRenderLimit{std::chrono::steady_clock::now() + GraphRenderDeadline, Context.Stop};
    std::vector<TRangeSummary> summaries;
    try {
        summaries = Context.GetSummary(request);
    } catch (const ERenderCut& e) {
        LogRenderCut("summary", request.List, request.Start, request.Ende, e);
        AnswerNoRenderer(Response);
        return;
    }
    // Filled in only after GetSummary has returned, so a cut summary leaves no trace of a 200.
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json; charset=utf-8";
    Response.Body = RangeSummaryJSON(summaries, request.Start, request.Ende, Context.MonitorList);
}

void AnswerMonitorValues(const TGraphRequestContext& Context, THttpResponse& Response) {
    // Takes no turn and needs no renderer: the values come straight from the catalogue, without
    // reading a day file.
    TMonitorGraphList list;
    if (!BuildGraphList(Context.GetParamValue("Monitor"), list, Context.MonitorList) ||
        !WithinCurveLimit(list, Context.MonitorList)) {
        AnswerWrongParam(Response, "Monitor");
        return;
    }
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json; charset=utf-8";
    Response.Body = MonitorValuesJSON(list, Context.MonitorList);
}

TJsonValue MonitorValueObject(const TMonitor& Monitor) {
    // Wert is read once: the value intake may replace it meanwhile, and
    // Realwert must belong to the Wert written beside it.
    const double wert = Monitor.Wert();
    TJsonValue item = TJsonValue::Object();
    item.Add("Index", TJsonValue::Integer(Monitor.MIndex()));
    item.Add("Name", TJsonValue::String(Monitor.Name()));
    item.Add("Einheit", TJsonValue::String(EinheitText(Monitor.Einheit())));
    item.Add("Faktor", TJsonValue::Float(Monitor.Faktor()));
    item.Add("Wert", TJsonValue::Float(wert));
    // The raw value times its factor: a Wert of 250 with a Faktor of 0.1 gives a Realwert of 25.
    item.Add("Realwert", TJsonValue::Float(wert * Monitor.Faktor()));
    item.Add("Aboniert", TJsonValue::Boolean(Monitor.Abonement()));
    return item;
}

} // namespace

bool IsJsonFormat(const std::string& Value) {
    return ToLowerAscii(Value) == "json";
}

std::string MonitorValuesJSON(const TMonitorGraphList& List, const TMonitorList& Catalogue) {
    TJsonValue document = TJsonValue::Object();
    document.Add("Name", TJsonValue::String("ValueArray"));
    document.Add("Count", TJsonValue::Integer(List.Count()));
    // The reference leads to the array inside document, so entries added through it appear in the
    // text made at the end.
    TJsonValue& data = document.Add("Data", TJsonValue::Array());
    for (const auto& graph : List) {
        // BuildGraphList also keeps indexes the catalogue lacks; they have no value to show and
        // get no entry in Data.
        if (const TMonitor* monitor = Catalogue.MonitorByIndex(graph->MIndex()))
            data.Add(MonitorValueObject(*monitor));
    }
    return document.ToCompact();
}

std::string RangeSummaryJSON(const std::vector<TRangeSummary>& Summaries, TDateTime Start, TDateTime Ende,
                             const TMonitorList& Catalogue) {
    TJsonValue document = TJsonValue::Object();
    document.Add("Name", TJsonValue::String("Summary"));
    document.Add("Start", TJsonValue::String(MomentText(Start)));
    document.Add("End", TJsonValue::String(MomentText(Ende)));
    TJsonValue& data = document.Add("Data", TJsonValue::Array());
    for (const TRangeSummary& summary : Summaries) {
        // Unlike in the values document, a monitor the catalogue lacks keeps its entry, with the
        // same name "Unbekannt" that its curve gets and an empty unit.
        const TMonitor* monitor = Catalogue.MonitorByIndex(summary.MIndex);
        TJsonValue item = TJsonValue::Object();
        item.Add("Index", TJsonValue::Integer(summary.MIndex));
        item.Add("Name", TJsonValue::String(monitor ? monitor->Name() : std::string("Unbekannt")));
        item.Add("Einheit", TJsonValue::String(monitor ? EinheitText(monitor->Einheit()) : std::string()));
        item.Add("Count", TJsonValue::Integer(summary.Count));
        // Without samples the three figures are written as null, so that a reader cannot take a 0
        // for a measured value.
        const bool any = summary.Count > 0;
        item.Add("Min", any ? TJsonValue::Float(summary.Min) : TJsonValue());
        item.Add("Max", any ? TJsonValue::Float(summary.Max) : TJsonValue());
        item.Add("Mean", any ? TJsonValue::Float(summary.Mean) : TJsonValue());
        data.Add(std::move(item));
    }
    return document.ToCompact();
}

void AnswerVyrRequest(const TGraphRequestContext& Context, THttpResponse& Response) {
    // Any other Format, a missing one included, means a picture; an unknown word is not refused.
    const std::string format = Context.GetParamValue("Format");
    if (IsJsonFormat(format))
        AnswerMonitorValues(Context, Response);
    else if (IsSummaryFormat(format))
        AnswerRangeSummary(Context, Response);
    else
        AnswerGraphImage(Context, Response);
}

} // namespace vyr
