// vyrmon-settings: shows and edits settings.dat and checks monitorlist.json.
//
//   vyrmon-settings show FILE
//   vyrmon-settings set FILE [Name=Value ...]
//   vyrmon-settings check-monitors FILE
//
// Every failure prints one message naming the file and the problem on stderr
// and exits with 1; a file is only written when every assignment was valid.
#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/JsonWriter.h"
#include "platform/core/Regional.h"
#include "platform/core/Text.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

namespace {

using namespace vyr;

constexpr const char* kUsage =
    "Usage:\n"
    "  vyrmon-settings show FILE\n"
    "      Print every field of the settings file FILE as one JSON object.\n"
    "  vyrmon-settings set FILE [Name=Value ...]\n"
    "      Load FILE (defaults when it does not exist), assign the named properties\n"
    "      and save it in format version 3. Names are case-insensitive.\n"
    "      Enumerations: member name (br19200) or ordinal 0..255; Booleans: true/false;\n"
    "      integers: 32-bit decimal; MonitorListe: comma-separated indices or empty.\n"
    "  vyrmon-settings check-monitors FILE\n"
    "      Load the monitor catalogue FILE (monitorlist.json) and print it as a table.\n"
    "  vyrmon-settings --help\n";

// A failure that ends the program with exit code 1 and this message.
struct ToolError {
    std::string Message;
};

[[noreturn]] void Fail(const std::string& message) {
    throw ToolError{message};
}

// ---- show -----------------------------------------------------------------

TJsonValue EnumValue(const std::vector<std::string>& names, uint8_t ordinal) {
    if (ordinal < names.size())
        return TJsonValue::String(names[ordinal]);
    return TJsonValue::Integer(ordinal);
}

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

void LoadSettings(TSettings& settings, const std::string& file) {
    try {
        settings.LoadFromFile(file);
    } catch (const EReadError& e) {
        Fail(e.what()); // names the file and what is wrong with it
    } catch (const std::exception& e) {
        Fail(file + ": cannot read the settings file: " + e.what());
    }
}

int Show(const std::string& file) {
    if (!FileSystem().Exists(file))
        Fail(file + ": no such settings file");
    TSettings settings;
    LoadSettings(settings, file);
    std::string text = SettingsDocument(settings).ToPretty(4);
    // Terminal output: plain LF line breaks (a CR inside a value is escaped as \r).
    std::erase(text, '\r');
    std::cout << text << '\n';
    return 0;
}

// ---- set ------------------------------------------------------------------

// One value text turned into a property value, or a message why it cannot be.
using TAssign = std::function<void(TSettings&, const std::string& value)>;

bool ParseBoolean(const std::string& text, bool& value) {
    const std::string lower = ToLowerAscii(text);
    if (lower == "true" || lower == "false") {
        value = lower == "true";
        return true;
    }
    return false;
}

TAssign StringProperty(void (TSettings::*setter)(std::string)) {
    return [setter](TSettings& s, const std::string& value) {
        if (!IsValidUtf8(value) || Cp1252ToUtf8(Utf8ToCp1252(value)) != value)
            Fail("has characters that the settings file (Windows-1252) cannot hold");
        (s.*setter)(value);
    };
}

TAssign BooleanProperty(void (TSettings::*setter)(bool)) {
    return [setter](TSettings& s, const std::string& value) {
        bool b = false;
        if (!ParseBoolean(value, b))
            Fail("needs true or false");
        (s.*setter)(b);
    };
}

TAssign IntegerProperty(void (TSettings::*setter)(int32_t)) {
    return [setter](TSettings& s, const std::string& value) {
        int i = 0;
        if (!TryStrToInt(value, i))
            Fail("needs a whole number that fits 32 bits");
        (s.*setter)(i);
    };
}

template <typename TEnum>
TAssign EnumProperty(void (TSettings::*setter)(TEnum), const std::vector<std::string>& (*names)()) {
    return [setter, names](TSettings& s, const std::string& value) {
        uint8_t ordinal = 0;
        if (!TryParseEnumMember(names(), value, ordinal)) {
            std::string members;
            for (const auto& name : names())
                members += (members.empty() ? "" : ", ") + name;
            Fail("needs one of " + members + " or an ordinal 0..255");
        }
        (s.*setter)(static_cast<TEnum>(ordinal));
    };
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void AssignMonitorListe(TSettings& s, const std::string& value) {
    TMonitorListe liste;
    if (!Trim(value).empty()) {
        std::stringstream items(value);
        std::string item;
        while (std::getline(items, item, ',')) {
            int index = 0;
            if (!TryStrToInt(Trim(item), index))
                Fail("needs comma-separated whole numbers that fit 32 bits, found \"" + item + "\"");
            liste.push_back(index);
        }
        if (value.back() == ',')
            Fail("needs comma-separated whole numbers, found an empty entry at the end");
    }
    s.SetMonitorListe(std::move(liste));
}

// Keys are the lower-case property names; the value holds the proper spelling.
const std::map<std::string, std::pair<std::string, TAssign>>& Properties() {
    static const std::map<std::string, std::pair<std::string, TAssign>> table = [] {
        std::map<std::string, std::pair<std::string, TAssign>> t;
        const auto add = [&t](const std::string& name, TAssign assign) {
            t[ToLowerAscii(name)] = {name, std::move(assign)};
        };
        add("Comport", StringProperty(&TSettings::SetComport));
        add("Baudrate", EnumProperty(&TSettings::SetBaudrate, &BaudRateNames));
        add("Databits", EnumProperty(&TSettings::SetDatabits, &DataBitsNames));
        add("Parity", EnumProperty(&TSettings::SetParity, &ParityBitsNames));
        add("ParityPeplaceChar", IntegerProperty(&TSettings::SetParityPeplaceChar));
        add("ParityCheck", BooleanProperty(&TSettings::SetParityCheck));
        add("ParityReplace", BooleanProperty(&TSettings::SetParityReplace));
        add("Stopbits", EnumProperty(&TSettings::SetStopbits, &StopBitsNames));
        add("FlowControl", EnumProperty(&TSettings::SetFlowControl, &FlowControlNames));
        add("DTR", BooleanProperty(&TSettings::SetDTR));
        add("RTS", BooleanProperty(&TSettings::SetRTS));
        add("XonXoffIn", BooleanProperty(&TSettings::SetXonXoffIn));
        add("XonXoffOut", BooleanProperty(&TSettings::SetXonXoffOut));
        add("XoffChar", IntegerProperty(&TSettings::SetXoffChar));
        add("XonChar", IntegerProperty(&TSettings::SetXonChar));
        add("MonitorListe", AssignMonitorListe);
        add("WebServerPort", IntegerProperty(&TSettings::SetWebServerPort));
        add("WebserverUNC", StringProperty(&TSettings::SetWebserverUNC));
        add("ComLog", BooleanProperty(&TSettings::SetComLog));
        add("ServiceComSimulation", BooleanProperty(&TSettings::SetServiceComSimulation));
        add("LastComStr", StringProperty(&TSettings::SetLastComStr));
        add("WriteMonitorLog", BooleanProperty(&TSettings::SetWriteMonitorLog));
        add("WriteComLog", BooleanProperty(&TSettings::SetWriteComLog));
        add("WriteWebLog", BooleanProperty(&TSettings::SetWriteWebLog));
        add("WriteUserLog", BooleanProperty(&TSettings::SetWriteUserLog));
        add("PathToPHP", StringProperty(&TSettings::SetPathToPHP));
        return t;
    }();
    return table;
}

// "Baudrate, Comport, ..." in their proper spelling.
std::string PropertyNames() {
    std::string names;
    for (const auto& [key, property] : Properties())
        names += (names.empty() ? "" : ", ") + property.first;
    return names;
}

// Values the file can hold but the services cannot use as they are.
void WarnAboutOddSettings(const std::string& file, const TSettings& settings) {
    const int32_t port = settings.WebServerPort();
    if (port < 1 || port > 65535)
        std::cerr << file << ": warning: WebServerPort " << port
                  << " is outside 1..65535; the data service listens on its low 16 bits ("
                  << (static_cast<uint32_t>(port) & 0xFFFF) << ")\n";
    for (const int32_t index : settings.MonitorListe()) {
        if (index < 0 || index > 255)
            std::cerr << file << ": warning: MonitorListe index " << index
                      << " cannot be subscribed (0..255 only)\n";
    }
}

void ApplyAssignment(TSettings& settings, const std::string& file, const std::string& assignment) {
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        Fail(file + ": \"" + assignment + "\" is not of the form Name=Value");
    const std::string name = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    if (ToLowerAscii(name) == "filename")
        Fail(file + ": Filename is not stored in the settings file and cannot be set");
    const auto it = Properties().find(ToLowerAscii(name));
    if (it == Properties().end())
        Fail(file + ": unknown property \"" + name + "\"; the properties are " + PropertyNames());
    try {
        it->second.second(settings, value);
    } catch (const ToolError& e) {
        Fail(file + ": " + it->second.first + "=\"" + value + "\" " + e.Message);
    }
}

int Set(const std::string& file, const std::vector<std::string>& assignments) {
    TSettings settings;
    LoadSettings(settings, file);
    for (const auto& assignment : assignments)
        ApplyAssignment(settings, file, assignment);
    WarnAboutOddSettings(file, settings);
    if (!FileSystem().FolderExists(FolderOf(file)))
        Fail(file + ": the folder " + FolderOf(file) + " does not exist");
    try {
        settings.SaveToFile(file);
    } catch (const std::exception& e) {
        Fail(file + ": cannot write the settings file: " + e.what());
    }
    return 0;
}

// ---- check-monitors -------------------------------------------------------

// The loader reads a file that is not JSON, or has no "SH", as an empty
// catalogue; for a check that is a finding, so it is named here.
void ExplainEmptyCatalogue(const std::string& file) {
    std::string bytes;
    FileSystem().ReadWholeFile(file, bytes);
    std::string text = DecodeTextFileBytes(bytes);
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

void WarnAboutOddMonitors(const std::string& file, const TMonitorList& list) {
    std::set<int32_t> seen;
    for (const auto& monitor : list) {
        const int32_t index = monitor->MIndex();
        if (!seen.insert(index).second)
            std::cerr << file << ": warning: index " << index
                      << " appears more than once; lookups find the first\n";
        if (index < 0 || index > 255)
            std::cerr << file << ": warning: index " << index << " cannot be subscribed (0..255 only)\n";
        if (static_cast<uint8_t>(monitor->Einheit()) >= EinheitNames().size())
            std::cerr << file << ": warning: monitor " << index << " has the unknown Einheit "
                      << static_cast<int>(monitor->Einheit()) << '\n';
    }
}

int CheckMonitors(const std::string& file) {
    if (!FileSystem().Exists(file))
        Fail(file + ": no such monitor catalogue");
    TMonitorList list;
    try {
        list.LoadFromJSONFile(file);
    } catch (const std::exception& e) {
        Fail(file + ": " + e.what() + " (" + std::to_string(list.Count()) +
             " monitors loaded before the fault)");
    }
    if (list.Count() == 0)
        ExplainEmptyCatalogue(file);
    WarnAboutOddMonitors(file, list);
    std::printf("%-7s %-30s %-12s %s\n", "Index", "Name", "Einheit", "Faktor");
    for (const auto& monitor : list) {
        std::printf("%-7d %-30s %-12s %s\n", monitor->MIndex(), monitor->Name().c_str(),
                    EinheitName(monitor->Einheit()).c_str(),
                    FloatToStrGeneral(monitor->Faktor(), '.').c_str());
    }
    std::printf("%d monitors\n", list.Count());
    return 0;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty())
        Fail(std::string("missing command\n") + kUsage);
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() < 2)
        Fail("missing FILE\n" + std::string(kUsage));
    const std::string& file = args[1];
    if (command == "show" && args.size() == 2)
        return Show(file);
    if (command == "set")
        return Set(file, std::vector<std::string>(args.begin() + 2, args.end()));
    if (command == "check-monitors" && args.size() == 2)
        return CheckMonitors(file);
    Fail("unknown command or arguments: " + command + "\n" + kUsage);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ToolError& e) {
        std::cerr << "vyrmon-settings: " << e.Message << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vyrmon-settings: " << e.what() << '\n';
        return 1;
    }
}
