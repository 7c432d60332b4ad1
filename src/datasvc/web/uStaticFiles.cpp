// The files of the web folder.
#include "datasvc/web/uStaticFiles.h"

#include "datasvc/web/uPageTemplates.h"
#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Log.h"
#include "platform/files/Beneath.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "platform/net/MimeTypes.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace vyr {

namespace {

// Compares whole segments, so "a/../b" and "a/.." are found while "a..b" and "..." are not. The
// loop includes start == size, which covers the empty segment after a trailing slash, and ends
// once start passes the size.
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
    // One error code serves both lookups: when the folder cannot be resolved, the file lookup is
    // skipped and ec stays set for the test below.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(WebFolder, ec);
    const std::filesystem::path file =
        ec ? std::filesystem::path() : std::filesystem::canonical(FileName, ec);
    std::optional<std::string> bytes;
    // Both names are resolved here, so the relative one holds no link found at this moment:
    // /srv/www and /srv/www/sub/a.png give sub/a.png.
    if (!ec && IsBelow(file.string(), folder.string()))
        bytes = ReadFileBeneath(folder.string(), file.lexically_relative(folder).string());
    // Every failure above ends in this one ENOENT error, whether the folder or file is gone, the
    // file lies outside, or the read gave nothing.
    if (!bytes)
        throw EOSError("File \"" + FileName + "\" is no longer a file of the web folder", ENOENT);
    return std::move(*bytes);
}

std::string QuotedStringContent(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A quote would end the quoted header value early and a backslash would swallow the next
        // character, so each gets a backslash in front.
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The text as HTML text content.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // One pass over the source text, so the ampersands of inserted entities are not escaped a
        // second time. Bytes of UTF-8 sequences match no case and pass unchanged.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void TellMissingMonitors(const std::string& FileName, const std::set<int>& Missing, TPageNotes& Notes) {
    // The set already holds each index once for this page; Notes then filters out what earlier
    // requests have told.
    for (const int index : Missing) {
        if (Notes.FirstMissingMonitor(FileName, index))
            LogWarning(FileName, "a placeholder names monitor " + std::to_string(index) +
                                     ", which is not in the catalogue (monitorlist.json); it stays as it "
                                     "stands, the other placeholders are filled");
    }
}

} // namespace

bool TPageNotes::FirstMissingMonitor(const std::string& Page, int Index) {
    std::lock_guard<std::mutex> lock(FLock);
    // The limit is tested before the insert, so once 1000 pairs are stored even a new pair gives
    // false. Below it, emplace reports true only when the pair was not there yet.
    if (FMissingMonitors.size() >= MaxMissingMonitors)
        return false;
    return FMissingMonitors.emplace(Page, Index).second;
}

bool TPageNotes::FirstMissingWebFolder() {
    std::lock_guard<std::mutex> lock(FLock);
    // Setting the flag and reading its old value happen under one lock, so of several request
    // threads exactly one gets true.
    return !std::exchange(FWebFolderTold, true);
}

std::string AnswerTextPage(const std::string& FileName, TFileKind Kind, const std::string& WebFolder,
                           const std::string& PathToPHP, const TMonitorList& Catalogue,
                           THttpResponse& Response, std::chrono::milliseconds TimeLimit,
                           const TPhpRequest& Php, TPageNotes* Notes) {
    // Php and TimeLimit matter only on this branch. It fills no monitor tags here, and Catalogue
    // and Notes go unused.
    if (Kind == TFileKind::fkPhp && IsExistingFile(PathToPHP))
        return AnswerPhpPage(PathToPHP, FileName, WebFolder, Php, TimeLimit, Response);
    std::set<int> missing;
    // The read may throw. Response is touched only after it and the filling are done, so an
    // exception leaves it as the caller passed it.
    std::string body = FillMonitorTags(DecodeTextFileBytes(ReadWebFile(FileName, WebFolder)), Catalogue,
                                       MaxTagReplacements, &missing);
    if (Notes)
        TellMissingMonitors(FileName, missing, *Notes);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = ContentTypeForFile(FileName) + "; charset=utf-8";
    Response.Body = std::move(body);
    return {};
}

void AnswerImageFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response) {
    // Read first, so that an exception leaves Response without a half-set 200 answer.
    std::string bytes = ReadWebFile(FileName, WebFolder);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = ContentTypeForFile(FileName);
    Response.Body = std::move(bytes);
    // Only the last component goes into the header, so the server's folder is not told to the
    // client.
    const std::string name = std::filesystem::path(FileName).filename().string();
    Response.AddHeader("Content-Disposition", "attachment; filename=\"" + QuotedStringContent(name) + "\";");
}

// Unlike the image answer, this one has a fixed media type and sends no Content-Disposition;
// unlike text pages, the bytes are neither decoded nor searched for placeholders.
void AnswerJsonFile(const std::string& FileName, const std::string& WebFolder, THttpResponse& Response) {
    std::string bytes = ReadWebFile(FileName, WebFolder);
    Response.Status = 200;
    Response.Reason = "OK";
    Response.ContentType = "application/json";
    Response.Body = std::move(bytes);
}

bool WebFolderMissing(const std::string& WebFolder) {
    return !FileSystem().FolderExists(WebFolder);
}

std::string MissingWebFolderText() {
    return "missing; no pages are served (a request gets a short page that says where the web folder "
           "belongs)";
}

void AnswerMissingWebFolder(const std::string& WebFolder, THttpResponse& Response) {
    // The folder name is inserted into the HTML twice, so it is escaped once up front; a name with
    // an ampersand or angle bracket would otherwise be read as markup.
    const std::string folder = EscapeHtml(WebFolder);
    Response.Status = 404;
    Response.Reason = "File not found";
    Response.ContentType = "text/html; charset=utf-8";
    Response.Body = "<!DOCTYPE html>\r\n"
                    "<html lang=\"de\">\r\n"
                    "<head><meta charset=\"utf-8\"><title>VYR-Mon: kein Web-Ordner</title></head>\r\n"
                    "<body>\r\n"
                    "<h1>Kein Web-Ordner</h1>\r\n"
                    "<p>Der Datendienst liefert seine Seiten aus dem Ordner <code>" +
                    folder +
                    "</code>, und den gibt es nicht. Kopieren Sie den Ordner <code>www</code> der "
                    "Installation dorthin, neben <code>settings.dat</code> und "
                    "<code>monitorlist.json</code>.</p>\r\n"
                    "<p lang=\"en\">No web folder: the data service serves its pages from <code>" +
                    folder +
                    "</code>, which does not exist. Copy the installation's <code>www</code> folder there, "
                    "beside <code>settings.dat</code> and <code>monitorlist.json</code>.</p>\r\n"
                    "</body>\r\n"
                    "</html>\r\n";
}

std::optional<std::string> ResolveWebFile(const std::string& WebFolder, const std::string& RelPath) {
    namespace fs = std::filesystem;
    // A NUL would end the name early in the system calls, so the file opened would differ from the
    // name that was checked.
    if (RelPath.find('\0') != std::string::npos || HasDotDotSegment(RelPath))
        return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(WebFolder, ec);
    if (ec)
        return std::nullopt;
    // Leading slashes must go, because appending an absolute path with the / operator would
    // replace the web folder. For "//" nothing is found, min gives the size 2, and the rest is
    // empty: the folder itself, which is not a regular file.
    const std::size_t relStart = std::min(RelPath.find_first_not_of('/'), RelPath.size());
    const fs::path requested = (fs::absolute(WebFolder, ec) / RelPath.substr(relStart)).lexically_normal();
    const fs::path file = fs::canonical(requested, ec);
    // The test uses the resolved path, so a link is judged by where it leads. The name returned is
    // unresolved, which is why ReadWebFile resolves and tests it again when it opens the file.
    if (ec || !IsBelow(file.string(), folder.string()) || !fs::is_regular_file(file, ec))
        return std::nullopt;
    // The requested name, not the link's target: kind, media type and the
    // name in Content-Disposition are those of the document asked for.
    return requested.string();
}

} // namespace vyr
