/*
 * Finds a media type by looking up the lower-cased extension, dot included, in a map filled once
 * at construction. The built-in pairs go in first and entries from a file overwrite them; after
 * that the map is only read.
 */
#include "platform/net/MimeTypes.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace vyr {

namespace {

// The served kinds plus the usual others. ".jscript" and ".php" are left out
// on purpose: they get the system's registered type or the fallback.
const std::pair<const char*, const char*> kBuiltIn[] = {
    {".html", "text/html"},        {".htm", "text/html"},         {".css", "text/css"},
    {".js", "text/javascript"},    {".png", "image/x-png"},       {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".bmp", "image/bmp"},         {".gif", "image/gif"},
    {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},      {".txt", "text/plain"},
    {".json", "application/json"}, {".xml", "text/xml"},          {".pdf", "application/pdf"},
    {".zip", "application/zip"},   {".wasm", "application/wasm"}, {".woff", "font/woff"},
    {".woff2", "font/woff2"},
};

const char* const kFallback = "application/octet-stream";

} // namespace

TMimeTypes::TMimeTypes() {
    for (const auto& [ext, type] : kBuiltIn)
        FTypes[ext] = type;
}

// The delegated constructor fills the built-in table first, so that LoadFile can overwrite it; the
// other order would let the built-in types win.
TMimeTypes::TMimeTypes(const std::string& mimeTypesFile) : TMimeTypes() {
    LoadFile(mimeTypesFile);
}

// mime.types lines: "type ext1 ext2 ..."; '#' starts a comment.
void TMimeTypes::LoadFile(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type, ext;
        // Skips blank and comment-only lines, and lines whose first word has no slash and so is no
        // media type.
        if (!(words >> type) || type.find('/') == std::string::npos)
            continue;
        // "image/jpeg jpg JPE" sets ".jpg" and ".jpe". A type without extensions adds nothing, and
        // a later line replaces an earlier one for the same extension.
        while (words >> ext)
            FTypes["." + ToLowerAscii(ext)] = type;
    }
}

std::string TMimeTypes::ContentTypeForExtension(const std::string& ext) const {
    const auto found = FTypes.find(ToLowerAscii(ext));
    return found == FTypes.end() ? kFallback : found->second;
}

std::string TMimeTypes::ContentTypeForFile(const std::string& fileName) const {
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "a.d/readme" the dot is at 1 and the
    // slash at 3, so the fallback applies. Otherwise the last dot counts: "a.tar.gz" is looked up
    // as ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return kFallback;
    return ContentTypeForExtension(fileName.substr(dot));
}

const TMimeTypes& TMimeTypes::System() {
    // Later edits to the file go unnoticed while the process runs.
    static const TMimeTypes system("/etc/mime.types");
    return system;
}

std::string ContentTypeForFile(const std::string& fileName) {
    return TMimeTypes::System().ContentTypeForFile(fileName);
}

} // namespace vyr
