// The log thread: keeps today's samples, journals every poll, writes the day
// files out every few minutes and starts a new day when the calendar day
// changes.
#include "datasvc/history/uMonLogThread.h"

#include "datasvc/history/uDaySummaryStore.h"
#include "datasvc/history/uPastDaySummaries.h"
#include "datasvc/history/uLogFolder.h"
#include "datasvc/history/uRetention.h"
#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

namespace vyr {

namespace {

// Added to the wait for midnight, so that the clock has surely passed it when
// the thread looks again.
constexpr std::chrono::milliseconds cPastMidnight{50};

// The time from `now` until the next midnight of its calendar, as a steady
// clock deadline. A clock that is set meanwhile shifts the wake-up; the next
// AddEntry sees the new day anyway.
std::chrono::steady_clock::time_point NextMidnight(TDateTime now) {
    const double msecsLeft = (DateOf(now) + 1.0 - now) * MSecsPerDay;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(msecsLeft)) +
           cPastMidnight;
}

// Adds the samples that the day's lists do not hold yet; returns how many.
int RestoreSamples(TMonLogSummery& Day, const std::vector<TDaySample>& Samples) {
    std::set<int32_t> monitors;
    for (const TDaySample& sample : Samples)
        monitors.insert(sample.MIndex);
    int restored = 0;
    for (const int32_t index : monitors)
        restored += Day.ListOf(index)->AddMissing(Samples);
    return restored;
}

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

} // namespace

TMonLogThread::TMonLogThread(std::string Path, const TSettings& Settings)
    : FPath(WithTrailingSlash(std::move(Path))), FSettings(std::make_unique<TSettings>(Settings)) {}

TMonLogThread::~TMonLogThread() = default;

TDateTime TMonLogThread::CurrentTime() const {
    return Now();
}

void TMonLogThread::SetOnProgramLog(TOnProgramLog handler) {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    FOnProgramLog = std::move(handler);
}

TOnProgramLog TMonLogThread::ProgramLogHandler() {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    return FOnProgramLog;
}

// Never called while FLock is held: the hand-over waits for the main thread,
// which may itself be waiting for FLock in AddEntry.
void TMonLogThread::DoProgramLog(const std::string& LogText) {
    const TOnProgramLog handler = ProgramLogHandler();
    if (!handler)
        return;
    const std::string text = FormatDateTime("dd.mm.yyyy hh:nn:ss,zzz", Now()) + ": " + LogText;
    TMainThread::Synchronize([&handler, &text] { handler(text); });
}

void TMonLogThread::Execute() {
    std::exception_ptr error;
    try {
        DoProgramLog("MonLogThread: Started");
        SetName("MonLoggingThread");
        PrepareLogFolder();
        SetUp();
        SummarizePastDays();
        while (SleepUntil(NextMidnight(CurrentTime())))
            RollOverIfNewDay();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        DoProgramLog("MonLogThread: Stopped");
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    try {
        TearDown();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
}

// Leftovers of a crash go first, so that they are not mistaken for anything;
// a folder that cannot be written is told now and the service runs on: the
// saves retry and keep their samples until it can be written again.
void TMonLogThread::PrepareLogFolder() {
    const std::string folder = DayFileFolder(FPath);
    const std::string why = WhyNotWritable(folder);
    if (!why.empty()) {
        FSaveFailures.FolderFailed(folder, why);
        PublishSaveState();
        return;
    }
    if (const int removed = RemoveLeftoverTempFiles(folder); removed > 0)
        LogInfo(folder, "removed " + std::to_string(removed) + " temporary files that a crash left");
}

// Today's lists of the configured monitors, each holding what its day file
// holds already. A file that cannot be read does not stop the set-up: its
// list takes it over at a later save, and a damaged one is moved aside.
void TMonLogThread::SetUp() {
    std::lock_guard<std::mutex> lock(FLock);
    FMonitorList = std::make_unique<TMonitorList>();
    FMonLogSummery = std::make_unique<TMonLogSummery>();
    FMonLogSummery->SetDate(CurrentTime());
    FMonLogSummery->LoadFromDirectory(FPath);
    for (const int32_t index : FSettings->MonitorListe()) {
        if (FMonLogSummery->WebLogOfIndex(index))
            continue; // one list per monitor: no two lists write one file
        auto list = std::make_unique<TMonLogList>();
        list->SetDate(FMonLogSummery->Date());
        list->SetMIndex(index);
        FMonLogSummery->Add(std::move(list));
    }
    for (int i = 0; i < FMonLogSummery->Count(); ++i) {
        TMonLogList* list = FMonLogSummery->Items(i);
        list->AdoptFile(DayFileName(FPath, list->MIndex(), FMonLogSummery->Date()));
    }
    FJournal = std::make_unique<TPollJournal>(PollJournalName(FPath));
    ReplayJournalLocked();
    FFinalBefore = DateOf(FMonLogSummery->Date());
    FWriteOutDue = std::chrono::steady_clock::now() + FWriteOutInterval;
    PublishPendingLocked();
    RemoveOldDayFilesLocked();
}

// The polls go on meanwhile: the lock is taken only to see that the day file
// is still there once its summary is written, since a change of day (started
// by a poll) may have removed it under -keepdays, and its summary goes too.
void TMonLogThread::SummarizePastDays() {
    const std::string folder = DayFileFolder(FPath);
    const auto started = std::chrono::steady_clock::now();
    const long long madeBefore = TDaySummaryStore::Process().Made();
    for (const TDayFileRef& file : PastDayFiles(folder, FFinalBefore.load())) {
        if (Terminated())
            return;
        PreparePastDaySummary(file, FFinalBefore.load());
        std::lock_guard<std::mutex> lock(FLock);
        if (!FileSystem().Exists(file.Filename))
            FileSystem().RemoveFileQuietly(DaySummaryFileName(file.Filename));
    }
    if (const long long made = TDaySummaryStore::Process().Made() - madeBefore; made > 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.1f s", seconds);
        LogInfo(folder, "made the summaries of " + std::to_string(made) + " past day files in " + took);
    }
}

void TMonLogThread::RemoveOldDayFilesLocked() {
    if (FKeepDays <= 0)
        return;
    const TDateTime firstKept = DateOf(FMonLogSummery->Date()) - (FKeepDays - 1);
    const std::string folder = DayFileFolder(FPath);
    if (const int removed = RemoveDayFilesBefore(folder, firstKept); removed > 0)
        LogInfo(folder, "removed " + std::to_string(removed) + " day files of the days before " +
                            FormatDateTime("dd.mm.yyyy", firstKept) + " (-keepdays " +
                            std::to_string(FKeepDays) + ")");
}

// What the journal holds and the day files do not (the service ended
// without writing them out) goes back into them now, durably, before the
// journal's records are written over.
void TMonLogThread::ReplayJournalLocked() {
    std::vector<TJournalPoll> polls;
    try {
        polls = FJournal->Recover();
    } catch (const EVyrError& e) {
        LogError(FJournal->Filename(),
                 std::string("cannot read the poll journal, the samples it holds of the "
                             "last run cannot be brought back: ") +
                     e.what());
        return;
    }
    if (polls.empty())
        return;
    const TDateTime today = DateOf(FMonLogSummery->Date());
    std::map<TDateTime, std::vector<TDaySample>> byDay;
    for (const TJournalPoll& poll : polls) {
        std::vector<TDaySample>& day = byDay[DateOf(poll.Day)];
        day.insert(day.end(), poll.Samples.begin(), poll.Samples.end());
    }
    int restored = 0;
    for (const auto& [day, daySamples] : byDay) {
        if (day != today) {
            ReplayEarlierDayLocked(day, daySamples);
            continue;
        }
        restored += RestoreSamples(*FMonLogSummery, daySamples);
    }
    if (restored > 0)
        LogInfo(FJournal->Filename(), "brought back " + std::to_string(restored) +
                                          " samples of today from the poll journal that the day files "
                                          "did not hold yet");
    WriteOutAndTellLocked();
}

// The files of an earlier day are done once this is written: what cannot be
// saved now is told as lost.
void TMonLogThread::ReplayEarlierDayLocked(TDateTime Day, const std::vector<TDaySample>& Samples) {
    TMonLogSummery day;
    day.SetDate(Day);
    day.SetDirectory(FPath);
    const int restored = RestoreSamples(day, Samples);
    if (restored == 0)
        return;
    const std::vector<TDayFileSaveResult> results = day.SaveEachToDirectory(FPath);
    CountSaves(results);
    FSaveFailures.GiveUp(results, "the poll journal was read at start");
    PublishSaveState();
    if (std::any_of(results.begin(), results.end(),
                    [](const TDayFileSaveResult& result) { return bool(result.Error); }))
        return;
    LogInfo(FJournal->Filename(), "brought back " + std::to_string(restored) + " samples of " +
                                      FormatDateTime("dd.mm.yyyy", Day) +
                                      " from the poll journal that the day files did not hold yet");
}

bool TMonLogThread::IsSetUp() {
    std::lock_guard<std::mutex> lock(FLock);
    return FMonLogSummery != nullptr;
}

void TMonLogThread::RollOverIfNewDay() {
    std::lock_guard<std::mutex> lock(FLock);
    RollOverIfNewDayLocked();
}

// Both the watch at midnight and AddEntry start the new day, whichever comes
// first: a sample taken after midnight never lands in yesterday's files.
void TMonLogThread::RollOverIfNewDayLocked() {
    const TDateTime now = CurrentTime();
    if (DateOf(FMonLogSummery->Date()) == DateOf(now))
        return;
    SaveBeforeLettingGoLocked("the day ended");
    SummarizeEndedDayLocked();
    FFinalBefore = DateOf(now);
    ForgetPendingLocked();
    FMonLogSummery->Clear();
    FMonLogSummery->SetDate(now);
    FMonLogSummery->LoadFromDirectory(FPath);
    RemoveOldDayFilesLocked();
}

// The ended day's files are never written again: their summaries are made
// now, so that the first long graph does not have to. A file with unsaved
// samples is left to the first reader after its last save.
void TMonLogThread::SummarizeEndedDayLocked() {
    const TDateTime day = DateOf(FMonLogSummery->Date());
    for (int i = 0; i < FMonLogSummery->Count(); ++i) {
        const auto* item = FMonLogSummery->Items(i);
        if (item->UnsavedCount() == 0)
            TDaySummaryStore::Process().WriteFor({day, DayFileName(FPath, item->MIndex(), day)});
    }
}

// Every file on its own and durable now: the way without a journal. True
// when every sample is saved.
bool TMonLogThread::SaveDayLocked() {
    const std::vector<TDayFileSaveResult> results = FMonLogSummery->SaveEachToDirectory();
    CountSaves(results);
    FSaveFailures.Take(results);
    PublishSaveState();
    bool allSaved = true;
    for (int i = 0; i < FMonLogSummery->Count(); ++i)
        allSaved = allSaved && FMonLogSummery->Items(i)->UnsavedCount() == 0;
    if (allSaved && FJournal)
        FJournal->StartNewRun();
    return allSaved;
}

bool TMonLogThread::WriteOutDueLocked() const {
    return std::chrono::steady_clock::now() >= FWriteOutDue;
}

// The day files brought up to date from memory without a flush each, then
// one flush of the file system for all of them. Only when everything the
// journal holds is durable in the day files does it start a new run; until
// then its records stay, and a crash brings them back.
std::vector<TDayFileSaveResult> TMonLogThread::WriteOutLocked() {
    FWriteOutDue = std::chrono::steady_clock::now() + FWriteOutInterval;
    std::vector<TDayFileSaveResult> results = FMonLogSummery->SaveEachToDirectory({}, TDayFileFlush::dfLater);
    try {
        FileSystem().SyncFileSystem(FPath);
    } catch (const EVyrError& e) {
        // Nothing written is known durable, and after a failed flush the
        // kernel may have dropped what it could not write: every file is
        // written whole by the next save, and counts as failed until then.
        for (int i = 0; i < FMonLogSummery->Count(); ++i)
            FMonLogSummery->Items(i)->ForgetWhatIsOnDisk();
        for (TDayFileSaveResult& result : results) {
            result.Error = std::current_exception();
            result.Message = e.what();
            for (int i = 0; i < FMonLogSummery->Count(); ++i)
                if (DayFileName(FPath, FMonLogSummery->Items(i)->MIndex(), FMonLogSummery->Date()) ==
                    result.Filename)
                    result.Unsaved = FMonLogSummery->Items(i)->UnsavedCount();
        }
        return results;
    }
    const bool allSaved = std::none_of(results.begin(), results.end(),
                                       [](const TDayFileSaveResult& result) { return bool(result.Error); });
    if (allSaved && FJournal)
        FJournal->StartNewRun();
    return results;
}

bool TMonLogThread::WriteOutAndTellLocked() {
    const std::vector<TDayFileSaveResult> results = WriteOutLocked();
    CountSaves(results);
    FSaveFailures.Take(results);
    PublishSaveState();
    return std::none_of(results.begin(), results.end(),
                        [](const TDayFileSaveResult& result) { return bool(result.Error); });
}

// The poll's samples into the journal, durably. False when they are not
// there: the journal cannot be written, or it is full and the day files
// cannot be written out to make room.
bool TMonLogThread::JournalPollLocked(const std::string& Records, std::string& Failure) {
    if (!FJournal)
        return false;
    try {
        const int64_t before = FJournal->WrittenBytes();
        bool journaled = FJournal->Append(FMonLogSummery->Date(), Records);
        if (!journaled) {
            // Full: the day files take everything, this poll included, and
            // the journal starts a new run once they hold it durably.
            journaled = WriteOutAndTellLocked() && FJournal->Empty();
        }
        if (FMetrics)
            FMetrics->BytesWritten(static_cast<std::uint64_t>(FJournal->WrittenBytes() - before));
        return journaled;
    } catch (const EVyrError& e) {
        Failure = e.what();
        return false;
    }
}

// A failure of the journal is told when it begins or changes its cause, its
// end once. While the day files cannot be saved either, their line tells the
// cause (a folder that cannot be written is one line, not two).
void TMonLogThread::TellJournalLocked(const std::string& Failure) {
    if (Failure.empty()) {
        if (!FJournalFailure.empty())
            LogInfo(FJournal->Filename(), "the poll journal is written again");
        FJournalFailure.clear();
        return;
    }
    const std::string cause = CauseOf(Failure);
    if (cause == FJournalFailure)
        return;
    FJournalFailure = cause;
    LogError(FJournal->Filename(),
             "cannot write the poll journal, the day files are saved at every poll meanwhile: " + Failure);
}

// What readers see of the samples not written out yet.
void TMonLogThread::PublishPendingLocked() {
    for (int i = 0; i < FMonLogSummery->Count(); ++i) {
        const TMonLogList* list = FMonLogSummery->Items(i);
        TPendingSamples::Process().Put(DayFileName(FPath, list->MIndex(), FMonLogSummery->Date()),
                                       list->PendingTail());
    }
}

void TMonLogThread::ForgetPendingLocked() {
    for (int i = 0; i < FMonLogSummery->Count(); ++i)
        TPendingSamples::Process().Forget(
            DayFileName(FPath, FMonLogSummery->Items(i)->MIndex(), FMonLogSummery->Date()));
}

void TMonLogThread::CountSaves(const std::vector<TDayFileSaveResult>& Results) const {
    if (!FMetrics)
        return;
    for (const TDayFileSaveResult& result : Results) {
        FMetrics->BytesWritten(static_cast<std::uint64_t>(result.BytesWritten));
        if (result.Error)
            FMetrics->SaveFailed();
    }
}

// The last chance of the samples kept: one more save; what still fails is
// given up and told.
void TMonLogThread::SaveBeforeLettingGoLocked(const std::string& When) {
    const std::vector<TDayFileSaveResult> results = WriteOutLocked();
    CountSaves(results);
    FSaveFailures.Take(results);
    FSaveFailures.GiveUp(results, When);
    PublishSaveState();
}

void TMonLogThread::PublishSaveState() const {
    if (FMetrics)
        FMetrics->DayFileSavesFailing(FSaveFailures.AnyFailing());
}

void TMonLogThread::TearDown() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FMonLogSummery) {
        try {
            SaveBeforeLettingGoLocked("the service stopped");
        } catch (...) {
            ForgetPendingLocked();
            throw;
        }
        ForgetPendingLocked();
    }
    FJournal.reset();
    FMonLogSummery.reset();
    FMonitorList.reset();
    FSettings.reset();
}

void TMonLogThread::AddEntry(const TMonitorList& MonitorList) {
    DoProgramLog("MonLogThread: AddEntry");
    std::lock_guard<std::mutex> lock(FLock);
    if (!FMonLogSummery)
        return;
    RollOverIfNewDayLocked();
    FMonitorList->Assign(MonitorList);
    const std::string records = FMonLogSummery->AddMonitorValues(*FMonitorList);
    if (FMetrics)
        FMetrics->SamplesAppended(static_cast<std::uint64_t>(FMonitorList->Count()));
    // A write-out that holds this poll too makes it durable with its one
    // flush: the journal is not needed for it. While saves fail, every poll
    // writes out, so that a folder that can be written again has the day
    // files up to date, and is told so, at once rather than minutes later.
    const bool writeOut = WriteOutDueLocked() || FSaveFailures.AnyFailing();
    if (!(writeOut && WriteOutAndTellLocked())) {
        std::string journalFailure;
        if (JournalPollLocked(records, journalFailure))
            TellJournalLocked({});
        else if (SaveDayLocked() && !journalFailure.empty())
            TellJournalLocked(journalFailure);
    }
    PublishPendingLocked();
}

} // namespace vyr
