#pragma once
// Saves of the day files that fail are told once: an error line when a
// failure begins, an info line when it is over, nothing for the saves in
// between. A service that saves every ten seconds would otherwise fill the
// journal with the same line and bury the one that matters.
#include "datasvc/history/uMonLogFiles.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vyr {

// The saves of the day files: one error line per file and cause, one info
// line when a failing file saves again. Files that fail for the same cause in
// one save share one line that names their folder and count, so a folder
// that cannot be written is one line, not one per monitor. Holds at most one
// entry per failing file of the day. Safe on any thread.
class TSaveFailureLog {
  public:
    // The folder of the day files cannot be written, found before any save
    // (the check at start): one error line. The saves of its files that then
    // fail for the same cause are not told again; the first save in it that
    // works is told as the end.
    void FolderFailed(const std::string& Folder, const std::string& Message);
    // Tells what is news in the outcome of one save.
    void Take(const std::vector<TDayFileSaveResult>& Results);
    // Samples that are given up (the day ended, or the service stops, before
    // they could be saved): one error line per file; the file is forgotten.
    void GiveUp(const std::vector<TDayFileSaveResult>& Results, const std::string& When);
    bool Failing(const std::string& Filename) const;
    // True while a failure told has not ended: a file whose last save failed,
    // or the folder found unwritable that no save has tried since.
    bool AnyFailing() const;

  private:
    bool AbsorbedByFolder(const TDayFileSaveResult& Result, const std::string& Cause);
    void EndFolderFailure(const std::vector<TDayFileSaveResult>& Results);

    mutable std::mutex FLock;
    // The failing files and the cause told for each.
    std::map<std::string, std::string> FCauseOf;
    // The folder told by FolderFailed (with a trailing '/') and its cause;
    // empty once a save has been tried in it.
    std::string FFailingFolder;
    std::string FFolderCause;
};

// Something saved again and again as one (the message files): a failure is
// told when it begins or its cause changes, its end once.
class TFailureCause {
  public:
    // True when this failure is news: nothing failed before, or for another
    // cause (CauseOf).
    bool Failed(const std::string& Message);
    // True when this ends a failure.
    bool Succeeded();
    bool Failing() const { return !FCause.empty(); }

  private:
    std::string FCause;
};

// The part of an error message that says why: the text after its last ": "
// (the operating system's reason, which the file layer puts last), else the
// whole message. Temporary file names differ from save to save; the reason
// does not, so one cause is told once.
std::string CauseOf(const std::string& Message);

} // namespace vyr
