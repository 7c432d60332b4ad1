#pragma once
// The controller's messages as the data service keeps them: one file per day
// of the service's local calendar beside the monitor day files,
//
//   <Path>Log/Messages/2026_12_14_Messages.jsonl
//
// one JSON object per line, {"Nr":7,"Time":"…","UnixMs":…,"Text":"…"} and
// "\n", in the order they were appended (docs/day-files.md describes the
// format). Every access goes through the file layer (FileSystem()).
//
// A file only grows at its end, so readers need no lock: a line that is no
// whole message object (one torn by a power cut, or still being written) is
// skipped, and a writer that finds the file not ending in "\n" starts a new
// line, so a torn line never hides what is appended behind it.
#include "datasvc/history/uDayFilesStamp.h"
#include "platform/core/DateTime.h"
#include "shared/uControllerMessages.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// "<Path>Log/Messages/"; Path ends in '/'.
std::string MessageFolder(const std::string& Path);
// The file of the messages that arrived on the local calendar day of Day.
std::string MessageFileName(const std::string& Path, TDateTime Day);

// When the message arrived, as local wall time (what graphs and ranges use).
TDateTime MessageWallTime(const TControllerMessage& Message);

// The line of a message file that holds Message, with its "\n".
std::string MessageLine(const TControllerMessage& Message);
// The message of one line (without its "\n"): nothing when the line is no
// whole JSON object with an integer "Nr" and "UnixMs" and a string "Text".
// The text is made safe again (ControllerMessageText): a file may have been
// edited by hand.
std::optional<TControllerMessage> ParseMessageLine(std::string_view Line);

class TMessageLog {
  public:
    // Of a file larger than this only its end is read: a controller that
    // sends without end costs a reader bounded memory and time.
    static constexpr std::size_t MaxReadBytes = 4 * 1024 * 1024;
    // Newest looks at this many of the newest files at most.
    static constexpr std::size_t NewestFiles = 8;

    // Path: the service's folder, ending in '/'.
    explicit TMessageLog(std::string Path);

    // Adds the messages, in their order, to the files of the days they
    // arrived on, creating the folder and files as needed. Durable when it
    // returns: one SyncData per file touched, and a file created has its
    // folder synced. One writer at a time (the worker's main thread); readers
    // may read meanwhile. A failure raises (EWriteError, EOSError) and may
    // have stored a part of the messages: Newest tells which.
    void Append(const std::vector<TControllerMessage>& Messages) const;

    // The messages that arrived in [From, To) (local wall times), oldest
    // first; of more than Limit the newest Limit. A file that cannot be read
    // reads as empty.
    std::vector<TControllerMessage> Read(TDateTime From, TDateTime To, std::size_t Limit) const;

    // The newest message kept in the files of today and the days before (the
    // NewestFiles newest of them), so that a service that starts again stores
    // no message twice; nothing when they hold none.
    std::optional<TControllerMessage> Newest() const;

    // Folds the files a Read of [From, To) looks at (name, size, time,
    // identity) into the stamp of an answer that shows them.
    void AddToStamp(TDayFilesStamp& Stamp, TDateTime From, TDateTime To) const;

  private:
    struct TDayFile {
        TDateTime Day = 0;
        std::string Filename;
    };
    // The message files whose days overlap [From, To), newest first.
    std::vector<TDayFile> FilesOverlapping(TDateTime From, TDateTime To) const;

    const std::string FPath;
};

} // namespace vyr
