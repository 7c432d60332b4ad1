#include "datasvc/uVYRDataWebserver.h"

#include "datasvc/uVYRDataWebserverCsv.h"
#include "datasvc/uVYRDataWebserverGraph.h"
#include "platform/core/Log.h"
#include "platform/files/Paths.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/core/MainThread.h"
#include "platform/core/Text.h"
#include "platform/service/Notify.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace vyr {

namespace {

bool HasDotDotSegment(const std::string& RelPath) {
    std::size_t start = 0;
    while (start <= RelPath.size()) {
        std::size_t end = RelPath.find('/', start);
        if (end == std::string::npos)
            end = RelPath.size();
        if (RelPath.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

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

// ---- Request helpers ---------------------------------------------------------

TFileKind GetFileKind(const std::string& Ext) {
    const std::string ext = ToLowerAscii(Ext);
    if (ext == ".html" || ext == ".htm")
        return TFileKind::fkHtml;
    if (ext == ".css")
        return TFileKind::fkCss;
    if (ext == ".php")
        return TFileKind::fkPhp;
    if (ext == ".jscript" || ext == ".js")
        return TFileKind::fkScript;
    if (ext == ".png")
        return TFileKind::fkPng;
    if (ext == ".bmp")
        return TFileKind::fkBmp;
    if (ext == ".jpg" || ext == ".jpeg")
        return TFileKind::fkJpeg;
    if (ext == ".json")
        return TFileKind::fkJson;
    if (ext == ".vyr")
        return TFileKind::fkVyr;
    if (ext == ".csv")
        return TFileKind::fkCsv;
    return TFileKind::fkUnknown;
}

std::string MapDocument(const std::string& Document) {
    std::string d = Document;
    if (!d.empty() && d.front() == '/')
        d.erase(0, 1);
    if (d.empty() || d == "/")
        d = "/index.html";
    if (d.front() != '/')
        d.insert(0, 1, '/');
    return d;
}

std::string ExtractFileExt(const std::string& RelPath) {
    const std::size_t slash = RelPath.rfind('/');
    const std::size_t dot = RelPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return RelPath.substr(dot);
}

std::string GetParamValue(const std::vector<std::string>& Params, const std::string& Name) {
    const std::string wanted = ToLowerAscii(Name);
    std::string value;
    for (const std::string& entry : Params) {
        const std::size_t eq = entry.find('=');
        const std::string name = eq == std::string::npos ? std::string() : entry.substr(0, eq);
        if (ToLowerAscii(name) == wanted)
            value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    return value;
}

std::string GetParamValue(const THttpRequest& Request, const std::string& Name) {
    return GetParamValue(Request.Params, Name);
}

std::optional<std::string> ResolveWebFile(const std::string& WebFolder, const std::string& RelPath) {
    namespace fs = std::filesystem;
    if (RelPath.find('\0') != std::string::npos || HasDotDotSegment(RelPath))
        return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(WebFolder, ec);
    if (ec)
        return std::nullopt;
    const std::size_t relStart = std::min(RelPath.find_first_not_of('/'), RelPath.size());
    const fs::path requested = (fs::absolute(WebFolder, ec) / RelPath.substr(relStart)).lexically_normal();
    const fs::path file = fs::canonical(requested, ec);
    if (ec || !IsBelow(file.string(), folder.string()) || !fs::is_regular_file(file, ec))
        return std::nullopt;
    // The requested name, not the link's target: kind, media type and the
    // name in Content-Disposition are those of the document asked for.
    return requested.string();
}

// ---- The worker -------------------------------------------------------------

namespace {

// The monitors of the catalogue whose values a poll brought, each once, as
// copies (the log thread keeps its own): what is logged for that poll.
std::unique_ptr<TMonitorList> ReceivedMonitors(const TMonitorList& Catalogue,
                                               const TKesselDataList& Received) {
    auto monitors = std::make_unique<TMonitorList>();
    for (const auto& item : Received) {
        const TMonitor* monitor = Catalogue.MonitorByIndex(item->MIndex());
        if (!monitor || monitors->MonitorByIndex(item->MIndex()))
            continue;
        auto copy = std::make_unique<TMonitor>();
        copy->Assign(*monitor);
        monitors->Add(std::move(copy));
    }
    return monitors;
}

// Told once while it lasts, like a failed poll: nothing can be logged.
constexpr const char* EmptyPollCause =
    "the com service answers, but with no value of a monitor of the catalogue (its line to the controller "
    "is silent, or its MonitorListe names no monitor of monitorlist.json)";

} // namespace

TVYRDataWebserver::TVYRDataWebserver(std::string Path, int32_t ComSvrPort, std::string BindAddress)
    : FPath(std::move(Path)), FComSvrPort(ComSvrPort), FBindAddress(std::move(BindAddress)),
      FPollFailures(ComSvrAddress()) {}

TVYRDataWebserver::~TVYRDataWebserver() = default;

void TVYRDataWebserver::Execute() {
    SetName("VYRDataWebserver");
    FSettings = std::make_unique<TSettings>();
    FMonitorList = std::make_unique<TMonitorList>();
    try {
        FSettings->LoadFromFile(FPath + "settings.dat");
        FMonitorList->LoadFromJSONFile(FPath + "monitorlist.json");
        FHttp = std::make_unique<THttpServer>(
            [this](const THttpRequest& request, THttpResponse& response) {
                HTTPServerCommandGet(request, response);
            },
            HttpOptions());
        FHttp->Start(static_cast<uint16_t>(FSettings->WebServerPort() & 0xFFFF));
        FListeningPort = FHttp->Port();
        StartMonLogThread();
        FMetrics->SetPolled(FSettings->MonitorListe());
        StartMqtt();
        TellStart();
        WaitForHistory();
        SignalReady();
        RunPollTimer();
        RaiseIfMonLogThreadEnded();
    } catch (const std::exception& e) {
        // The host learns that the worker ended by itself and ends the process.
        LogError("VYRDataWebserver", std::string("stopped: ") + e.what());
        StopSequence();
        throw;
    }
    StopSequence();
}

// The next poll is due a whole interval after the last one was due, so polls
// keep their rhythm however long starting one takes. The watchdog hears from
// this loop on every pass: a worker stuck here is restarted by systemd.
void TVYRDataWebserver::RunPollTimer() {
    using TClock = std::chrono::steady_clock;
    const std::chrono::milliseconds ping = WatchdogPingInterval();
    auto due = TClock::now() + PollInterval;
    for (;;) {
        const TClock::time_point wake = ping > ping.zero() ? std::min(due, TClock::now() + ping) : due;
        if (!SleepUntil(wake))
            return;
        if (ping > ping.zero())
            NotifyWatchdog();
        if (TClock::now() >= due) {
            due += PollInterval;
            StartGetData();
        }
    }
}

// Graph renders and PHP pages take their time (and have gates of their
// own); they run on handler threads, never on the threads that read and
// write every connection. Every render that runs or waits at its gate (one
// of each per core) and every PHP run may hold a thread at once, and a few
// more keep pages and values going meanwhile.
THttpServerOptions TVYRDataWebserver::HttpOptions() const {
    THttpServerOptions options;
    options.BindAddress = FBindAddress;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    options.HandlerThreads = 2 * cores + PhpMaxRunning + 2;
    options.HandlerQueue = 64;
    // A CSV download holds one day file of each of its monitors.
    options.MaxStreams = 4;
    return options;
}

std::string TVYRDataWebserver::ComSvrAddress() const {
    return "http://127.0.0.1:" + std::to_string(FComSvrPort) + "/";
}

void TVYRDataWebserver::TellStart() const {
    const std::string where = FBindAddress.empty() ? std::string() : " on " + FBindAddress;
    const std::string text = "started in " + FPath + ": web port " + std::to_string(FListeningPort.load()) +
                             where + ", polling " + ComSvrAddress() + ", " +
                             std::to_string(FMonitorList->Count()) + " monitors in the catalogue";
    LogInfo("VYRDataWebserver", text);
    NotifyStatus(text);
}

// The web server goes first, so that no request is rendering a graph when the
// log thread ends; the polls go after the gate is closed, so none delivers.
void TVYRDataWebserver::StopSequence() {
    FIntakeGate->Close();
    FListeningPort = 0;
    if (FHttp) {
        FHttp->Stop();
        FHttp.reset();
    }
    StopPolls();
    FMqtt.reset();
    StopMonLogThread();
    FSettings.reset();
    FMonitorList.reset();
}

// The monitors of MonitorListe that the catalogue has, each once, in the
// list's order: what is announced to MQTT and Prometheus as polled.
std::vector<TMqttMonitor> TVYRDataWebserver::PolledMonitors() const {
    std::vector<TMqttMonitor> polled;
    std::set<int32_t> taken;
    for (const int32_t index : FSettings->MonitorListe()) {
        const TMonitor* monitor = FMonitorList->MonitorByIndex(index);
        if (monitor != nullptr && taken.insert(index).second)
            polled.push_back({index, monitor->Name(), monitor->Einheit()});
    }
    return polled;
}

// MQTT is a convenience: a wrong mqtt.json is told and the service runs on
// without it.
void TVYRDataWebserver::StartMqtt() {
    try {
        if (std::optional<TMqttConfig> config = LoadMqttConfig(FPath))
            FMqtt = std::make_unique<TMqttPublisher>(std::move(*config), PolledMonitors());
    } catch (const std::exception& e) {
        LogError("VYRDataWebserver", std::string("MQTT stays off: ") + e.what());
    }
}

// The values as the catalogue holds them now that the poll has set them.
void TVYRDataWebserver::PublishReceived(const std::vector<const TMonitor*>& Received) {
    if (!FMqtt)
        return;
    std::map<int32_t, double> values;
    for (const TMonitor* monitor : Received)
        values[monitor->MIndex()] = monitor->Realwert();
    FMqtt->PublishValues(values);
}

void TVYRDataWebserver::StartMonLogThread() {
    std::lock_guard<std::mutex> guard(FMonLogThreadLock);
    if (FMonLogThread)
        return;
    FMonLogThread = TThread::CreateSuspended<TMonLogThread>(FPath, *FSettings);
    FMonLogThread->SetMetrics(FMetrics);
    FMonLogThread->SetOnFinished([this](TThread& logThread) { OnMonLogThreadFinished(logThread); });
    FMonLogThread->Start();
}

// On the log thread, as it ends. Ended without being asked to: the worker
// wakes and ends with the reason.
void TVYRDataWebserver::OnMonLogThreadFinished(TThread& LogThread) {
    if (LogThread.Terminated())
        return;
    const std::string why = LogThread.FatalError();
    {
        std::lock_guard<std::mutex> guard(FMonLogThreadLock);
        FMonLogThreadEnded = why.empty() ? "it returned" : why;
    }
    Terminate();
}

void TVYRDataWebserver::RaiseIfMonLogThreadEnded() const {
    std::lock_guard<std::mutex> guard(FMonLogThreadLock);
    if (!FMonLogThreadEnded.empty())
        throw EVyrError("the log thread ended, no sample would be logged: " + FMonLogThreadEnded);
}

// Terminates and joins the log thread. Its last progress text goes to the
// main thread, which serves it while a service stops (and refuses it at exit).
void TVYRDataWebserver::StopMonLogThread() {
    TThread::TPtr<TMonLogThread> logThread;
    {
        std::lock_guard<std::mutex> guard(FMonLogThreadLock);
        logThread = std::move(FMonLogThread);
    }
    logThread.reset();
}

// Ready means that graphs and values of today can be served: the log thread
// has read today's day files (only those, so this is short; a file it cannot
// read does not hold it up).
void TVYRDataWebserver::WaitForHistory() {
    while (!HistoryReady()) {
        RaiseIfMonLogThreadEnded();
        if (!SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)))
            return;
    }
}

bool TVYRDataWebserver::HistoryReady() const {
    TMonLogThread* logThread = MonLogThread();
    return logThread != nullptr && logThread->IsSetUp();
}

TMonLogThread* TVYRDataWebserver::MonLogThread() const {
    std::lock_guard<std::mutex> guard(FMonLogThreadLock);
    return FMonLogThread.get();
}

void TVYRDataWebserver::StartGetData() {
    std::erase_if(FPolls, [](const auto& poll) { return poll->Finished(); });
    auto poll = TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", FComSvrPort);
    poll->SetOnGetData([this](TGetDataFromComSvr&, const std::string& DataStr) { ComSvrGetData(DataStr); });
    poll->SetOnPollFailed([this](TGetDataFromComSvr&, const std::string& Reason) { PollFailed(Reason); });
    poll->SetDeliveryGate(FIntakeGate);
    try {
        poll->Start();
    } catch (const std::exception& e) {
        // No thread for this poll; the next one tries again.
        PollFailed(std::string("no thread for the poll: ") + e.what());
        return;
    }
    FPolls.push_back(std::move(poll));
}

// A poll still waiting for its answer is cut short (its request is cancelled)
// and joined; the closed gate keeps what it may still bring from the worker.
void TVYRDataWebserver::StopPolls() {
    for (const auto& poll : FPolls)
        poll->Terminate();
    FPolls.clear();
}

// A poll's values are set in the catalogue first; only then do the
// history, Prometheus and MQTT see them, so that each tells this poll's
// values. A document without any value of a catalogue monitor (the com
// service's line is dead, or it polls other monitors) is no good poll.
void TVYRDataWebserver::ComSvrGetData(const std::string& DataStr) {
    TKesselDataList received;
    try {
        ParseReceivedValues(DataStr, received);
    } catch (const EJSONError& e) {
        PollFailed(e.what());
        return;
    }
    std::vector<const TMonitor*> monitors;
    std::vector<int32_t> indices;
    for (const auto& item : received) {
        if (TMonitor* monitor = FMonitorList->MonitorByIndex(item->MIndex())) {
            monitor->SetWert(item->Wert());
            if (std::find(monitors.begin(), monitors.end(), monitor) == monitors.end()) {
                monitors.push_back(monitor);
                indices.push_back(monitor->MIndex());
            }
        }
    }
    if (monitors.empty()) {
        FPollFailures.Failed(EmptyPollCause);
        FMetrics->PollBroughtNothing();
        PublishReceived({});
        return;
    }
    FPollFailures.Succeeded();
    FMetrics->PollSucceeded(indices, std::chrono::system_clock::now());
    PublishReceived(monitors);
    if (TMonLogThread* logThread = MonLogThread())
        logThread->AddEntry(*ReceivedMonitors(*FMonitorList, received));
}

bool TVYRDataWebserver::PaintGraph(TPainter& Painter, int width, int height, TColor BackColor,
                                   TMonitorGraphList& MonitorGraphList, TDateTime Start, TDateTime Ende,
                                   int YIndex, bool Legend, const TRenderLimit& Limit) {
    TMonLogThread* logThread = MonLogThread();
    if (!logThread)
        return false;
    // The time axis breaks curves at gaps of a few polls.
    TGraphForm form = MonitorGraphList.Form();
    form.PollInterval = PollInterval;
    MonitorGraphList.SetForm(form);
    logThread->PaintGraph(Painter, width, height, BackColor, MonitorGraphList, Start, Ende, YIndex, Legend,
                          Limit);
    if (const auto* canvas = dynamic_cast<const TCanvas*>(&Painter))
        DoDisplayBitmap(canvas->Bitmap());
    return true;
}

void TVYRDataWebserver::DoWebLog(const std::string& LogText) {
    LogInfo("VYRDataWebserver", LogText);
    if (!FOnWebLog)
        return;
    try {
        TMainThread::Synchronize([this, &LogText] { FOnWebLog(LogText); });
    } catch (const std::exception&) {
        // An observer's failure does not change the answer.
    }
}

void TVYRDataWebserver::DoDisplayBitmap(const TBitmap& bmp) {
    if (!FOnDisplayBitmap)
        return;
    try {
        TMainThread::Synchronize([this, &bmp] { FOnDisplayBitmap(bmp); });
    } catch (const std::exception&) {
        // An observer's failure does not change the answer.
    }
}

// ---- Dispatch ---------------------------------------------------------------

void TVYRDataWebserver::PollFailed(const std::string& Reason) {
    FPollFailures.Failed(Reason);
    FMetrics->PollFailed();
    PublishReceived({});
}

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
        [this](TPainter& Painter, int width, int height, TColor BackColor, TMonitorGraphList& List,
               TDateTime Start, TDateTime Ende, int YIndex, bool Legend, const TRenderLimit& Limit) {
            return PaintGraph(Painter, width, height, BackColor, List, Start, Ende, YIndex, Legend, Limit);
        },
        Now(), StopToken()};
    // Caching needs the log thread's files and its day; without it there is
    // no picture anyway.
    if (const TMonLogThread* logThread = MonLogThread()) {
        context.Params = Request.Params;
        context.GetHeader = [&Request](const std::string& Name) { return Request.Header(Name); };
        context.StampDayFiles = [logThread](const TMonitorGraphList& List, TDateTime Start, TDateTime Ende,
                                            const TRenderLimit& Limit) {
            return logThread->StampDayFiles(List, Start, Ende, Limit);
        };
        context.FinalBefore = logThread->FinalBefore();
    }
    context.GetSummary = [this](const TMonitorGraphList& List, TDateTime Start, TDateTime Ende,
                                const TRenderLimit& Limit) {
        std::vector<std::size_t> places;
        return SummarizeRange(FPath, List.Monitors(places), Start, Ende, Limit);
    };
    AnswerVyrRequest(context, Response);
}

} // namespace vyr
