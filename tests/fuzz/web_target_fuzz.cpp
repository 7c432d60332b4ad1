// From a request target to a file of the web folder, as the data service
// serves it: whatever the target, what is read lies beneath the web folder.
// The folder is real (links need a real file system) and built once: pages
// inside start with "INSIDE", files beside and above it with "OUTSIDE", and
// links lead in and out.
#include "FuzzCheck.h"

#include "datasvc/app/uVYRDataWebserver.h"
#include "datasvc/web/uStaticFiles.h"
#include "platform/core/Errors.h"
#include "platform/files/Beneath.h"
#include "platform/files/Paths.h"
#include "platform/net/HttpServer.h"
#include "shared/uMonitorData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vyr;
using vyr::fuzz::Check;
namespace fs = std::filesystem;

namespace {

std::string Root;
std::string WebFolder; // as the worker names it: no trailing '/'
std::string CanonicalWebFolder;

void Put(const std::string& RelPath, const std::string& Content) {
    const fs::path path = fs::path(Root) / RelPath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << Content;
}

void Link(const std::string& Target, const std::string& RelPath) {
    fs::create_symlink(Target, fs::path(Root) / RelPath);
}

void BuildFolders() {
    char pattern[] = "/tmp/vyrmon-fuzz-web-XXXXXX";
    Check(::mkdtemp(pattern) != nullptr, "no temporary folder");
    Root = pattern;
    WebFolder = Root + "/www";
    Put("www/index.html", "INSIDE index #[Monitor(8)<wert>]#");
    Put("www/sub/page.htm", "INSIDE page");
    Put("www/sub/deeper/style.css", "INSIDE style");
    Put("www/img.png", "INSIDE png");
    Put("www/data.json", "INSIDE json");
    Put("www/script.js", "INSIDE script");
    Put("outside.html", "OUTSIDE above");
    Put("secret/key.html", "OUTSIDE secret");
    Put("www-evil/x.html", "OUTSIDE beside");
    Link("index.html", "www/link_in.html");
    Link("..", "www/sub/up");
    Link("../secret", "www/link_out");
    Link("../outside.html", "www/link_file_out.html");
    Link("../www-evil", "www/link_beside");
    Link(Root + "/secret/key.html", "www/absolute.html");
    Link("loop", "www/loop");
    CanonicalWebFolder = fs::canonical(WebFolder).string();
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(Root, ec);
    });
}

bool ReadsInside(const std::string& Body) {
    return Body.starts_with("INSIDE");
}

// The answers that read a file, by kind, as the dispatch gives them.
void Answer(const std::string& File, TFileKind Kind, const TMonitorList& Catalogue) {
    THttpResponse response;
    switch (Kind) {
    case TFileKind::fkHtml:
    case TFileKind::fkCss:
    case TFileKind::fkPhp:
    case TFileKind::fkScript:
        AnswerTextPage(File, Kind, WebFolder, "", Catalogue, response);
        break;
    case TFileKind::fkPng:
    case TFileKind::fkBmp:
    case TFileKind::fkJpeg:
        AnswerImageFile(File, WebFolder, response);
        break;
    case TFileKind::fkJson:
        AnswerJsonFile(File, WebFolder, response);
        break;
    case TFileKind::fkUnknown:
    case TFileKind::fkVyr:
    case TFileKind::fkCsv:
        return;
    }
    Check(ReadsInside(response.Body), "a page from outside the web folder was served");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    BuildFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    const std::string target(reinterpret_cast<const char*>(Data), Size);
    const std::string document = UrlDecode(std::string_view(target).substr(0, target.find('?')), false);
    const std::string relPath = MapDocument(document);
    Check(relPath.starts_with("/"), "a document that does not start at the web folder");
    const TFileKind kind = GetFileKind(ExtractFileExt(relPath));

    // Read beneath the folder by the name as given: never a byte from outside.
    try {
        if (const std::optional<std::string> bytes = ReadFileBeneath(WebFolder, relPath))
            Check(ReadsInside(*bytes), "a file outside the web folder was read beneath it");
    } catch (const EOSError&) {
        // A name the kernel refuses (too long, ...) reads nothing.
    }

    const std::optional<std::string> file = ResolveWebFile(WebFolder, relPath);
    if (!file)
        return 0;
    std::error_code ec;
    const fs::path resolved = fs::canonical(*file, ec);
    Check(!ec, "a resolved file that does not exist");
    Check(IsBelow(resolved.string(), CanonicalWebFolder), "a resolved file outside the web folder");
    Check(fs::is_regular_file(resolved), "a resolved file that is no regular file");
    TMonitorList catalogue;
    Answer(*file, kind, catalogue);
    return 0;
}
