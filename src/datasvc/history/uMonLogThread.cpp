// The log thread: keeps today's samples, saves them after every poll and
// starts a new day when the calendar day changes.
#include "datasvc/history/uMonLogThread.h"
#include "datasvc/history/uLogFolder.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"

#include <chrono>
#include <exception>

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
        LogError(folder,
                 "cannot write the Log folder, the samples stay in memory until it can be written: " + why);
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
    // What a crash left unsaved of earlier days is lost: their files are done.
    FFinalBefore = DateOf(FMonLogSummery->Date());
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
    FFinalBefore = DateOf(now);
    FMonLogSummery->Clear();
    FMonLogSummery->SetDate(now);
    FMonLogSummery->LoadFromDirectory(FPath);
}

void TMonLogThread::SaveDayLocked() {
    const std::vector<TDayFileSaveResult> results = FMonLogSummery->SaveEachToDirectory();
    CountSaves(results);
    FSaveFailures.Take(results);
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
    const std::vector<TDayFileSaveResult> results = FMonLogSummery->SaveEachToDirectory();
    CountSaves(results);
    FSaveFailures.Take(results);
    FSaveFailures.GiveUp(results, When);
}

void TMonLogThread::TearDown() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FMonLogSummery)
        SaveBeforeLettingGoLocked("the service stopped");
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
    FMonLogSummery->AddMonitorValues(*FMonitorList);
    if (FMetrics)
        FMetrics->SamplesAppended(static_cast<std::uint64_t>(FMonitorList->Count()));
    SaveDayLocked();
}

} // namespace vyr
