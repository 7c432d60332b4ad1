#pragma once
// The data service's worker: it loads the settings and the monitor catalogue,
// runs the web server on WebServerPort, starts the log thread and polls the
// com service every ten seconds. Also the request dispatch and the page
// templates of the web folder (see uVYRDataWebserverPages.cpp).
#include "datasvc/uFailureLog.h"
#include "datasvc/uGetDataFromComSvc.h"
#include "datasvc/uMetrics.h"
#include "datasvc/uMqttPublisher.h"
#include "datasvc/uMonLogThread.h"
#include "datasvc/uPhpPage.h"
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

// Kind of a requested document, by its extension.
enum class TFileKind {
    fkUnknown,
    fkHtml,
    fkCss,
    fkPhp,
    fkScript,
    fkPng,
    fkBmp,
    fkJpeg,
    fkJson,
    fkVyr,
    fkCsv
};

// Ext with its dot, any case: ".html" -> fkHtml; unknown or empty -> fkUnknown.
TFileKind GetFileKind(const std::string& Ext);

// The request's document as a path relative to the web folder, starting with
// '/': "", "/" and "//" give "/index.html"; "/sub/Page.HTML" stays as it is.
std::string MapDocument(const std::string& Document);
// From the last '.' of the last segment to the end; empty when there is none.
std::string ExtractFileExt(const std::string& RelPath);

// Value of the last "name=value" entry whose name equals Name in any case;
// empty when there is none.
std::string GetParamValue(const std::vector<std::string>& Params, const std::string& Name);
std::string GetParamValue(const THttpRequest& Request, const std::string& Name);

// The file a RelPath names: its absolute path, when it is a regular file that
// lies inside the web folder with symbolic links resolved. Nothing for a ".." segment, a NUL
// byte, a folder, a missing file or a link that leads out of the web folder.
std::optional<std::string> ResolveWebFile(const std::string& WebFolder, const std::string& RelPath);

// ---- Page templates -------------------------------------------------------

// A placeholder: "#[Monitor" ... "]#", naming a monitor by "(index)" and a
// field by "<word>" (in any order). Field words: wert (also any unknown word),
// einheit, faktor, name, index, abonement.

// The text of Field for monitor M, or nothing when there is none (an
// ehPuPumpe value without a text). Numbers use the regional separator.
std::optional<std::string> RenderMonitorField(const TMonitor& M, const std::string& Field);

// One pass: Text with its first placeholder replaced, or nothing when the pass
// replaces nothing (no placeholder, no "]#", no "(" or integer index, no such
// monitor, no "<", or a value without a text).
std::optional<std::string> ReplaceMonitorTag(const std::string& Text, const TMonitorList& Catalogue);

// Upper bound of replacements in one page, so that a monitor whose name holds
// a placeholder that leads back to itself cannot keep a request busy forever.
inline constexpr int MaxTagReplacements = 100000;

// The substitution loop over a page whose line breaks are CR LF (as
// JoinLines makes them): passes of ReplaceMonitorTag, each followed by a
// rejoin of the lines, until a pass replaces nothing or MaxReplacements passes
// have run; the text is then served as it stands. Done in one left-to-right
// scan that resumes where the last placeholder was replaced, with the same
// result as the passes.
std::string FillMonitorTags(const std::string& Text, const TMonitorList& Catalogue,
                            int MaxReplacements = MaxTagReplacements);

// Lines end at CR LF, LF or CR; a final line break does not start a new line.
std::vector<std::string> SplitLines(std::string_view Text);
// Every line followed by CR LF, the last one included.
std::string JoinLines(const std::vector<std::string>& Lines);

// ---- Static files -----------------------------------------------------------

// A text page (html, css, php, script): placeholders filled, status 200,
// CR LF line breaks. A PHP page with an interpreter at PathToPHP is answered
// by AnswerPhpPage instead (see there; returns its web-log text). A file that
// cannot be read raises.
std::string AnswerTextPage(const std::string& FileName, TFileKind Kind, const std::string& WebFolder,
                           const std::string& PathToPHP, const TMonitorList& Catalogue,
                           THttpResponse& Response, std::chrono::milliseconds TimeLimit = PhpTimeLimit,
                           const TPhpRequest& Php = {});
// The file's bytes with its media type and Content-Disposition: attachment.
void AnswerImageFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response);
// An existing ".json" file of the web folder, as it is.
void AnswerJsonFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response);

// ---- The worker ---------------------------------------------------------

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

    // The log thread's renderer on a painter; false while there is no log thread.
    bool PaintGraph(TPainter& Painter, int width, int height, TColor BackColor,
                    TMonitorGraphList& MonitorGraphList, TDateTime Start, TDateTime Ende, int YIndex,
                    bool Legend, const TRenderLimit& Limit);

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
    void PollFailed(const std::string& Reason);
    void AnswerMetrics(THttpResponse& Response) const;
    void AnswerCatalogue(THttpResponse& Response) const;
    void AnswerCsv(const THttpRequest& Request, THttpResponse& Response) const;
    void AnswerVyr(const THttpRequest& Request, THttpResponse& Response);

    const std::string FPath;
    const int32_t FComSvrPort;
    const std::string FBindAddress;
    std::unique_ptr<THttpServer> FHttp;
    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TMonitorList> FMonitorList;
    // One thread per poll, owned by this worker (thread) alone: finished ones
    // are joined when the next poll starts, the rest in the stop sequence.
    std::vector<TThread::TPtr<TGetDataFromComSvr>> FPolls;
    TPollFailureLog FPollFailures;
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
    // Why the log thread ended by itself (under FMonLogThreadLock); a worker
    // without it would serve pages but keep no history, so it ends too.
    std::string FMonLogThreadEnded;
    std::atomic<uint16_t> FListeningPort{0};
};

} // namespace vyr
