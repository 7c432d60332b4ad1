#pragma once
// The files of the web folder: found safely below it, text pages with their
// placeholders filled, images and JSON files as they are.
#include "datasvc/web/uPhpPage.h"
#include "datasvc/web/uWebRequest.h"
#include "platform/net/HttpMessage.h"
#include "shared/uMonitorData.h"

#include <chrono>
#include <optional>
#include <string>

namespace vyr {

// The file a RelPath names: its absolute path, when it is a regular file that
// lies inside the web folder with symbolic links resolved. Nothing for a ".." segment, a NUL
// byte, a folder, a missing file or a link that leads out of the web folder.
std::optional<std::string> ResolveWebFile(const std::string& WebFolder, const std::string& RelPath);

// A text page (html, css, php, script): placeholders filled, status 200,
// CR LF line breaks. A PHP page with an interpreter at PathToPHP is answered
// by AnswerPhpPage instead (see there; returns its web-log text). A file that
// cannot be read raises.
std::string AnswerTextPage(const std::string& FileName, TFileKind Kind, const std::string& WebFolder,
                           const std::string& PathToPHP, const TMonitorList& Catalogue,
                           THttpResponse& Response, std::chrono::milliseconds TimeLimit = PhpTimeLimit,
                           const TPhpRequest& Php = {});
// The file's bytes with its media type and Content-Disposition: attachment.
void AnswerImageFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response);
// An existing ".json" file of the web folder, as it is.
void AnswerJsonFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response);

} // namespace vyr
