/*
 * Turns the text of a request into a document path, a file kind and parameter values, with
 * functions that share no state. MapDocument yields a path from which ExtractFileExt can cut the
 * extension, dot included, in the form GetFileKind expects.
 */
#include "datasvc/web/uWebRequest.h"

#include "platform/core/Text.h"

namespace vyr {

TFileKind GetFileKind(const std::string& Ext) {
    const std::string ext = ToLowerAscii(Ext);
    if (ext == ".html" || ext == ".htm")
        return TFileKind::fkHtml;
    if (ext == ".css")
        return TFileKind::fkCss;
    if (ext == ".php")
        return TFileKind::fkPhp;
    if (ext == ".jscript" || ext == ".js")
        return TFileKind::fkScript;
    if (ext == ".png")
        return TFileKind::fkPng;
    if (ext == ".bmp")
        return TFileKind::fkBmp;
    if (ext == ".jpg" || ext == ".jpeg")
        return TFileKind::fkJpeg;
    if (ext == ".json")
        return TFileKind::fkJson;
    if (ext == ".vyr")
        return TFileKind::fkVyr;
    if (ext == ".csv")
        return TFileKind::fkCsv;
    return TFileKind::fkUnknown;
}

std::string MapDocument(const std::string& Document) {
    std::string d = Document;
    // Only one slash is removed, so "//" becomes "/" and falls under the index rule below.
    if (!d.empty() && d.front() == '/')
        d.erase(0, 1);
    if (d.empty() || d == "/")
        d = "/index.html";
    if (d.front() != '/')
        d.insert(0, 1, '/');
    return d;
}

std::string ExtractFileExt(const std::string& RelPath) {
    const std::size_t slash = RelPath.rfind('/');
    const std::size_t dot = RelPath.rfind('.');
    // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return RelPath.substr(dot);
}

std::string GetParamValue(const std::vector<std::string>& Params, const std::string& Name) {
    const std::string wanted = ToLowerAscii(Name);
    std::string value;
    // The loop runs to the end without a break, so the last match wins: "a=1" and "A=2" give "2".
    // The first '=' splits, so "q=a=b" gives "a=b". An entry without '=' counts as having an empty
    // name.
    for (const std::string& entry : Params) {
        const std::size_t eq = entry.find('=');
        const std::string name = eq == std::string::npos ? std::string() : entry.substr(0, eq);
        if (ToLowerAscii(name) == wanted)
            value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    return value;
}

std::string GetParamValue(const THttpRequest& Request, const std::string& Name) {
    return GetParamValue(Request.Params, Name);
}

} // namespace vyr
