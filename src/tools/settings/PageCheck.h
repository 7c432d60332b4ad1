#pragma once
// The web folder's pages against the catalogue: which placeholders name a
// monitor the catalogue does not have. The data service serves such a
// placeholder as it stands, so an edited catalogue shows up on the page as
// raw "#[Monitor(15)<wert>]#" text; this finds them before the user does.
#include "shared/uMonitorData.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vyr {

struct TPageFinding {
    std::string Page;         // the file, as below the catalogue's folder ("www/values.html")
    int Line = 0;             // from 1
    std::string Placeholder;  // as it stands, line breaks as blanks
    std::optional<int> Index; // nothing: it names no index at all
};

struct TPageCheck {
    bool FolderFound = false;
    int Pages = 0;
    int Placeholders = 0;
    std::vector<TPageFinding> Findings;
    // Pages that could not be read, with why.
    std::vector<std::string> Unreadable;
    // More pages than MaxPages: the rest were not read.
    bool Truncated = false;
};

// The folder of pages is never that big; a link loop or a wrong folder must
// not keep the check busy.
inline constexpr int MaxPages = 10000;

// Reads the text pages below WebFolder (html, htm, css, js, jscript, php: the
// ones whose placeholders the data service fills) in name order. Page names
// are given as ShownFolder + "/" + the path below WebFolder.
TPageCheck CheckPages(const std::string& WebFolder, const std::string& ShownFolder,
                      const TMonitorList& Catalogue);

} // namespace vyr
