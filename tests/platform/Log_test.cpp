/*
 * Checks the text of a log line, the decision whether standard error is the systemd journal, and
 * the debug switch as seen in real output. The first part feeds a table to a pure formatting
 * function. The other two work on state of the whole process, namely an environment variable,
 * descriptor 2 and the debug flag, so scope objects or a saved value put that state back for the
 * tests that run later.
 */
#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vyr {
namespace {

struct TLineCase {
    TLogLevel Level;
    const char* Subject;
    const char* Text;
    bool Journal;
    const char* Expected;
};

TEST(Log, LinesCarryTheJournalPriorityOnlyForTheJournal) {
    const TLineCase cases[] = {
        {TLogLevel::llError, "/dev/ttyUSB0", "cannot open: Permission denied", true,
         "<3>/dev/ttyUSB0: cannot open: Permission denied\n"},
        {TLogLevel::llWarning, "settings.dat", "missing", true, "<4>settings.dat: missing\n"},
        {TLogLevel::llInfo, "192.168.1.7", "GET /", true, "<6>192.168.1.7: GET /\n"},
        {TLogLevel::llDebug, "x", "y", true, "<7>x: y\n"},
        {TLogLevel::llError, "/dev/ttyUSB0", "hang-up", false, "/dev/ttyUSB0: hang-up\n"},
        {TLogLevel::llInfo, "", "no subject", false, "no subject\n"},
        // One event is one line, whatever the texts hold.
        {TLogLevel::llError, "a\nb", "first\r\nsecond\n", true, "<3>a b: first  second \n"},
    };
    for (const TLineCase& c : cases)
        EXPECT_EQ(FormatLogLine(c.Level, c.Subject, c.Text, c.Journal), c.Expected) << c.Expected;
}

// Points JOURNAL_STREAM somewhere for the scope and restores it after.
class TJournalStreamEnv {
  public:
    explicit TJournalStreamEnv(const std::string& value) {
        // The old value is copied into a string because the setenv below may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv("JOURNAL_STREAM"))
            FOld = old, FHadOld = true;
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    }
    ~TJournalStreamEnv() {
        if (FHadOld)
            ::setenv("JOURNAL_STREAM", FOld.c_str(), 1);
        else
            ::unsetenv("JOURNAL_STREAM");
    }

  private:
    std::string FOld;
    bool FHadOld = false;
};

TEST(Log, StderrIsTheJournalOnlyWhenJournalStreamNamesIt) {
    struct stat st {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
    // systemd puts "device:inode" of the journal stream into JOURNAL_STREAM, so the numbers of our
    // own standard error make it pass for the journal.
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    {
        TJournalStreamEnv env(own);
        EXPECT_TRUE(StderrIsJournal());
    }
    // The first value has the right device but an inode one too high, so a comparison of the
    // device alone would fail here.
    for (const std::string& other : {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1),
                                     std::string("garbage"), std::string("")}) {
        TJournalStreamEnv env(other);
        EXPECT_FALSE(StderrIsJournal()) << other;
    }
}

// Captures what the log writes to standard error.
class TStderrCapture {
  public:
    TStderrCapture() {
        // Text still buffered from earlier has to leave first, or it would land in the capture
        // file.
        std::fflush(stderr);
        FFile = std::tmpfile();
        FSaved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(FFile), STDERR_FILENO);
    }
    ~TStderrCapture() {
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        std::fclose(FFile);
    }
    std::string Text() {
        std::string text;
        // The duplicated descriptor shares its file offset with FFile, so after the log has
        // written, reading must go back to the start.
        std::rewind(FFile);
        for (int c; (c = std::fgetc(FFile)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }

  private:
    std::FILE* FFile = nullptr;
    int FSaved = -1;
};

TEST(Log, DebugLinesOnlyWhenAskedFor) {
    // The flag outlives the test, so its value is kept and put back before the checks.
    const bool before = LogDebugEnabled();
    TStderrCapture capture;
    SetLogDebug(false);
    LogDebug("poll", "hidden");
    LogInfo("poll", "shown");
    SetLogDebug(true);
    LogDebug("poll", "asked for");
    SetLogDebug(before);
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("poll: shown\n"), std::string::npos);
    EXPECT_NE(text.find("poll: asked for\n"), std::string::npos);
}

} // namespace
} // namespace vyr
