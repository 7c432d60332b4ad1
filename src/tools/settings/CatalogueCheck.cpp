/*
 * Checks a monitor catalogue and reports on it in the user's terms. CheckMonitors loads the list,
 * explains an empty one, warns about odd entries, prints the table and then checks the pages in
 * the www folder beside the file. Faults that stop the check go through Fail; the other findings
 * are printed as warnings and leave the result at 0. Tables and totals go to standard output and
 * warnings to standard error, so the two can be separated.
 */
#include "tools/settings/CatalogueCheck.h"

#include "platform/core/CodePage.h"
#include "platform/core/NumberText.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "shared/uMonitorData.h"
#include "tools/settings/PageCheck.h"
#include "tools/settings/TextTable.h"
#include "tools/settings/ToolFailure.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

namespace vyr {

namespace {

// The loader reads a file that is not JSON, or has no "SH", as an empty
// catalogue; for a check that is a finding, so it is named here.
void ExplainEmptyCatalogue(const std::string& file) {
    // The file is read a second time because the loaded list no longer tells why it is empty.
    std::string bytes;
    FileSystem().ReadWholeFile(file, bytes);
    std::string text = DecodeTextFileBytes(bytes);
    // JSON allows no raw line break inside a string, so a file with one parses only once the
    // breaks are gone. A position in the parser's message therefore counts in the joined text, not
    // in the file's lines.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        Fail(file + ": not valid JSON, the services would run with an empty catalogue (" + e.what() + ")");
    }
    if (doc.is_object() && !doc.contains("SH"))
        Fail(file + ": the root object has no \"SH\" member, the services would run with an empty catalogue");
}

// "Einheit" as the file holds it (the ordinal the user edits) and as the
// pages show such a value: the unit text, or the words of a state.
std::string EinheitWords(TEinheit einheit) {
    const std::string ordinal = std::to_string(static_cast<int>(einheit));
    switch (einheit) {
    case TEinheit::ehUnbekannt:
        return ordinal + " (raw value, Faktor unused)";
    case TEinheit::ehGrad:
    case TEinheit::ehProzent:
    case TEinheit::ehDrehzahl:
        return ordinal + " (" + EinheitText(einheit) + ")";
    case TEinheit::ehSchalt:
        return ordinal + " (switch, shown as a number)";
    case TEinheit::ehPuPumpe:
        return ordinal + " (pump state: Ein, Aus, auf Hand, ...)";
    case TEinheit::ehPumpe:
        return ordinal + " (Ein/Aus)";
    case TEinheit::ehTuer:
        return ordinal + " (Offen/Geschlossen)";
    }
    // Reached by an ordinal without a case above, such as 8: the enumeration can carry a number
    // from the file that has no enumerator.
    return ordinal + " (no such unit: shown empty)";
}

void WarnAboutOddMonitors(const std::string& file, const TMonitorList& list) {
    std::set<int32_t> seen;
    for (const auto& monitor : list) {
        const int32_t index = monitor->MIndex();
        // The first entry with an index is silent and each later one warns, so three entries with
        // index 5 give two warnings.
        if (!seen.insert(index).second)
            std::cerr << file << ": warning: index " << index
                      << " appears more than once; lookups find the first\n";
        if (index < 0 || index > 255)
            std::cerr << file << ": warning: index " << index << " cannot be subscribed (0..255 only)\n";
        if (static_cast<uint8_t>(monitor->Einheit()) >= EinheitNames().size())
            std::cerr << file << ": warning: monitor " << index << " has the unknown Einheit "
                      << static_cast<int>(monitor->Einheit()) << " (0 to 7 are known)\n";
    }
}

std::string CatalogueTable(const TMonitorList& list) {
    TTextTable table;
    table.AddRow({"Index", "Name", "Einheit", "Faktor"});
    for (const auto& monitor : list)
        table.AddRow({std::to_string(monitor->MIndex()), monitor->Name(), EinheitWords(monitor->Einheit()),
                      FloatToStrGeneral(monitor->Faktor(), '.')});
    return table.Text();
}

// The web folder beside the catalogue, where the data service looks for it.
void CheckWebFolder(const std::string& file, const TMonitorList& list) {
    // The same path serves for reading and for display, so the messages show the folder as derived
    // from the file name given.
    const std::string shownFolder = FolderOf(file) + "/www";
    const TPageCheck check = CheckPages(shownFolder, shownFolder, list);
    if (!check.FolderFound) {
        std::cout << shownFolder << ": no web folder beside the catalogue, no pages checked\n";
        return;
    }
    for (const TPageFinding& finding : check.Findings) {
        std::cerr << finding.Page << ':' << finding.Line << ": warning: " << finding.Placeholder;
        // Index is tested for presence, not for its value: monitor 0 is a real index and must not
        // be reported as missing.
        if (finding.Index)
            std::cerr << " names monitor " << *finding.Index << ", which is not in the catalogue";
        else
            std::cerr << " names no monitor index";
        std::cerr << "; the page shows it as it stands\n";
    }
    for (const std::string& unreadable : check.Unreadable)
        std::cerr << unreadable << '\n';
    if (check.Truncated)
        std::cerr << shownFolder << ": warning: only the first " << MaxPages << " pages were checked\n";
    std::cout << shownFolder << ": " << check.Pages << " pages with " << check.Placeholders
              << " placeholders";
    // A placeholder adds at most one finding, so the number of findings is part of the placeholder
    // count printed before it.
    if (check.Findings.empty())
        std::cout << ", each names a monitor of the catalogue\n";
    else
        std::cout << ", " << check.Findings.size() << " of them name no monitor of the catalogue\n";
}

} // namespace

int CheckMonitors(const std::string& File) {
    if (!FileSystem().Exists(File))
        Fail(File + ": no such monitor catalogue");
    TMonitorList list;
    TCatalogueLoad load;
    try {
        // Monitors read before an exception stay in the list, which is why the message can tell
        // how far loading came and so roughly where the faulty entry is.
        load = list.LoadFromJSONFile(File);
    } catch (const std::exception& e) {
        Fail(File + ": " + e.what() + " (" + std::to_string(list.Count()) +
             " monitors loaded before the fault)");
    }
    // Comes before the table, so that a file with a known cause for its emptiness ends here
    // instead of printing a table without rows.
    if (list.Count() == 0)
        ExplainEmptyCatalogue(File);
    WarnAboutOddMonitors(File, list);
    std::cout << CatalogueTable(list);
    std::cout << list.Count() << " monitors, read as " << TextEncodingName(load.Encoding) << '\n';
    CheckWebFolder(File, list);
    return 0;
}

} // namespace vyr
