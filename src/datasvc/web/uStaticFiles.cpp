// The files of the web folder.
#include "datasvc/web/uStaticFiles.h"

#include "datasvc/web/uPageTemplates.h"
#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/files/Beneath.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "platform/net/MimeTypes.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace vyr {

namespace {

bool HasDotDotSegment(const std::string& RelPath) {
    std::size_t start = 0;
    while (start <= RelPath.size()) {
        std::size_t end = RelPath.find('/', start);
        if (end == std::string::npos)
            end = RelPath.size();
        if (RelPath.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool IsExistingFile(const std::string& path) {
    return !path.empty() && FileSystem().FileSize(path) >= 0 && !FileSystem().FolderExists(path);
}

// The bytes of a file of the web folder. Links in its name (those that stay
// inside the folder are allowed) are resolved first; the file is then opened
// by the resolved name below the folder in one step, so a link swapped in
// since it was found makes it unreadable instead of leading outside.
std::string ReadWebFile(const std::string& FileName, const std::string& WebFolder) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(WebFolder, ec);
    const std::filesystem::path file =
        ec ? std::filesystem::path() : std::filesystem::canonical(FileName, ec);
    std::optional<std::string> bytes;
    if (!ec && IsBelow(file.string(), folder.string()))
        bytes = ReadFileBeneath(folder.string(), file.lexically_relative(folder).string());
    if (!bytes)
        throw EOSError("File \"" + FileName + "\" is no longer a file of the web folder", ENOENT);
    return std::move(*bytes);
}

std::string QuotedStringContent(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace

std::string AnswerTextPage(const std::string& FileName, TFileKind Kind, const std::string& WebFolder,
                           const std::string& PathToPHP, const TMonitorList& Catalogue,
                           THttpResponse& Response, std::chrono::milliseconds TimeLimit,
                           const TPhpRequest& Php) {
    if (Kind == TFileKind::fkPhp && IsExistingFile(PathToPHP))
        return AnswerPhpPage(PathToPHP, FileName, WebFolder, Php, TimeLimit, Response);
    std::string body = FillMonitorTags(DecodeTextFileBytes(ReadWebFile(FileName, WebFolder)), Catalogue);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = ContentTypeForFile(FileName) + "; charset=utf-8";
    Response.Body = std::move(body);
    return {};
}

void AnswerImageFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response) {
    std::string bytes = ReadWebFile(FileName, WebFolder);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = ContentTypeForFile(FileName);
    Response.Body = std::move(bytes);
    const std::string name = std::filesystem::path(FileName).filename().string();
    Response.AddHeader("Content-Disposition", "attachment; filename=\"" + QuotedStringContent(name) + "\";");
}

void AnswerJsonFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response) {
    std::string bytes = ReadWebFile(FileName, WebFolder);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json";
    Response.Body = std::move(bytes);
}

std::optional<std::string> ResolveWebFile(const std::string& WebFolder, const std::string& RelPath) {
    namespace fs = std::filesystem;
    if (RelPath.find('\0') != std::string::npos || HasDotDotSegment(RelPath))
        return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(WebFolder, ec);
    if (ec)
        return std::nullopt;
    const std::size_t relStart = std::min(RelPath.find_first_not_of('/'), RelPath.size());
    const fs::path requested = (fs::absolute(WebFolder, ec) / RelPath.substr(relStart)).lexically_normal();
    const fs::path file = fs::canonical(requested, ec);
    if (ec || !IsBelow(file.string(), folder.string()) || !fs::is_regular_file(file, ec))
        return std::nullopt;
    // The requested name, not the link's target: kind, media type and the
    // name in Content-Disposition are those of the document asked for.
    return requested.string();
}

} // namespace vyr
