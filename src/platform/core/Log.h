#pragma once
// The one log of the services and the platform: one line per event on
// standard error, the subject first ("/dev/ttyUSB0: ...", "settings.dat: ...",
// "192.168.1.7: ..."). Under systemd standard error is the journal; there
// each line carries the "<n>" priority prefix that journald reads (3 error,
// 4 warning, 6 info, 7 debug). Elsewhere the lines are plain text.
//
// Debug lines are written only when asked for: VYRMON_DEBUG=1 in the
// environment, or SetLogDebug(true).
#include <string>
#include <string_view>

namespace vyr {

enum class TLogLevel { llError = 3, llWarning = 4, llInfo = 6, llDebug = 7 };

void LogError(std::string_view subject, std::string_view text);
void LogWarning(std::string_view subject, std::string_view text);
void LogInfo(std::string_view subject, std::string_view text);
void LogDebug(std::string_view subject, std::string_view text);
void Log(TLogLevel level, std::string_view subject, std::string_view text);

void SetLogDebug(bool enabled);
bool LogDebugEnabled();

// The line as written, with its line feed: "<3>subject: text\n" for the
// journal, "subject: text\n" otherwise. Line breaks inside subject or text
// become blanks, so one event is always one line. An empty subject leaves
// out the "subject: " part.
std::string FormatLogLine(TLogLevel level, std::string_view subject, std::string_view text, bool journal);

// True when standard error is the journal stream systemd set up for us
// ($JOURNAL_STREAM names its device and inode).
bool StderrIsJournal();

} // namespace vyr
