/*
 * Carries out the show and set commands on one settings file. Both first turn away a catalogue of
 * monitors, then load the file into a TSettings. Show renders that object as JSON or as a table
 * driven by the setting rules; set passes each assignment to its property's rule, changing only
 * the object in memory, and saves once all have succeeded. What goes wrong is raised through Fail,
 * so a command that returns at all returns 0, even after warnings.
 */
#include "tools/settings/SettingsCommands.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/JsonWriter.h"
#include "platform/core/Text.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "shared/uSettings.h"
#include "tools/settings/SettingRules.h"
#include "tools/settings/TextTable.h"
#include "tools/settings/ToolFailure.h"

#include <iostream>

namespace vyr {

namespace {

// The ordinal indexes the name list, and one past its end comes out as a plain number instead of
// reading out of bounds: with four names, 3 gives the last name and 4 gives the number 4.
TJsonValue EnumValue(const std::vector<std::string>& names, uint8_t ordinal) {
    if (ordinal < names.size())
        return TJsonValue::String(names[ordinal]);
    return TJsonValue::Integer(ordinal);
}

// Member names rather than the user's words: this is what scripts read, and
// what they read must not change.
TJsonValue SettingsDocument(const TSettings& s) {
    TJsonValue doc = TJsonValue::Object();
    doc.Add("Comport", TJsonValue::String(s.Comport()));
    doc.Add("Baudrate", EnumValue(BaudRateNames(), static_cast<uint8_t>(s.Baudrate())));
    doc.Add("Databits", EnumValue(DataBitsNames(), static_cast<uint8_t>(s.Databits())));
    doc.Add("Parity", EnumValue(ParityBitsNames(), static_cast<uint8_t>(s.Parity())));
    doc.Add("ParityPeplaceChar", TJsonValue::Integer(s.ParityPeplaceChar()));
    doc.Add("ParityCheck", TJsonValue::Boolean(s.ParityCheck()));
    doc.Add("ParityReplace", TJsonValue::Boolean(s.ParityReplace()));
    doc.Add("Stopbits", EnumValue(StopBitsNames(), static_cast<uint8_t>(s.Stopbits())));
    doc.Add("FlowControl", EnumValue(FlowControlNames(), static_cast<uint8_t>(s.FlowControl())));
    doc.Add("DTR", TJsonValue::Boolean(s.DTR()));
    doc.Add("RTS", TJsonValue::Boolean(s.RTS()));
    doc.Add("XonXoffIn", TJsonValue::Boolean(s.XonXoffIn()));
    doc.Add("XonXoffOut", TJsonValue::Boolean(s.XonXoffOut()));
    doc.Add("XoffChar", TJsonValue::Integer(s.XoffChar()));
    doc.Add("XonChar", TJsonValue::Integer(s.XonChar()));
    // The loop fills the array inside doc through the reference Add returns, so an empty list
    // still appears as an empty array, not as a missing key.
    TJsonValue& liste = doc.Add("MonitorListe", TJsonValue::Array());
    for (const int32_t index : s.MonitorListe())
        liste.Add(TJsonValue::Integer(index));
    doc.Add("WebServerPort", TJsonValue::Integer(s.WebServerPort()));
    doc.Add("WebserverUNC", TJsonValue::String(s.WebserverUNC()));
    doc.Add("Filename", TJsonValue::String(s.Filename()));
    doc.Add("ComLog", TJsonValue::Boolean(s.ComLog()));
    doc.Add("ServiceComSimulation", TJsonValue::Boolean(s.ServiceComSimulation()));
    doc.Add("LastComStr", TJsonValue::String(s.LastComStr()));
    doc.Add("WriteMonitorLog", TJsonValue::Boolean(s.WriteMonitorLog()));
    doc.Add("WriteComLog", TJsonValue::Boolean(s.WriteComLog()));
    doc.Add("WriteWebLog", TJsonValue::Boolean(s.WriteWebLog()));
    doc.Add("WriteUserLog", TJsonValue::Boolean(s.WriteUserLog()));
    doc.Add("PathToPHP", TJsonValue::String(s.PathToPHP()));
    return doc;
}

// The catalogue is JSON text, a settings file starts with its format
// version in four bytes: a first character "{" (after blanks or a byte
// order mark) or the name *.json tells the catalogue, which a user easily
// gives to the wrong command.
bool LooksLikeCatalogue(const std::string& file) {
    // The name is tested before the file is touched, so this also holds for a file that does not
    // exist; RefuseCatalogue relies on that.
    if (ToLowerAscii(file).ends_with(".json"))
        return true;
    std::string bytes;
    // An unreadable or missing file is not called a catalogue here; the callers' own steps deal
    // with it.
    if (!FileSystem().ReadWholeFile(file, bytes))
        return false;
    const std::string text = DecodeTextFileBytes(bytes.substr(0, 64));
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // The npos test covers empty or blank text and must come before the index.
    return first != std::string::npos && text[first] == '{';
}

void RefuseCatalogue(const std::string& file) {
    if (!LooksLikeCatalogue(file))
        return;
    // Only a .json name gets here without a file, since the content test needs readable bytes.
    // This also keeps set from creating a settings file under such a name.
    if (!FileSystem().Exists(file))
        Fail(file + ": no such file; a .json file would be the catalogue of monitors, which "
                    "\"vyrmon-settings check-monitors\" reads; show reads settings.dat");
    Fail(file +
         ": this is the catalogue of monitors (JSON), not a settings file; check it with "
         "\"vyrmon-settings check-monitors " +
         file + "\"");
}

// Turns a load error into an EToolFailure with ExitFailure. EReadError has its own handler because
// its message goes out as it is, while other messages get the file name put in front.
void LoadSettings(TSettings& settings, const std::string& file) {
    try {
        settings.LoadFromFile(file);
    } catch (const EReadError& e) {
        Fail(e.what()); // names the file and what is wrong with it
    } catch (const std::exception& e) {
        Fail(file + ": cannot read the settings file: " + e.what());
    }
}

// Values the file holds but the services cannot use as they are (written by
// hand or by an older tool): told, not refused, since the user did not ask
// to change them.
void WarnAboutProblems(const std::string& file, const TSettings& settings) {
    for (const std::string& problem : SettingsProblems(settings))
        std::cerr << file << ": warning: " << problem << '\n';
}

std::string SettingsTable(const TSettings& settings) {
    TTextTable table;
    // The headings are an ordinary row, so they count towards the column widths too.
    table.AddRow({"Setting", "Value", "Meaning"});
    for (const TSettingRule& rule : SettingRules())
        table.AddRow({rule.Name, rule.Show(settings), rule.Note(settings)});
    return table.Text();
}

void ApplyAssignment(TSettings& settings, const std::string& file, const std::string& assignment) {
    // Only the first "=" separates, so "WebserverUNC=a=b" gives the value "a=b", and "Comport="
    // gives an empty value that the rule has to judge.
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        Fail(file + ": \"" + assignment + "\" is not of the form Name=Value");
    const std::string name = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    const TSettingRule* rule = FindSettingRule(name);
    // A rule without Assign is for show only; calling the empty function would throw
    // std::bad_function_call instead of giving this message.
    if (rule != nullptr && !rule->Assign)
        Fail(file + ": " + rule->Name + " is not stored in the settings file and cannot be set");
    if (rule == nullptr)
        Fail(file + ": unknown property \"" + name + "\"; the properties are " + SettableNames());
    try {
        rule->Assign(settings, value);
    } catch (const EToolFailure& e) {
        // Puts file, property and value before the rule's text and passes its exit code on, so a
        // refused value still ends with 2. For "webserverport=70000" the message reads on from
        // WebServerPort="70000", in the rule's spelling.
        Fail(file + ": " + rule->Name + "=\"" + value + "\" " + e.what(), e.ExitCode());
    }
}

} // namespace

int ShowSettings(const std::string& File, bool Json) {
    RefuseCatalogue(File);
    // Set has no such check, because there a missing file stands for the defaults.
    if (!FileSystem().Exists(File))
        Fail(File + ": no such settings file");
    TSettings settings;
    LoadSettings(settings, File);
    if (Json) {
        std::string text = SettingsDocument(settings).ToPretty(4);
        // Terminal output: plain LF line breaks (a CR inside a value is escaped as \r).
        std::erase(text, '\r');
        std::cout << text << '\n';
    } else {
        // Each table row already ends in a line feed, so none is added as for JSON.
        std::cout << SettingsTable(settings);
    }
    // Warnings go to standard error, which keeps the JSON on standard output parseable.
    WarnAboutProblems(File, settings);
    return 0;
}

int SetSettings(const std::string& File, const std::vector<std::string>& Assignments) {
    RefuseCatalogue(File);
    TSettings settings;
    LoadSettings(settings, File);
    // Assignments apply in the order given. A bad one throws out of the loop before SaveToFile,
    // leaving the file untouched; with none given, the file is still loaded and saved.
    for (const auto& assignment : Assignments)
        ApplyAssignment(settings, File, assignment);
    // Checked after the assignments, so a bad value that was just replaced is no longer warned
    // about.
    WarnAboutProblems(File, settings);
    if (!FileSystem().FolderExists(FolderOf(File)))
        Fail(File + ": the folder " + FolderOf(File) + " does not exist");
    try {
        settings.SaveToFile(File);
    } catch (const std::exception& e) {
        Fail(File + ": cannot write the settings file: " + e.what());
    }
    return 0;
}

} // namespace vyr
