#pragma once
// The data service's worker: it loads the settings and the monitor catalogue,
// runs the web server on WebServerPort, starts the log thread and polls the
// com service every ten seconds; its value intake sets each poll's values
// and hands them to the history, Prometheus and MQTT; its dispatch answers
// every request of the web server (uVYRDataWebserverDispatch.cpp).
#include "datasvc/history/uSaveFailureLog.h"
#include "datasvc/poll/uPollFailureLog.h"
#include "datasvc/poll/uGetDataFromComSvc.h"
#include "datasvc/poll/uMessageIntake.h"
#include "datasvc/publish/uMetrics.h"
#include "datasvc/publish/uMqttPublisher.h"
#include "datasvc/history/uMessageLog.h"
#include "datasvc/history/uMonLogThread.h"
#include "datasvc/graph/uGraphRequest.h"
#include "datasvc/web/uPhpPage.h"
#include "datasvc/web/uRenderAdmission.h"
#include "datasvc/web/uStaticFiles.h"
#include "datasvc/web/uWebRequest.h"
#include "platform/gfx/Canvas.h"
#include "platform/net/HttpServer.h"
#include "platform/core/Thread.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

using TOnWebLog = std::function<void(const std::string& LogText)>;
using TOnDisplayBitmap = std::function<void(const TBitmap& bmp)>;

class TVYRDataWebserver : public TThread {
  public:
    static constexpr int32_t DefaultComSvrPort = 9997;
    // A poll of the com service every PollInterval, the first one a whole
    // interval after the start. The same loop pings systemd's watchdog, at
    // least every WatchdogPingInterval() when that is shorter.
    static constexpr std::chrono::milliseconds PollInterval{10000};

    // Path: the folder with settings.dat, monitorlist.json and www/, with a
    // trailing '/'. ComSvrPort: where the com service answers on 127.0.0.1.
    // BindAddress: where the web server listens (empty: every address).
    explicit TVYRDataWebserver(std::string Path, int32_t ComSvrPort = DefaultComSvrPort,
                               std::string BindAddress = {});
    ~TVYRDataWebserver() override;

    // How the history is kept (the "-writeout" and "-keepdays" switches);
    // set before Start().
    struct THistoryOptions {
        std::chrono::milliseconds WriteOutInterval = TMonLogThread::DefaultWriteOutInterval;
        int KeepDays = 0;
    };
    void SetHistoryOptions(const THistoryOptions& Options) { FHistoryOptions = Options; }

    // How graph renders wait their turn (uRenderAdmission.h); set before Start().
    void SetRenderAdmissionOptions(const TRenderAdmissionOptions& Options) {
        FRenderAdmission = std::make_unique<TRenderAdmission>(Options);
    }
    // Where graph requests wait for their turn to render; they hold no
    // request thread meanwhile.
    const TRenderAdmission& RenderAdmission() const { return *FRenderAdmission; }

    // Observers; set before Start(). Both run on the main thread.
    void SetOnWebLog(TOnWebLog handler) { FOnWebLog = std::move(handler); }
    void SetOnDisplayBitmap(TOnDisplayBitmap handler) { FOnDisplayBitmap = std::move(handler); }

    // The port the web server listens on; 0 before it listens and after it stopped.
    uint16_t ListeningPort() const { return FListeningPort.load(); }
    // True once the log thread has set up today's history, so that a poll
    // delivered now is kept.
    bool HistoryReady() const;

    // The value intake (main thread): the received-values document's values go
    // into the catalogue, and the log thread logs a sample of each catalogue
    // monitor that the document carries, of no other. A body that is no
    // received-values document (see ParseReceivedValues) is a failed poll:
    // told once while polls keep failing, the values shown stay, nothing is
    // logged. A failed save is told by the log thread.
    void ComSvrGetData(const std::string& DataStr);
    // The message intake (main thread): the messages of the com service's
    // /messages document that are new go to the history, Prometheus and
    // MQTT. A body that is no messages document (an older com service) is
    // told once until one is again; the values are not touched by it.
    void ComSvrGetMessages(const std::string& DataStr);

    // Draws a graph of the day files on a painter; false while there is no
    // log thread (no history yet).
    bool PaintGraph(TPainter& Painter, TGraphRequest& Request);

    // Answers one request of the web server (any request thread).
    void HTTPServerCommandGet(const THttpRequest& Request, THttpResponse& Response);

    // What /metrics serves; counted from any thread.
    TServiceMetrics& Metrics() const { return *FMetrics; }

  protected:
    void Execute() override;
    // The text goes to standard error and, with a handler, to the main thread.
    void DoWebLog(const std::string& LogText);
    void DoDisplayBitmap(const TBitmap& bmp);

  private:
    void LoadConfiguration();
    void LoadCatalogue();
    void RunPollTimer();
    void StopSequence();
    void TellStart() const;
    std::string ComSvrAddress() const;
    THttpServerOptions HttpOptions() const;
    void StartMonLogThread();
    std::vector<TMqttMonitor> PolledMonitors() const;
    void StartMqtt();
    void PublishReceived(const std::vector<const TMonitor*>& Received);
    void OnMonLogThreadFinished(TThread& LogThread);
    void RaiseIfMonLogThreadEnded() const;
    void WaitForHistory();
    void StopMonLogThread();
    void StartGetData();
    void StopPolls();
    TMonLogThread* MonLogThread() const;
    std::string WebFolder() const { return FPath + "www"; }
    // What a request asked for, as /metrics counts it ("page", "graph", ...).
    std::string_view Dispatch(const THttpRequest& Request, THttpResponse& Response);
    void Serve(THttpResponse& Response, const std::function<std::string_view()>& Answer);
    void PollFailed(const std::string& Reason);
    void MessagesFailed(const std::string& Reason);
    void KeepMessages(const std::vector<TControllerMessage>& Fresh);
    void RememberNewestMessage();
    void AnswerMetrics(THttpResponse& Response) const;
    void AnswerCatalogue(THttpResponse& Response) const;
    void AnswerCsv(const THttpRequest& Request, THttpResponse& Response) const;
    // Given: the turn to render that the request waited for; none: it asks for one.
    std::string_view AnswerVyr(const THttpRequest& Request, THttpResponse& Response,
                               const std::shared_ptr<TRenderTurn>& Given = {});
    TRenderTurn TakeRenderTurn(const std::string& Address, THttpResponse& Response);
    void AnswerMessages(const THttpRequest& Request, THttpResponse& Response) const;
    TMessageLog* MessageLog() const;

    const std::string FPath;
    const int32_t FComSvrPort;
    const std::string FBindAddress;
    THistoryOptions FHistoryOptions;
    // Outlives the web server: its handlers give turns back to it.
    std::unique_ptr<TRenderAdmission> FRenderAdmission = std::make_unique<TRenderAdmission>();
    std::unique_ptr<THttpServer> FHttp;
    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TMonitorList> FMonitorList;
    // How monitorlist.json was read, and why it gave no or not all monitors
    // (empty when it did); set before the web server starts.
    std::optional<TTextEncoding> FCatalogueEncoding;
    std::string FCatalogueError;
    // What the page answers tell once (request threads).
    TPageNotes FPageNotes;
    // One thread per poll, owned by this worker (thread) alone: finished ones
    // are joined when the next poll starts, the rest in the stop sequence.
    std::vector<TThread::TPtr<TGetDataFromComSvr>> FPolls;
    TPollFailureLog FPollFailures;
    // Main thread only (the message intake).
    TMessageIntake FMessageIntake;
    bool FMessagesFailing = false;
    // Messages taken but not saved yet (the message files failed), at most
    // MaxUnsavedMessages; and the failure's cause as told.
    static constexpr std::size_t MaxUnsavedMessages = 1000;
    std::vector<TControllerMessage> FUnsavedMessages;
    TFailureCause FMessageSaveFailure;
    // With mqtt.json beside settings.dat; set before the first poll, freed
    // after the intake has closed.
    std::unique_ptr<TMqttPublisher> FMqtt;
    const std::shared_ptr<TServiceMetrics> FMetrics = std::make_shared<TServiceMetrics>();
    TOnWebLog FOnWebLog;
    TOnDisplayBitmap FOnDisplayBitmap;
    // Closed first thing in the stop sequence: no intake reaches a worker
    // that is going away (a poll may be waiting for its answer meanwhile).
    const std::shared_ptr<TDeliveryGate> FIntakeGate = std::make_shared<TDeliveryGate>();
    // Set once on the worker thread while request threads may already ask for
    // graphs; joined and freed only after the web server and the intake have
    // stopped, so the pointers they took stay valid.
    mutable std::mutex FMonLogThreadLock;
    TThread::TPtr<TMonLogThread> FMonLogThread;
    // The controller's messages by day (Log/Messages/), made with the log
    // thread and kept until the worker is destroyed. Written on the worker's
    // main thread alone (Append), read by request threads.
    std::unique_ptr<TMessageLog> FMessageLog;
    // Why the log thread ended by itself (under FMonLogThreadLock); a worker
    // without it would serve pages but keep no history, so it ends too.
    std::string FMonLogThreadEnded;
    std::atomic<uint16_t> FListeningPort{0};
};

} // namespace vyr
