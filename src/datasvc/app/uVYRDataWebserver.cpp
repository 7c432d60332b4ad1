#include "datasvc/app/uVYRDataWebserver.h"

#include "datasvc/graph/uMonitorGraph.h"

#include "platform/core/Log.h"
#include "platform/files/Paths.h"
#include "platform/core/DateTime.h"
#include "platform/core/Errors.h"
#include "platform/core/MainThread.h"
#include "platform/core/Text.h"
#include "platform/files/Files.h"
#include "platform/service/Notify.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace vyr {

namespace {

std::chrono::system_clock::time_point ArrivalOf(const TControllerMessage& Message) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(Message.UnixMs));
}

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
        LoadConfiguration();
        FHttp = std::make_unique<THttpServer>(
            [this](const THttpRequest& request, THttpResponse& response) {
                HTTPServerCommandGet(request, response);
            },
            HttpOptions());
        FHttp->Start(static_cast<uint16_t>(FSettings->WebServerPort() & 0xFFFF));
        FListeningPort = FHttp->Port();
        StartMonLogThread();
        FMetrics->SetPolled(FSettings->MonitorListe());
        TellStart();
        // The message files are read once the log thread has set up the
        // history (a log thread that failed ends the worker with its reason).
        WaitForHistory();
        StartMqtt();
        RememberNewestMessage();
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

// A file of the folder that is missing is told in one line that says what
// the service does without it. A settings file that cannot be read ends the
// worker; a catalogue that cannot be read does not (see LoadCatalogue).
void TVYRDataWebserver::LoadConfiguration() {
    const std::string settingsFile = FPath + "settings.dat";
    if (!FileSystem().Exists(settingsFile))
        LogWarning(settingsFile,
                   "missing; running with the defaults (a web port the system picks, no monitor "
                   "polled or logged)");
    FSettings->LoadFromFile(settingsFile);
    LoadCatalogue();
    if (WebFolderMissing(WebFolder()) && FPageNotes.FirstMissingWebFolder())
        LogWarning(WebFolder(), MissingWebFolderText());
}

// A catalogue the service cannot read is told, and the service runs on with
// the monitors read before the fault: a restart would meet the same file,
// and a running service can tell the page what is wrong (CatalogueError in
// the catalogue's JSON), where a stopped one leaves the page blaming the com
// service for the missing values.
void TVYRDataWebserver::LoadCatalogue() {
    const std::string file = FPath + "monitorlist.json";
    try {
        const TCatalogueLoad load = FMonitorList->LoadFromJSONFile(file);
        if (load.Found)
            FCatalogueEncoding = load.Encoding;
        FCatalogueError = load.Problem;
    } catch (const std::exception& e) {
        std::string cause = e.what();
        if (cause.starts_with(file + ": "))
            cause.erase(0, file.size() + 2);
        cause +=
            "; running with the " + std::to_string(FMonitorList->Count()) + " monitors read before the fault";
        LogError(file, cause);
        FCatalogueError = file + ": " + cause;
    }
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
// write every connection. Every render that runs (one per core) and every
// PHP run may hold a thread at once; a render waiting for its turn holds
// none (its answer is deferred, uRenderAdmission.h), so that a queue of
// hundreds of them leaves the pages their threads. The rest keep pages,
// values and graph requests on their way to the queue going meanwhile.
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
    const std::string text =
        "started in " + FPath + ": web port " + std::to_string(FListeningPort.load()) + where + ", polling " +
        ComSvrAddress() + ", " + std::to_string(FMonitorList->Count()) + " monitors in the catalogue" +
        (FCatalogueEncoding
             ? std::string(" (monitorlist.json read as ") + TextEncodingName(*FCatalogueEncoding) + ")"
             : std::string());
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
    FMessageLog = std::make_unique<TMessageLog>(FPath);
    FMonLogThread = TThread::CreateSuspended<TMonLogThread>(FPath, *FSettings);
    FMonLogThread->SetMetrics(FMetrics);
    FMonLogThread->SetWriteOutInterval(FHistoryOptions.WriteOutInterval);
    FMonLogThread->SetKeepDays(FHistoryOptions.KeepDays);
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

TMessageLog* TVYRDataWebserver::MessageLog() const {
    std::lock_guard<std::mutex> guard(FMonLogThreadLock);
    return FMessageLog.get();
}

void TVYRDataWebserver::StartGetData() {
    std::erase_if(FPolls, [](const auto& poll) { return poll->Finished(); });
    auto poll = TThread::CreateSuspended<TGetDataFromComSvr>("127.0.0.1", FComSvrPort);
    poll->SetOnGetData([this](TGetDataFromComSvr&, const std::string& DataStr) { ComSvrGetData(DataStr); });
    poll->SetOnPollFailed([this](TGetDataFromComSvr&, const std::string& Reason) { PollFailed(Reason); });
    poll->SetOnGetMessages(
        [this](TGetDataFromComSvr&, const std::string& DataStr) { ComSvrGetMessages(DataStr); });
    poll->SetOnMessagesFailed(
        [this](TGetDataFromComSvr&, const std::string& Reason) { MessagesFailed(Reason); });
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

void TVYRDataWebserver::ComSvrGetMessages(const std::string& DataStr) {
    std::vector<TControllerMessage> served;
    try {
        served = ParseControllerMessages(DataStr);
    } catch (const EJSONError& e) {
        MessagesFailed(e.what());
        return;
    }
    if (FMessagesFailing)
        LogInfo(ComSvrAddress() + "messages", "the controller's messages come again");
    FMessagesFailing = false;
    const std::vector<TControllerMessage> fresh = FMessageIntake.TakeNew(served);
    KeepMessages(fresh);
    if (fresh.empty())
        return;
    FMetrics->MessagesReceived(fresh.size(), ArrivalOf(fresh.back()));
    if (FMqtt)
        FMqtt->PublishMessages(fresh);
}

// Messages that could not be saved are tried again with every poll, the new
// ones behind them; what a failed append stored already is not stored twice.
void TVYRDataWebserver::KeepMessages(const std::vector<TControllerMessage>& Fresh) {
    FUnsavedMessages.insert(FUnsavedMessages.end(), Fresh.begin(), Fresh.end());
    if (FUnsavedMessages.size() > MaxUnsavedMessages)
        FUnsavedMessages.erase(FUnsavedMessages.begin(),
                               FUnsavedMessages.end() - static_cast<std::ptrdiff_t>(MaxUnsavedMessages));
    TMessageLog* log = MessageLog();
    if (FUnsavedMessages.empty() || log == nullptr)
        return;
    try {
        log->Append(FUnsavedMessages);
    } catch (const std::exception& e) {
        if (FMessageSaveFailure.Failed(e.what()))
            LogError(MessageFolder(FPath),
                     std::string("messages not saved: ") + e.what() + "; trying again with every poll");
        FMetrics->MessageSavesFailing(true);
        FUnsavedMessages = TMessageIntake(log->Newest()).TakeNew(FUnsavedMessages);
        return;
    }
    if (FMessageSaveFailure.Succeeded())
        LogInfo(MessageFolder(FPath), "messages saved again");
    FMetrics->MessageSavesFailing(false);
    FUnsavedMessages.clear();
}

// The newest message kept before the start is no news: its time is known to
// /metrics and it is the retained message on MQTT, but it is not taken again.
void TVYRDataWebserver::RememberNewestMessage() {
    TMessageLog* log = MessageLog();
    std::optional<TControllerMessage> newest;
    try {
        newest = log ? log->Newest() : std::nullopt;
    } catch (const std::exception& e) {
        // The service runs on; a message it kept before may be taken again.
        LogError(MessageFolder(FPath), std::string("the newest kept message cannot be read: ") + e.what());
    }
    FMessageIntake = TMessageIntake(newest);
    if (!newest)
        return;
    FMetrics->KnowNewestMessage(ArrivalOf(*newest));
    if (FMqtt)
        FMqtt->KnowNewestMessage(*newest);
}

void TVYRDataWebserver::MessagesFailed(const std::string& Reason) {
    if (FMessagesFailing)
        return;
    FMessagesFailing = true;
    LogWarning(ComSvrAddress() + "messages",
               Reason + "; the controller's messages are not kept until they come (values are)");
}

// Graphs are drawn once the log thread runs: the day files below FPath are
// then set up (a crash's leftovers cleared) and kept saved after every poll.
bool TVYRDataWebserver::PaintGraph(TPainter& Painter, TGraphRequest& Request) {
    if (!MonLogThread())
        return false;
    // The time axis breaks curves at gaps of a few polls.
    Request.Form.PollInterval = PollInterval;
    Request.Messages = MessageLog();
    RenderGraph(Painter, FPath, Request);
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

void TVYRDataWebserver::PollFailed(const std::string& Reason) {
    FPollFailures.Failed(Reason);
    FMetrics->PollFailed();
    PublishReceived({});
}

} // namespace vyr
