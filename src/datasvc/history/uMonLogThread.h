#pragma once
// The log thread: keeps today's samples, journals every poll and writes the
// day files out every few minutes.
#include "datasvc/history/uHistoryCounters.h"
#include "datasvc/history/uMonLogFiles.h"
#include "datasvc/history/uPollJournal.h"
#include "datasvc/history/uSaveFailureLog.h"
#include "platform/core/Thread.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vyr {

using TOnProgramLog = std::function<void(const std::string& LogText)>;

// Keeps today's samples. Every poll's samples go to the poll journal in one
// record with one flush (durable when AddEntry returns); the day files are
// written out from memory every WriteOutInterval, when the journal is full,
// at the end of the day and at stop, and flushed together (one flush of the
// file system); only then does the journal start a new run. A poll at which
// a write-out is due is made durable by the write-out alone: one flush per
// poll at most (a day's first write-out makes its files, two flushes each). Readers see the
// samples not written out yet through TPendingSamples. When the journal
// cannot be written, every poll saves the day files durably, each on its own,
// as it would without a journal.
//
// Its own thread sets up (clears what a crash left in the Log folder, checks
// that it can be written, takes today's files over, brings back what the
// journal holds and the day files do not) and then only sleeps until the next
// midnight (or a stop) to start the new day. Between set-up and that sleep it
// makes the summaries past days lack (uPastDaySummaries.h), a file at a time. Create it with
// TThread::CreateSuspended<TMonLogThread>(Path, Settings), Start() it; its
// owner joins it (see TThread).
//
// A save that fails is told once per file and cause (TSaveFailureLog); its
// samples stay in memory and go to the disk with the next save that
// succeeds, which every poll tries while saves fail. Bound: the samples of
// the current day. Whatever is still unsaved when the day ends or the
// service stops is tried once more and then given up, with an error line
// per file that says how many samples are lost.
class TMonLogThread : public TThread {
  public:
    static constexpr std::chrono::milliseconds DefaultWriteOutInterval{std::chrono::minutes(5)};

    TMonLogThread(std::string Path, const TSettings& Settings);
    ~TMonLogThread() override;

    // Appends a sample of every monitor of MonitorList (only those: the
    // caller passes the monitors whose values came in) and saves the day's
    // files. Does nothing before set-up or after tear-down. A failed save is
    // told by this thread, not raised; its samples wait for the next save.
    void AddEntry(const TMonitorList& MonitorList);
    // The start of the day this thread keeps samples of: the files of the
    // days before it are written no more. 0 before the set-up.
    TDateTime FinalBefore() const { return FFinalBefore.load(); }

    void SetOnProgramLog(TOnProgramLog handler);
    // Where samples appended, saves and bytes written are counted; set before Start().
    void SetMetrics(std::shared_ptr<THistoryCounters> Metrics) { FMetrics = std::move(Metrics); }
    // True from the end of the set-up until the tear-down: AddEntry logs.
    bool IsSetUp();
    // How often the day files are written out from memory; zero writes them
    // at every poll. Set before Start().
    void SetWriteOutInterval(std::chrono::milliseconds Interval) { FWriteOutInterval = Interval; }
    // Day files of more than this many days (today included) are removed at
    // start and at each new day; 0 keeps them all. Set before Start().
    void SetKeepDays(int Days) { FKeepDays = Days; }

  protected:
    void Execute() override;
    // "dd.mm.yyyy hh:nn:ss,zzz: " + text to the handler, on the main thread.
    void DoProgramLog(const std::string& LogText);
    // The clock that decides the day of the samples kept; tests move it.
    virtual TDateTime CurrentTime() const;

  private:
    void PrepareLogFolder();
    void SetUp();
    void SummarizePastDays();
    void ReplayJournalLocked();
    void ReplayEarlierDayLocked(TDateTime Day, const std::vector<TDaySample>& Samples);
    void RollOverIfNewDay();
    void RollOverIfNewDayLocked();
    void SummarizeEndedDayLocked();
    bool JournalPollLocked(const std::string& Records, std::string& Failure);
    void TellJournalLocked(const std::string& Failure);
    bool SaveDayLocked();
    bool WriteOutDueLocked() const;
    std::vector<TDayFileSaveResult> WriteOutLocked();
    // WriteOutLocked, its outcome counted and told; true when every file is saved.
    bool WriteOutAndTellLocked();
    void PublishPendingLocked();
    void ForgetPendingLocked();
    void RemoveOldDayFilesLocked();
    void CountSaves(const std::vector<TDayFileSaveResult>& Results) const;
    // Whether day-file saves fail, to the metrics.
    void PublishSaveState() const;
    void SaveBeforeLettingGoLocked(const std::string& When);
    void TearDown();
    TOnProgramLog ProgramLogHandler();

    const std::string FPath;
    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TMonLogSummery> FMonLogSummery;
    std::unique_ptr<TMonitorList> FMonitorList;
    TOnProgramLog FOnProgramLog;
    TSaveFailureLog FSaveFailures;
    std::mutex FLock;
    // Guards FOnProgramLog alone; never held while anything else runs.
    std::mutex FHandlerLock;
    std::shared_ptr<THistoryCounters> FMetrics;
    std::atomic<TDateTime> FFinalBefore{0};
    std::unique_ptr<TPollJournal> FJournal;
    // The failure of the journal told last; empty while it works.
    std::string FJournalFailure;
    std::chrono::milliseconds FWriteOutInterval = DefaultWriteOutInterval;
    std::chrono::steady_clock::time_point FWriteOutDue;
    int FKeepDays = 0;
};

} // namespace vyr
