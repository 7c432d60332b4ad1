/*
 * Turns the repeated outcomes of saves into log lines for what has changed. Take compares each
 * result with the cause remembered in FCauseOf, gathers new failures by cause and the recovered
 * files, and logs both after its loop. FolderFailed sets a folder and cause beforehand; the next
 * Take with a file in that folder keeps matching failures quiet, then clears them. The public
 * methods of TSaveFailureLog lock FLock, which its private helpers expect to be held.
 * TFailureCause does the same for a single thing, without a lock.
 */
#include "datasvc/history/uSaveFailureLog.h"

#include "platform/core/Log.h"
#include "platform/files/Paths.h"

namespace vyr {

namespace {

// The files of one folder that fail for one cause in one save.
struct TFailureGroup {
    // Points into the vector given to Take, so a group must not outlive that call.
    std::vector<const TDayFileSaveResult*> Results;
    int Unsaved = 0;
};

void TellGroup(const std::string& Cause, const TFailureGroup& Group) {
    const TDayFileSaveResult& first = *Group.Results.front();
    const std::string kept =
        std::to_string(Group.Unsaved) + " samples stay in memory until a save succeeds: ";
    if (Group.Results.size() == 1) {
        LogError(first.Filename, "cannot save the day file, " + kept + first.Message);
        return;
    }
    LogError(FolderOf(first.Filename),
             "cannot save " + std::to_string(Group.Results.size()) + " day files, " + kept + Cause);
}

} // namespace

std::string CauseOf(const std::string& Message) {
    // "cannot write a.tmp: disk full" gives "disk full"; a message that ends in ": " gives an
    // empty cause.
    const std::size_t colon = Message.rfind(": ");
    return colon == std::string::npos ? Message : Message.substr(colon + 2);
}

void TSaveFailureLog::FolderFailed(const std::string& Folder, const std::string& Message) {
    std::lock_guard<std::mutex> guard(FLock);
    FFailingFolder = WithTrailingSlash(Folder);
    FFolderCause = CauseOf(Message);
    LogError(FFailingFolder,
             "cannot write the Log folder, the samples stay in memory until it can be written: " + Message);
}

// A file of the folder told at start that fails for the cause told then:
// taken as told.
bool TSaveFailureLog::AbsorbedByFolder(const TDayFileSaveResult& Result, const std::string& Cause) {
    if (FFailingFolder.empty() || Cause != FFolderCause ||
        WithTrailingSlash(FolderOf(Result.Filename)) != FFailingFolder)
        return false;
    // Remembered though not logged, so a later good save of this file is still told as a recovery.
    FCauseOf[Result.Filename] = Cause;
    return true;
}

// The first save tried in the folder told at start ends what was told of it:
// the files that still fail are in FCauseOf now, and when none failed the
// folder is told as written again.
void TSaveFailureLog::EndFolderFailure(const std::vector<TDayFileSaveResult>& Results) {
    bool tried = false;
    bool allSaved = true;
    for (const TDayFileSaveResult& result : Results) {
        if (WithTrailingSlash(FolderOf(result.Filename)) != FFailingFolder)
            continue;
        tried = true;
        allSaved = allSaved && !result.Error;
    }
    if (!tried)
        return;
    // When some files still fail nothing is logged here, but the folder is cleared all the same:
    // from then on FCauseOf alone decides what is news.
    if (allSaved)
        LogInfo(FFailingFolder, "the Log folder is written again, the day files are saved");
    FFailingFolder.clear();
    FFolderCause.clear();
}

void TSaveFailureLog::Take(const std::vector<TDayFileSaveResult>& Results) {
    std::lock_guard<std::mutex> guard(FLock);
    std::map<std::string, TFailureGroup> news; // by cause
    std::vector<std::string> recovered;
    for (const TDayFileSaveResult& result : Results) {
        const auto told = FCauseOf.find(result.Filename);
        if (!result.Error) {
            if (told != FCauseOf.end()) {
                recovered.push_back(result.Filename);
                FCauseOf.erase(told);
            }
            continue;
        }
        const std::string cause = CauseOf(result.Message);
        if (told != FCauseOf.end() && told->second == cause)
            continue;
        // Only a file with no remembered cause can be absorbed; one whose cause has changed is
        // told again.
        if (told == FCauseOf.end() && AbsorbedByFolder(result, cause))
            continue;
        FCauseOf[result.Filename] = cause;
        TFailureGroup& group = news[cause];
        group.Results.push_back(&result);
        group.Unsaved += result.Unsaved;
    }
    // Has to follow the loop: AbsorbedByFolder needs the folder and its cause for every result of
    // this save, and EndFolderFailure clears them.
    if (!FFailingFolder.empty())
        EndFolderFailure(Results);
    for (const auto& [cause, group] : news)
        TellGroup(cause, group);
    if (recovered.size() == 1)
        LogInfo(recovered.front(), "the day file is saved again, no sample is missing");
    else if (!recovered.empty())
        LogInfo(FolderOf(recovered.front()),
                std::to_string(recovered.size()) + " day files are saved again, no sample is missing");
}

void TSaveFailureLog::GiveUp(const std::vector<TDayFileSaveResult>& Results, const std::string& When) {
    std::lock_guard<std::mutex> guard(FLock);
    for (const TDayFileSaveResult& result : Results) {
        if (!result.Error)
            continue;
        // With the entry gone, a later failure under the same file name is news again.
        FCauseOf.erase(result.Filename);
        LogError(result.Filename, std::to_string(result.Unsaved) + " samples are lost, " + When +
                                      " before they could be saved: " + result.Message);
    }
}

bool TSaveFailureLog::Failing(const std::string& Filename) const {
    std::lock_guard<std::mutex> guard(FLock);
    return FCauseOf.count(Filename) > 0;
}

bool TSaveFailureLog::AnyFailing() const {
    std::lock_guard<std::mutex> guard(FLock);
    return !FCauseOf.empty() || !FFailingFolder.empty();
}

bool TFailureCause::Failed(const std::string& Message) {
    std::string cause = CauseOf(Message);
    // An empty FCause means that nothing fails, so a failure must leave some text: "write: " is
    // remembered whole, an empty message as "unknown".
    if (cause.empty())
        cause = Message.empty() ? "unknown" : Message;
    if (cause == FCause)
        return false;
    FCause = cause;
    return true;
}

bool TFailureCause::Succeeded() {
    if (FCause.empty())
        return false;
    FCause.clear();
    return true;
}

} // namespace vyr
