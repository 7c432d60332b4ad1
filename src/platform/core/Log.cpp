/*
 * Writes log lines to standard error, each built complete in memory before it goes to write. Log
 * drops debug lines while a shared atomic switch is off, formats the others and sends them; the
 * functions per level only forward to it. Whether lines carry the journal prefix is settled once,
 * at the first line that gets past the debug check.
 */
#include "platform/core/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vyr {

namespace {

// Unset, empty and exactly "0" mean off; other text, even "false" or "00", turns debug lines on.
bool DebugFromEnvironment() {
    const char* value = std::getenv("VYRMON_DEBUG");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// A local static is set up at first use, so logging also works while other static data is still
// being initialised.
std::atomic<bool>& DebugEnabled() {
    static std::atomic<bool> enabled{DebugFromEnvironment()};
    return enabled;
}

void AppendOneLine(std::string& line, std::string_view text) {
    for (char c : text)
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

// One write per line, so that lines of different threads never interleave.
void WriteToStderr(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere left to tell it
        // write may take only part of the line; the next round goes on behind it.
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::string FormatLogLine(TLogLevel level, std::string_view subject, std::string_view text, bool journal) {
    std::string line;
    // Prefix, separator and line feed need 6 characters at most, so 8 spare ones save a second
    // allocation.
    line.reserve(subject.size() + text.size() + 8);
    if (journal) {
        line.push_back('<');
        // Levels must stay single digits: error, 3, becomes the character '3'.
        line.push_back(static_cast<char>('0' + static_cast<int>(level)));
        line.push_back('>');
    }
    if (!subject.empty()) {
        AppendOneLine(line, subject);
        line += ": ";
    }
    AppendOneLine(line, text);
    line.push_back('\n');
    return line;
}

bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    // Child processes inherit the variable even when their stderr is redirected, so its presence
    // alone proves nothing.
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void Log(TLogLevel level, std::string_view subject, std::string_view text) {
    if (level == TLogLevel::llDebug && !LogDebugEnabled())
        return;
    // Checked once: the environment and our stderr do not change while we run.
    static const bool journal = StderrIsJournal();
    WriteToStderr(FormatLogLine(level, subject, text, journal));
}

void LogError(std::string_view subject, std::string_view text) {
    Log(TLogLevel::llError, subject, text);
}

void LogWarning(std::string_view subject, std::string_view text) {
    Log(TLogLevel::llWarning, subject, text);
}

void LogInfo(std::string_view subject, std::string_view text) {
    Log(TLogLevel::llInfo, subject, text);
}

void LogDebug(std::string_view subject, std::string_view text) {
    Log(TLogLevel::llDebug, subject, text);
}

void SetLogDebug(bool enabled) {
    DebugEnabled() = enabled;
}

bool LogDebugEnabled() {
    return DebugEnabled().load();
}

} // namespace vyr
