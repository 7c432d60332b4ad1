#pragma once
// What a request of the web port asks for: the document, its kind and its
// parameters.
#include "platform/net/HttpMessage.h"

#include <string>
#include <vector>

namespace vyr {

// Kind of a requested document, by its extension.
enum class TFileKind {
    fkUnknown,
    fkHtml,
    fkCss,
    fkPhp,
    fkScript,
    fkPng,
    fkBmp,
    fkJpeg,
    fkJson,
    fkVyr,
    fkCsv
};

// Ext with its dot, any case: ".html" -> fkHtml; unknown or empty -> fkUnknown.
TFileKind GetFileKind(const std::string& Ext);

// The request's document as a path relative to the web folder, starting with
// '/': "", "/" and "//" give "/index.html"; "/sub/Page.HTML" stays as it is.
std::string MapDocument(const std::string& Document);
// From the last '.' of the last segment to the end; empty when there is none.
std::string ExtractFileExt(const std::string& RelPath);

// Value of the last "name=value" entry whose name equals Name in any case;
// empty when there is none.
std::string GetParamValue(const std::vector<std::string>& Params, const std::string& Name);
std::string GetParamValue(const THttpRequest& Request, const std::string& Name);

} // namespace vyr
