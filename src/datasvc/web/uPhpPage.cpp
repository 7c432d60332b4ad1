/*
 * Runs a PHP page in an interpreter process and turns its captured output into an HTTP answer. A
 * request first takes one of a limited number of places, counted in an atomic that concurrent
 * requests share, and is refused if none is free. After the run, the outcome is judged, CGI header
 * lines are taken off the output, and the rest becomes the body. Response is filled on every path;
 * the returned text is the log message of a failure, empty on success.
 */
#include "datasvc/web/uPhpPage.h"

#include "datasvc/web/uPageTemplates.h"

#include "platform/core/CodePage.h"
#include "platform/core/Text.h"
#include "platform/process/Process.h"

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

namespace vyr {

namespace {

std::atomic<int> gRunning{0};

// One of the PhpMaxRunning places, held while a page runs.
class TPhpSlot {
  public:
    // fetch_add returns the count before its own step, so checking and taking are one action and
    // two threads cannot both get the last place. With a limit of 4, the old values 0 to 3 get a
    // place and 4 is refused.
    TPhpSlot() : FTaken(gRunning.fetch_add(1) < PhpMaxRunning) {
        // A refused request takes its own count back here, and the destructor then leaves the
        // counter alone.
        if (!FTaken)
            gRunning.fetch_sub(1);
    }
    ~TPhpSlot() {
        if (FTaken)
            gRunning.fetch_sub(1);
    }
    // A copy would give the same place back a second time.
    TPhpSlot(const TPhpSlot&) = delete;
    TPhpSlot& operator=(const TPhpSlot&) = delete;
    bool Taken() const { return FTaken; }

  private:
    bool FTaken;
};

std::vector<std::string> CgiEnvironment(const std::string& FileName, const std::string& WebFolder,
                                        const TPhpRequest& Request) {
    // By default php-cgi refuses to run unless REDIRECT_STATUS is set, and it finds its script
    // through SCRIPT_FILENAME.
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "GATEWAY_INTERFACE=CGI/1.1",
            "SERVER_SOFTWARE=VYR-Mon",           "REDIRECT_STATUS=200",
            "REQUEST_METHOD=" + Request.Method,  "QUERY_STRING=" + Request.Query,
            "SCRIPT_NAME=" + Request.ScriptName, "SCRIPT_FILENAME=" + FileName,
            "DOCUMENT_ROOT=" + WebFolder,        "REMOTE_ADDR=" + Request.RemoteAddress};
}

void Answer(THttpResponse& Response, int Status, const char* Reason) {
    // Starting from a fresh response keeps anything set earlier out of an error answer.
    Response = THttpResponse{};
    Response.Status = Status;
    Response.Reason = Reason;
}

// Being strict here tells headers from markup: a first line like <p style="color:red"> has a
// colon, but the text before it holds characters no name may have.
bool IsHeaderName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name) {
        const bool token =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!token)
            return false;
    }
    return true;
}

// A CGI interpreter (php-cgi) starts its output with header lines and a blank
// line. When they name a Content-Type, it is taken and the block removed;
// anything else is page text and stays as it is.
std::optional<std::string> TakeCgiContentType(std::string& Output) {
    // Output stays untouched until a blank line proves the block complete; if Content-Type comes
    // twice, the later one counts.
    std::optional<std::string> contentType;
    std::size_t pos = 0;
    while (pos < Output.size()) {
        std::size_t end = Output.find('\n', pos);
        if (end == std::string::npos)
            return std::nullopt;
        std::string_view line(Output.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            // The blank line goes too: "Content-type: text/plain", CR LF, CR LF, "Hi" loses 28
            // bytes and leaves "Hi". Without a Content-Type the block stays in the page.
            if (contentType)
                Output.erase(0, end + 1);
            return contentType;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsHeaderName(line.substr(0, colon)))
            return std::nullopt;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (EqualsNoCase(line.substr(0, colon), "Content-Type"))
            contentType = std::string(value);
        pos = end + 1;
    }
    // Reached when the output is empty or ends after header-like lines with no blank line, so it
    // all counts as page text.
    return std::nullopt;
}

} // namespace

std::string AnswerPhpPage(const std::string& PathToPHP, const std::string& FileName,
                          const std::string& WebFolder, const TPhpRequest& Request,
                          std::chrono::milliseconds TimeLimit, THttpResponse& Response) {
    // Held until the function returns, so every exit below frees the place.
    const TPhpSlot slot;
    if (!slot.Taken()) {
        Answer(Response, 503, "Service Unavailable");
        return "PHP page refused, " + std::to_string(PhpMaxRunning) +
               " pages run already: " + Request.ScriptName;
    }
    TRunLimits limits;
    limits.TimeLimit = TimeLimit;
    limits.OutputLimit = PhpOutputLimit;
    limits.OwnProcessGroup = true;
    limits.Environment = CgiEnvironment(FileName, WebFolder, Request);
    std::string out;
    std::string err; // what the interpreter complains about goes to the log, not to the client
    const TRunResult result = RunAndCapture({PathToPHP, FileName}, WebFolder, limits, out, err);
    // Tested first, so that a run out of time answers 504 whatever its exit status is.
    if (result.TimedOut) {
        Answer(Response, 504, "Gateway Timeout");
        return "PHP interpreter did not finish in time: " + Request.ScriptName;
    }
    // Output of a failed run is dropped whole, even if part of a page was already written.
    if (!result.Started || result.OutputTooLarge || result.ExitStatus != 0) {
        Answer(Response, 500, "Internal Server Error");
        if (!result.Started)
            return "PHP interpreter " + PathToPHP + " cannot be started for " + Request.ScriptName;
        if (result.OutputTooLarge)
            return "PHP page wrote more than " + std::to_string(PhpOutputLimit) +
                   " bytes: " + Request.ScriptName;
        return "PHP page failed with exit status " + std::to_string(result.ExitStatus) + ": " +
               Request.ScriptName + (err.empty() ? std::string() : " (" + err.substr(0, 200) + ")");
    }
    // Has to come before the body is built, because it cuts the header block out of the raw
    // output.
    const std::optional<std::string> contentType = TakeCgiContentType(out);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = contentType.value_or("text/html; charset=utf-8");
    // Every line ends up with CR LF, the last one included: "a", LF, "b" becomes "a", CR LF, "b",
    // CR LF.
    Response.Body = JoinLines(SplitLines(DecodeTextFileBytes(out)));
    return {};
}

} // namespace vyr
