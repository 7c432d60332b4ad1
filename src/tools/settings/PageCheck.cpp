/*
 * Searches a folder tree for text pages and lists the placeholders that the given catalogue cannot
 * fill. TextPagesBelow collects and sorts the paths, CheckPages reads and decodes each page, and
 * CheckPage walks through its placeholders and adds to the shared TPageCheck. A page that cannot
 * be read is recorded and the check goes on with the next one.
 */
#include "tools/settings/PageCheck.h"

#include "platform/core/CodePage.h"
#include "platform/core/Text.h"
#include "platform/files/Files.h"
#include "shared/uPagePlaceholders.h"

#include <algorithm>
#include <filesystem>

namespace vyr {

namespace {

namespace fs = std::filesystem;

// The kinds of text page the data service fills placeholders in.
bool IsTextPage(const fs::path& file) {
    // Lower case first, so that INDEX.HTML counts as a page too.
    const std::string ext = ToLowerAscii(file.extension().string());
    for (const char* page : {".html", ".htm", ".css", ".js", ".jscript", ".php"}) {
        if (ext == page)
            return true;
    }
    return false;
}

// The line of `pos`, counting line breaks as the page serving does (CR LF, LF, CR).
int LineOf(std::string_view text, std::size_t pos) {
    int line = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

std::string Shown(std::string_view placeholder) {
    constexpr std::size_t kLongest = 80;
    std::string text(placeholder.substr(0, kLongest));
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    return placeholder.size() > kLongest ? text + "..." : text;
}

std::vector<fs::path> TextPagesBelow(const fs::path& folder, bool& truncated) {
    std::vector<fs::path> pages;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // An error while walking ends the loop and keeps the pages found so far. A failed file type
    // test only skips that entry, because increment sets ec anew.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || !IsTextPage(it->path()))
            continue;
        // Tested before adding, so exactly MaxPages pages are not truncated; only one more sets
        // the flag.
        if (pages.size() == static_cast<std::size_t>(MaxPages)) {
            truncated = true;
            break;
        }
        pages.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same report order on each run.
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Like the page serving: after a placeholder that cannot be filled the search
// goes on right after its opening's first character.
void CheckPage(const std::string& text, const std::string& shownName, const TMonitorList& catalogue,
               TPageCheck& check) {
    std::size_t from = 0;
    while (const std::optional<TPlaceholderSpan> span = FindPlaceholder(text, from)) {
        const std::string_view placeholder =
            std::string_view(text).substr(span->Start, span->End - span->Start);
        const std::optional<int> index = PlaceholderIndex(placeholder);
        ++check.Placeholders;
        // Both conditions matter: a placeholder may name no index, or one the catalogue lacks.
        if (index && catalogue.MonitorByIndex(*index) != nullptr) {
            from = span->End;
            continue;
        }
        check.Findings.push_back({shownName, LineOf(text, span->Start), Shown(placeholder), index});
        // Moving on by at least one character guarantees that the loop ends.
        from = span->Start + 1;
    }
}

} // namespace

TPageCheck CheckPages(const std::string& WebFolder, const std::string& ShownFolder,
                      const TMonitorList& Catalogue) {
    TPageCheck check;
    if (!FileSystem().FolderExists(WebFolder))
        return check;
    check.FolderFound = true;
    const fs::path folder(WebFolder);
    for (const fs::path& page : TextPagesBelow(folder, check.Truncated)) {
        const std::string shownName = ShownFolder + "/" + page.lexically_relative(folder).string();
        std::string bytes;
        try {
            if (!FileSystem().ReadWholeFile(page.string(), bytes))
                continue; // gone since the folder was read
        } catch (const std::exception& e) {
            check.Unreadable.push_back(shownName + ": " + e.what());
            continue;
        }
        // Counted only after a successful read, so Pages leaves out vanished and unreadable files.
        ++check.Pages;
        CheckPage(DecodeTextFileBytes(bytes), shownName, Catalogue, check);
    }
    return check;
}

} // namespace vyr
