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
#include "platform/core/JsonWriter.h"
#include "platform/core/Log.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

// A graph request that waits for its turn to render without a thread: the
// turn (from the admission) and the resume (from the server) come in either
// order, and the second to come hands the request back to be answered in
// that turn. Should the resume fail (the server stops), the work is dropped
// and with it the turn, whose place goes to the next one waiting.
class TWaitingRender {
  public:
    using TWorkFor = std::function<THttpDeferredWork(TRenderTurn Turn)>;
    explicit TWaitingRender(TWorkFor WorkFor) : FWorkFor(std::move(WorkFor)) {}

    void TurnCame(TRenderTurn Turn) {
        THttpResume resume;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FResume) {
                FTurn.emplace(std::move(Turn));
                return;
            }
            resume = std::move(FResume);
        }
        resume(FWorkFor(std::move(Turn)));
    }

    void Resumable(THttpResume Resume) {
        std::optional<TRenderTurn> turn;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FTurn) {
                FResume = std::move(Resume);
                return;
            }
            turn.swap(FTurn);
        }
        Resume(FWorkFor(std::move(*turn)));
    }

  private:
    const TWorkFor FWorkFor;
    std::mutex FLock;
    std::optional<TRenderTurn> FTurn;
    THttpResume FResume;
};

// What a ".vyr" answer asked for, as /metrics counts it.
std::string_view VyrKind(const THttpResponse& Response) {
    return Response.ContentType.starts_with("image/") || Response.Status == 304 ? "graph" : "values";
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
    Serve(Response, [&] { return Dispatch(Request, Response); });
}

// Runs an answer, counts it and turns its failure into 500. A deferred answer
// is counted when it is given.
void TVYRDataWebserver::Serve(THttpResponse& Response, const std::function<std::string_view()>& Answer) {
    const auto started = std::chrono::steady_clock::now();
    std::string_view kind = "other";
    try {
        kind = Answer();
    } catch (const std::exception& e) {
        DoWebLog(std::string("Error Parse Request: ") + e.what());
        Response = THttpResponse{};
        Response.Status = 500;
        Response.Reason = "Internal Server Error";
    }
    if (Response.Defer)
        return;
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
                                   PhpTimeLimit, PhpRequestOf(Request, relPath), &FPageNotes);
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
    if (kind == TFileKind::fkVyr)
        return AnswerVyr(Request, Response);
    if (kind == TFileKind::fkJson) {
        AnswerCatalogue(Response);
        return "catalogue";
    }
    // A file of that name in the web folder would have been served above.
    if (relPath == "/metrics") {
        AnswerMetrics(Response);
        return "metrics";
    }
    if (WebFolderMissing(WebFolder())) {
        if (FPageNotes.FirstMissingWebFolder())
            LogWarning(WebFolder(), MissingWebFolderText());
        AnswerMissingWebFolder(WebFolder(), Response);
        return "other";
    }
    AnswerNotFound(Response);
    return "other";
}

void TVYRDataWebserver::AnswerMetrics(THttpResponse& Response) const {
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "text/plain; version=0.0.4; charset=utf-8";
    TRenderQueueFigures renders;
    renders.Waiting = FRenderAdmission->Waiting();
    renders.Running = FRenderAdmission->Running();
    renders.Places = FRenderAdmission->RunLimit();
    renders.EstimateSeconds = std::chrono::duration<double>(FRenderAdmission->RenderEstimate()).count();
    Response.Body = FMetrics->Text(*FMonitorList, renders);
}

// A catalogue that could not be read as the file means it is named in the
// answer ("CatalogueError", after "SH"), so that the page can say what is
// wrong instead of blaming the com service for the missing values.
void TVYRDataWebserver::AnswerCatalogue(THttpResponse& Response) const {
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json; charset=utf-8";
    Response.Body = FMonitorList->toJSON();
    if (!FCatalogueError.empty()) {
        constexpr std::string_view closing = "\r\n}";
        std::string member = ",\r\n    \"CatalogueError\": ";
        AppendJsonString(member, FCatalogueError);
        Response.Body.insert(Response.Body.size() - closing.size(), member);
    }
}

void TVYRDataWebserver::AnswerCsv(const THttpRequest& Request, THttpResponse& Response) const {
    const TCsvRequestContext context{
        *FMonitorList, [&Request](const std::string& Name) { return GetParamValue(Request, Name); }, FPath,
        Now(), StopToken()};
    AnswerCsvRequest(context, Response);
}

std::string_view TVYRDataWebserver::AnswerVyr(const THttpRequest& Request, THttpResponse& Response,
                                              const std::shared_ptr<TRenderTurn>& Given) {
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
    context.TakeTurn = [this, &Request, &Response, &Given] {
        return Given ? std::move(*Given) : TakeRenderTurn(Request.PeerAddress, Response);
    };
    AnswerVyrRequest(context, Response);
    return VyrKind(Response);
}

// A request that must wait for its turn defers its answer: the request
// thread goes on to other requests meanwhile, and the answer is run again,
// with the turn, once it has come.
TRenderTurn TVYRDataWebserver::TakeRenderTurn(const std::string& Address, THttpResponse& Response) {
    const auto waiting = std::make_shared<TWaitingRender>([this](TRenderTurn Turn) -> THttpDeferredWork {
        return [this, turn = std::make_shared<TRenderTurn>(std::move(Turn))](const THttpRequest& Request,
                                                                             THttpResponse& Answer) {
            Serve(Answer, [&] { return AnswerVyr(Request, Answer, turn); });
        };
    });
    TRenderTurn turn = FRenderAdmission->Request(
        Address, [waiting](TRenderTurn Turn) { waiting->TurnCame(std::move(Turn)); });
    if (turn.Deferred())
        Response.Defer = [waiting](THttpResume Resume) { waiting->Resumable(std::move(Resume)); };
    return turn;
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
