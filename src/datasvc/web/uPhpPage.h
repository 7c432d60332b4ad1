#pragma once
// PHP pages of the web folder, run through the interpreter named in the
// settings, within limits: a page is a program of outside authorship.
#include "platform/net/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace vyr {

inline constexpr std::chrono::milliseconds PhpTimeLimit{30000};
// Output of one page past which it is killed and answered with 500.
inline constexpr std::size_t PhpOutputLimit = 8 * 1024 * 1024;
// Pages running at once; one more is answered with 503 at once.
inline constexpr int PhpMaxRunning = 4;

// The request as the page sees it (CGI variables).
struct TPhpRequest {
    std::string Method = "GET";
    std::string Query;
    std::string ScriptName; // the page's path in the site, "/sub/info.php"
    std::string RemoteAddress;
};

// Runs the page (its full path, in the web folder, with an environment of
// the CGI variables and a PATH only) in a process group of its own that is
// ended as a whole. Answers 200 with its output (CR LF line breaks) as
// text/html in the site's UTF-8, unless the interpreter sent CGI headers with
// a Content-Type of its own; 504 past TimeLimit; 500 when the interpreter
// cannot be started, fails or writes more than PhpOutputLimit (never the
// page's source); 503 when PhpMaxRunning pages run already. Returns what the
// web log should say of a page that did not answer 200, else "".
std::string AnswerPhpPage(const std::string& PathToPHP, const std::string& FileName,
                          const std::string& WebFolder, const TPhpRequest& Request,
                          std::chrono::milliseconds TimeLimit, THttpResponse& Response);

} // namespace vyr
