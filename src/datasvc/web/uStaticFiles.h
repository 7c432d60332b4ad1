#pragma once
// The files of the web folder: found safely below it, text pages with their
// placeholders filled, images and JSON files as they are.
#include "datasvc/web/uPhpPage.h"
#include "datasvc/web/uWebRequest.h"
#include "platform/net/HttpMessage.h"
#include "shared/uMonitorData.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vyr {

// The file a RelPath names: its absolute path, when it is a regular file that
// lies inside the web folder with symbolic links resolved. Nothing for a ".." segment, a NUL
// byte, a folder, a missing file or a link that leads out of the web folder.
std::optional<std::string> ResolveWebFile(const std::string& WebFolder, const std::string& RelPath);

// What the answers of the web folder tell the log once, for one worker and
// all its request threads: a placeholder whose monitor the catalogue lacks
// (once per page and index, not per request) and a missing web folder.
class TPageNotes {
  public:
    // The pairs of page and index remembered; beyond them nothing more is
    // told, so that pages full of such placeholders cannot fill the journal.
    static constexpr std::size_t MaxMissingMonitors = 1000;

    // True the first time for this page and index.
    bool FirstMissingMonitor(const std::string& Page, int Index);
    // True the first time.
    bool FirstMissingWebFolder();

  private:
    std::mutex FLock;
    std::set<std::pair<std::string, int>> FMissingMonitors;
    bool FWebFolderTold = false;
};

// A text page (html, css, php, script): placeholders filled, status 200,
// CR LF line breaks. A placeholder whose monitor the catalogue lacks stays as
// it stands and is told once through Notes (when given). A PHP page with an
// interpreter at PathToPHP is answered by AnswerPhpPage instead (see there;
// returns its web-log text). A file that cannot be read raises.
std::string AnswerTextPage(const std::string& FileName, TFileKind Kind, const std::string& WebFolder,
                           const std::string& PathToPHP, const TMonitorList& Catalogue,
                           THttpResponse& Response, std::chrono::milliseconds TimeLimit = PhpTimeLimit,
                           const TPhpRequest& Php = {}, TPageNotes* Notes = nullptr);

// True when the web folder is not there (or is no folder).
bool WebFolderMissing(const std::string& WebFolder);
// What the log says of a missing web folder, after its name.
std::string MissingWebFolderText();
// The answer to a request that finds no web folder: 404 with a short page
// (German and English) that says where the folder belongs, instead of an
// empty body that would leave the user guessing.
void AnswerMissingWebFolder(const std::string& WebFolder, THttpResponse& Response);
// The file's bytes with its media type and Content-Disposition: attachment.
void AnswerImageFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response);
// An existing ".json" file of the web folder, as it is.
void AnswerJsonFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response);

} // namespace vyr
