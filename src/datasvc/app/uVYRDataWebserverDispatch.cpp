// The dispatch of the data web server: every request by the kind of the
// document it asks for, and the answers that need the worker's own state.
#include "datasvc/app/uVYRDataWebserver.h"

#include "datasvc/graph/uGraphSummary.h"
#include "datasvc/history/uDayFilesStamp.h"
#include "datasvc/web/uCsvAnswer.h"
#include "datasvc/web/uGraphAnswer.h"
#include "datasvc/web/uMessagesAnswer.h"
#include "datasvc/web/uStaticFiles.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/core/Log.h"

#include <chrono>

namespace vyr {

namespace {

void AnswerNotFound(THttpResponse& Response, std::string Body = {}) {
    Response.Status = 404;
    Response.Reason = "File not found";
    Response.ContentType.clear();
    Response.Body = std::move(Body);
}

bool IsServedMethod(const std::string& Method) {
    return Method == "GET" || Method == "HEAD" || Method == "POST";
}

} // namespace

void TVYRDataWebserver::HTTPServerCommandGet(const THttpRequest& Request, THttpResponse& Response) {
    if (!IsServedMethod(Request.Method)) {
        Response = THttpResponse{};
        Response.Status = 501;
        Response.Reason = "Not Implemented";
        FMetrics->RequestAnswered("other", Response.Status);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string_view kind = "other";
    try {
        kind = Dispatch(Request, Response);
    } catch (const std::exception& e) {
        DoWebLog(std::string("Error Parse Request: ") + e.what());
        Response = THttpResponse{};
        Response.Status = 500;
        Response.Reason = "Internal Server Error";
    }
    if (kind == "graph" && Response.Status == 200)
        FMetrics->GraphRendered(std::chrono::steady_clock::now() - started);
    FMetrics->RequestAnswered(kind, Response.Status);
}

namespace {

// The CGI variables of a PHP page's request.
TPhpRequest PhpRequestOf(const THttpRequest& Request, const std::string& RelPath) {
    TPhpRequest php;
    php.Method = Request.Method;
    const std::size_t question = Request.Target.find('?');
    if (question != std::string::npos)
        php.Query = Request.Target.substr(question + 1);
    php.ScriptName = RelPath.starts_with("/") ? RelPath : "/" + RelPath;
    php.RemoteAddress = Request.PeerAddress;
    return php;
}

} // namespace

// The first row that holds answers.
std::string_view TVYRDataWebserver::Dispatch(const THttpRequest& Request, THttpResponse& Response) {
    const std::string relPath = MapDocument(Request.Document);
    const TFileKind kind = GetFileKind(ExtractFileExt(relPath));
    const std::optional<std::string> file = ResolveWebFile(WebFolder(), relPath);
    if (file) {
        switch (kind) {
        case TFileKind::fkUnknown:
            AnswerNotFound(Response, "Unknown Filetype");
            return "other";
        case TFileKind::fkHtml:
        case TFileKind::fkCss:
        case TFileKind::fkPhp:
        case TFileKind::fkScript:
            if (const std::string problem =
                    AnswerTextPage(*file, kind, WebFolder(), FSettings->PathToPHP(), *FMonitorList, Response,
                                   PhpTimeLimit, PhpRequestOf(Request, relPath));
                !problem.empty())
                DoWebLog(problem);
            return kind == TFileKind::fkPhp ? "php" : "page";
        case TFileKind::fkPng:
        case TFileKind::fkBmp:
        case TFileKind::fkJpeg:
            AnswerImageFile(*file, WebFolder(), Response);
            return "image";
        case TFileKind::fkJson:
            AnswerJsonFile(*file, WebFolder(), Response);
            return "json";
        case TFileKind::fkVyr:
        case TFileKind::fkCsv:
            break;
        }
    }
    if (kind == TFileKind::fkCsv) {
        AnswerCsv(Request, Response);
        return "csv";
    }
    if (kind == TFileKind::fkVyr && IsMessagesFormat(GetParamValue(Request, "Format"))) {
        AnswerMessages(Request, Response);
        return "values";
    }
    if (kind == TFileKind::fkVyr) {
        AnswerVyr(Request, Response);
        return Response.ContentType.starts_with("image/") || Response.Status == 304 ? "graph" : "values";
    }
    if (kind == TFileKind::fkJson) {
        AnswerCatalogue(Response);
        return "catalogue";
    }
    // A file of that name in the web folder would have been served above.
    if (relPath == "/metrics") {
        AnswerMetrics(Response);
        return "metrics";
    }
    AnswerNotFound(Response);
    return "other";
}

void TVYRDataWebserver::AnswerMetrics(THttpResponse& Response) const {
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "text/plain; version=0.0.4; charset=utf-8";
    Response.Body = FMetrics->Text(*FMonitorList);
}

void TVYRDataWebserver::AnswerCatalogue(THttpResponse& Response) const {
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json; charset=utf-8";
    Response.Body = FMonitorList->toJSON();
}

void TVYRDataWebserver::AnswerCsv(const THttpRequest& Request, THttpResponse& Response) const {
    const TCsvRequestContext context{
        *FMonitorList, [&Request](const std::string& Name) { return GetParamValue(Request, Name); }, FPath,
        Now(), StopToken()};
    AnswerCsvRequest(context, Response);
}

void TVYRDataWebserver::AnswerVyr(const THttpRequest& Request, THttpResponse& Response) {
    TGraphRequestContext context{
        *FMonitorList, [&Request](const std::string& Name) { return GetParamValue(Request, Name); },
        [this](TPainter& Painter, TGraphRequest& Graph) { return PaintGraph(Painter, Graph); }, Now(),
        StopToken()};
    // Caching needs the log thread's files and its day; without it there is
    // no picture anyway.
    if (const TMonLogThread* logThread = MonLogThread()) {
        context.Params = Request.Params;
        context.GetHeader = [&Request](const std::string& Name) { return Request.Header(Name); };
        context.StampDayFiles = [this](const TGraphRequest& Graph) {
            std::vector<std::size_t> places;
            TDayFilesStamp stamp =
                StampDayFiles(FPath, Graph.List.Monitors(places), Graph.Start, Graph.Ende, Graph.Limit);
            // The time axis marks the messages: a picture changes with their files too.
            if (const TMessageLog* messages = MessageLog(); messages && Graph.Form.Axis == TGraphAxis::gaTime)
                messages->AddToStamp(stamp, Graph.Start, Graph.Ende + 1 / SecsPerDay);
            return stamp;
        };
        context.FinalBefore = logThread->FinalBefore();
    }
    context.GetSummary = [this](const TGraphRequest& Graph) {
        std::vector<std::size_t> places;
        return SummarizeRange(FPath, Graph.List.Monitors(places), Graph.Start, Graph.Ende, Graph.Limit);
    };
    AnswerVyrRequest(context, Response);
}

// The messages are there once the log thread is; before, the answer is 503.
void TVYRDataWebserver::AnswerMessages(const THttpRequest& Request, THttpResponse& Response) const {
    TMessagesRequestContext context{
        [&Request](const std::string& Name) { return GetParamValue(Request, Name); }, {}, Now()};
    if (const TMessageLog* messages = MessageLog())
        context.ReadMessages = [messages](TDateTime From, TDateTime To, std::size_t Limit) {
            return messages->Read(From, To, Limit);
        };
    AnswerMessagesRequest(context, Response);
}

} // namespace vyr
