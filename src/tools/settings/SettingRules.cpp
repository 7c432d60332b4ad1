/*
 * Holds the table of settings by which a text value is parsed and stored, a stored value is shown
 * with a note, and values a service cannot use are reported. The rules are sets of closures over
 * the getters and setters of TSettings; helpers build the repeated kinds and MakeRules ties them
 * to the members. A value is checked completely before its setter runs, so a rejected one leaves
 * the settings unchanged. The problem closures judge what is already stored, which need not have
 * come through these parsers. The table is built at first use and shared by the lookups and
 * reports.
 */
#include "tools/settings/SettingRules.h"

#include "platform/core/CodePage.h"
#include "platform/core/NumberText.h"
#include "platform/core/Text.h"
#include "shared/uMonitorData.h"
#include "tools/settings/ToolFailure.h"

#include <cstdint>
#include <optional>
#include <sstream>

namespace vyr {

namespace {

// ---- enumerations -----------------------------------------------------------

// One member of a line enumeration that a value may name: its ordinal, the
// user's word for it and, for a member the services cannot use, why.
struct TEnumEntry {
    // The key that entries are matched by, and the index of the member in the list that Names
    // returns.
    uint8_t Ordinal;
    std::string Word;
    // Empty for a member that may be set. Otherwise the reason appears both when the value is
    // given and when it is found stored.
    std::string Refused;
};

struct TEnumKind {
    std::string What; // "baud rate"
    // Called only when a name is needed, not while the static kind is built. The list must reach
    // at least the highest ordinal that is not refused, as EnumRange indexes it without a check.
    const std::vector<std::string>& (*Names)();
    std::vector<TEnumEntry> Entries; // every member, in ordinal order
};

// The kinds are local statics, built at the first call and kept until the program ends, because
// the rules hold references to them. Word and ordinal differ: 9600 is ordinal 7.
const TEnumKind& BaudRateKind() {
    static const TEnumKind kind{"baud rate",
                                &BaudRateNames,
                                {{0, "custom", ""},
                                 {1, "110", ""},
                                 {2, "300", ""},
                                 {3, "600", ""},
                                 {4, "1200", ""},
                                 {5, "2400", ""},
                                 {6, "4800", ""},
                                 {7, "9600", ""},
                                 {8, "14400", ""},
                                 {9, "19200", ""},
                                 {10, "38400", ""},
                                 {11, "56000", ""},
                                 {12, "57600", ""},
                                 {13, "115200", ""},
                                 {14, "128000", ""},
                                 {15, "256000", ""}}};
    return kind;
}

const TEnumKind& DataBitsKind() {
    static const TEnumKind kind{
        "number of data bits", &DataBitsNames, {{0, "5", ""}, {1, "6", ""}, {2, "7", ""}, {3, "8", ""}}};
    return kind;
}

const TEnumKind& ParityKind() {
    static const TEnumKind kind{
        "parity",
        &ParityBitsNames,
        {{0, "none", ""}, {1, "odd", ""}, {2, "even", ""}, {3, "mark", ""}, {4, "space", ""}}};
    return kind;
}

// The serial driver of Linux knows one or two stop bits only: a port set to
// 1.5 would not open.
const TEnumKind& StopBitsKind() {
    static const TEnumKind kind{
        "number of stop bits",
        &StopBitsNames,
        {{0, "1", ""}, {1, "1.5", "1.5 stop bits are not supported on Linux"}, {2, "2", ""}}};
    return kind;
}

const TEnumKind& FlowControlKind() {
    static const TEnumKind kind{
        "flow control",
        &FlowControlNames,
        {{0, "hardware", ""}, {1, "software", ""}, {2, "none", ""}, {3, "custom", ""}}};
    return kind;
}

// Returns null for an ordinal that has no entry, which a stored byte may well be; callers must
// test for it.
const TEnumEntry* EntryOf(const TEnumKind& kind, uint8_t ordinal) {
    for (const TEnumEntry& entry : kind.Entries) {
        if (entry.Ordinal == ordinal)
            return &entry;
    }
    return nullptr;
}

// "0..15" or "0, 2".
std::string OrdinalsText(const std::vector<uint8_t>& ordinals) {
    // Stays true for lists of none or one as well, so the size is tested in addition before the
    // range form is used.
    bool contiguous = true;
    for (std::size_t i = 1; i < ordinals.size(); ++i)
        contiguous = contiguous && ordinals[i] == ordinals[i - 1] + 1;
    // A run of at least three is shortened: 0, 1, 2, 3 becomes "0..3", while 0, 1 stays a list.
    // The size test also keeps front() and back() away from an empty list.
    if (contiguous && ordinals.size() > 2)
        return std::to_string(ordinals.front()) + ".." + std::to_string(ordinals.back());
    std::string text;
    for (const uint8_t ordinal : ordinals)
        text += (text.empty() ? "" : ", ") + std::to_string(ordinal);
    return text;
}

// "needs one of 1, 2 (or sbOneStopBit, sbTwoStopBits, or the ordinals 0, 2)"
std::string EnumRange(const TEnumKind& kind) {
    // The three forms are gathered in one pass so that they stay in the same order. Refused
    // members are left out, as the message must not offer a value that would be turned down.
    std::string words, names;
    std::vector<uint8_t> ordinals;
    for (const TEnumEntry& entry : kind.Entries) {
        if (!entry.Refused.empty())
            continue;
        words += (words.empty() ? "" : ", ") + entry.Word;
        names += (names.empty() ? "" : ", ") + kind.Names()[entry.Ordinal];
        ordinals.push_back(entry.Ordinal);
    }
    return "needs one of " + words + " (or " + names + ", or the ordinals " + OrdinalsText(ordinals) + ")";
}

// Tries the words, then the enumeration's names, then a plain ordinal, and the order decides what
// a digit means. For stop bits "1" is the word of ordinal 0 and not ordinal 1, which is refused;
// "0" matches no word and so gives ordinal 0 as well. For data bits "8" and "3" both give ordinal
// 3.
uint8_t ParseEnum(const TEnumKind& kind, const std::string& text) {
    std::optional<uint8_t> ordinal;
    for (const TEnumEntry& entry : kind.Entries) {
        if (EqualsNoCase(entry.Word, text))
            ordinal = entry.Ordinal;
    }
    const auto& names = kind.Names();
    // The loop does not run once a word has matched, so a name cannot override a word.
    for (std::size_t i = 0; i < names.size() && !ordinal; ++i) {
        if (EqualsNoCase(names[i], text))
            ordinal = static_cast<uint8_t>(i);
    }
    int number = 0;
    if (!ordinal && TryStrToInt(text, number) && number >= 0 && number <= 255)
        ordinal = static_cast<uint8_t>(number);
    // The file holds one byte: anything else is no value of this kind.
    if (!ordinal)
        Fail(EnumRange(kind));
    // A number from 0 to 255 can still be no member. For data bits 4 ends here with ExitRefused,
    // while 300 does not fit a byte and has already failed above.
    const TEnumEntry* entry = EntryOf(kind, *ordinal);
    if (!entry)
        Fail("names no " + kind.What + "; " + EnumRange(kind), ExitRefused);
    if (!entry->Refused.empty())
        Fail("is refused: " + entry->Refused + "; " + EnumRange(kind), ExitRefused);
    return *ordinal;
}

// An ordinal without an entry is shown as its number, so that a strange stored value stays visible
// instead of raising an error.
std::string ShowEnum(const TEnumKind& kind, uint8_t ordinal) {
    const TEnumEntry* entry = EntryOf(kind, ordinal);
    return entry ? entry->Word : std::to_string(ordinal);
}

// The counterpart of ParseEnum for a stored value: it returns a message instead of failing, so
// that the remaining settings are still examined. Stored stop bits of ordinal 1 are reported as
// 1.5 with the reason for the refusal.
std::vector<std::string> EnumProblems(const std::string& name, const TEnumKind& kind, uint8_t ordinal) {
    const TEnumEntry* entry = EntryOf(kind, ordinal);
    if (!entry)
        return {name + " " + std::to_string(ordinal) + " names no " + kind.What +
                ": the com service cannot open the line with it"};
    if (!entry->Refused.empty())
        return {name + " " + entry->Word + ": " + entry->Refused +
                ", the com service cannot open the line with it"};
    return {};
}

// Builds a rule for any enumeration member; TEnum is deduced from both member pointers, so getter
// and setter must use the same type. The closures keep a reference to kind, which must outlive the
// rule. An empty note is replaced by one that returns an empty string, so the note can be called
// without a test.
template <typename TEnum>
TSettingRule EnumRule(const std::string& name, const TEnumKind& kind, TEnum (TSettings::*get)() const,
                      void (TSettings::*set)(TEnum), std::function<std::string(const TSettings&)> note = {}) {
    const auto ordinalOf = [get](const TSettings& s) { return static_cast<uint8_t>((s.*get)()); };
    return {name,
            [&kind, set](TSettings& s, const std::string& value) {
                (s.*set)(static_cast<TEnum>(ParseEnum(kind, value)));
            },
            [&kind, ordinalOf](const TSettings& s) { return ShowEnum(kind, ordinalOf(s)); },
            note ? std::move(note) : [](const TSettings&) { return std::string(); },
            [name, &kind, ordinalOf](const TSettings& s) { return EnumProblems(name, kind, ordinalOf(s)); }};
}

// ---- plain kinds --------------------------------------------------------------

std::string NoNote(const TSettings&) {
    return {};
}

std::vector<std::string> NoProblems(const TSettings&) {
    return {};
}

std::string Fixed(const std::string& note) {
    return note;
}

// Checks only that the text is a 32-bit number; the range is left to the caller, which can then
// refuse a readable but unusable value with ExitRefused.
int32_t ParseInteger(const std::string& text) {
    int value = 0;
    if (!TryStrToInt(text, value))
        Fail("needs a whole number that fits 32 bits");
    return value;
}

// A character code goes to the line as one byte.
TSettingRule CharacterRule(const std::string& name, int32_t (TSettings::*get)() const,
                           void (TSettings::*set)(int32_t)) {
    return {name,
            [set](TSettings& s, const std::string& value) {
                const int32_t code = ParseInteger(value);
                // The setter takes 32 bits and would accept more than the line can carry, so the
                // range is enforced before it is called.
                if (code < 0 || code > 255)
                    Fail("needs a character code from 0 to 255", ExitRefused);
                (s.*set)(code);
            },
            [get](const TSettings& s) { return std::to_string((s.*get)()); },
            [](const TSettings&) { return Fixed("character code"); },
            [name, get](const TSettings& s) -> std::vector<std::string> {
                // A stored code may lie outside the byte range, and the message names the byte
                // that results: 300 gives 44 and -1 gives 255.
                const int32_t code = (s.*get)();
                if (code >= 0 && code <= 255)
                    return {};
                return {name + " " + std::to_string(code) +
                        " is outside 0..255; the com service uses its low byte (" +
                        std::to_string(code & 0xFF) + ")"};
            }};
}

TSettingRule BooleanRule(const std::string& name, bool (TSettings::*get)() const,
                         void (TSettings::*set)(bool),
                         std::function<std::string(const TSettings&)> note = NoNote) {
    return {name,
            [set](TSettings& s, const std::string& value) {
                // Case does not matter, so "True" is accepted, but other spellings such as "1" or
                // "yes" are rejected rather than read as false.
                const std::string lower = ToLowerAscii(value);
                if (lower != "true" && lower != "false")
                    Fail("needs true or false");
                (s.*set)(lower == "true");
            },
            [get](const TSettings& s) { return std::string((s.*get)() ? "true" : "false"); }, std::move(note),
            NoProblems};
}

// settings.dat holds its strings in Windows-1252.
TSettingRule StringRule(const std::string& name, const std::string& (TSettings::*get)() const,
                        void (TSettings::*set)(std::string),
                        std::function<std::string(const TSettings&)> note = NoNote) {
    return {name,
            [set](TSettings& s, const std::string& value) {
                // The text is converted to the code page and back, and a difference means that a
                // character was lost. The euro sign survives, as Windows-1252 has it; a Greek
                // omega does not. Validity is tested first, because the conversion starts from
                // UTF-8.
                if (!IsValidUtf8(value) || Cp1252ToUtf8(Utf8ToCp1252(value)) != value)
                    Fail("has characters that the settings file (Windows-1252) cannot hold");
                (s.*set)(value);
            },
            [get](const TSettings& s) { return (s.*get)(); }, std::move(note), NoProblems};
}

// Only supplies the note. A rule that uses it can still be assigned, and the value is parsed and
// stored like the others.
std::function<std::string(const TSettings&)> Unused() {
    return [](const TSettings&) { return Fixed("kept in the file, read by no service"); };
}

// ---- WebServerPort and MonitorListe ---------------------------------------------

constexpr int32_t kHighestPort = 65535;
constexpr int32_t kHighestIndex = 255;

TSettingRule WebServerPortRule() {
    return {"WebServerPort",
            [](TSettings& s, const std::string& value) {
                const int32_t port = ParseInteger(value);
                // Zero passes on purpose, since it asks for a free port; the note below tells the
                // user so.
                if (port < 0 || port > kHighestPort)
                    Fail("needs a port from 1 to 65535, or 0 to let the system pick a free one", ExitRefused);
                s.SetWebServerPort(port);
            },
            [](const TSettings& s) { return std::to_string(s.WebServerPort()); },
            [](const TSettings& s) {
                return s.WebServerPort() == 0 ? Fixed("the system picks a free port at every start")
                                              : std::string();
            },
            [](const TSettings& s) -> std::vector<std::string> {
                // Repeats the range of the setter above for a port that is already stored.
                const int32_t port = s.WebServerPort();
                if (port >= 0 && port <= kHighestPort)
                    return {};
                // The cast to unsigned comes before the mask so that negative ports give a defined
                // result: -1 becomes 65535, and 70000 becomes 4464.
                return {
                    "WebServerPort " + std::to_string(port) +
                    " is outside 1..65535 (or 0 for a port the system picks); the data service listens on "
                    "its low 16 bits (" +
                    std::to_string(static_cast<uint32_t>(port) & 0xFFFF) + ")"};
            }};
}

// Removes blanks only, not tabs or line breaks. Text of nothing but blanks gives an empty string;
// past that test a last non-blank is sure to exist, so the length is at least 1.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

TMonitorListe ParseMonitorListe(const std::string& value) {
    TMonitorListe liste;
    // Blank text is a valid value and means an empty list. Returning here also ensures that
    // value.back() below has a character to look at.
    if (Trim(value).empty())
        return liste;
    std::stringstream items(value);
    std::string item;
    // getline yields no item after a final comma: "1,2," gives 1 and 2 and then stops. The test
    // after the loop catches that case.
    while (std::getline(items, item, ',')) {
        int index = 0;
        // The number is read from the trimmed item, but the message quotes the item untrimmed, as
        // the user typed it.
        if (!TryStrToInt(Trim(item), index))
            Fail("needs comma-separated whole numbers that fit 32 bits, found \"" + item + "\"");
        liste.push_back(index);
    }
    if (value.back() == ',')
        Fail("needs comma-separated whole numbers, found an empty entry at the end");
    return liste;
}

// The com service subscribes the listed monitors in one frame (at most
// MaxSubscribedMonitors, indices of one byte); the data service logs them.
TSettingRule MonitorListeRule() {
    return {
        "MonitorListe",
        [](TSettings& s, const std::string& value) {
            // Parsing accepts any 32-bit numbers; the two limits of the subscribe frame are tested
            // on the finished list, and only then is it stored.
            TMonitorListe liste = ParseMonitorListe(value);
            for (const int32_t index : liste) {
                if (index < 0 || index > kHighestIndex)
                    Fail("needs monitor indices from 0 to 255, found " + std::to_string(index), ExitRefused);
            }
            // Counts entries, not different monitors: an index given twice takes two places.
            if (liste.size() > static_cast<std::size_t>(MaxSubscribedMonitors))
                Fail("needs at most " + std::to_string(MaxSubscribedMonitors) +
                         " monitors (what the subscribe frame holds), found " + std::to_string(liste.size()),
                     ExitRefused);
            s.SetMonitorListe(std::move(liste));
        },
        [](const TSettings& s) {
            // The result can be given back as a value, because ParseMonitorListe trims the blank
            // after each comma.
            std::string text;
            for (const int32_t index : s.MonitorListe())
                text += (text.empty() ? "" : ", ") + std::to_string(index);
            return text;
        },
        [](const TSettings& s) {
            return s.MonitorListe().empty()
                       ? Fixed("no monitor is subscribed or logged")
                       : Fixed("subscribed by the com service, logged by the data service");
        },
        [](const TSettings& s) {
            std::vector<std::string> problems;
            // Each bad index gets a message of its own, and an overlong list adds one more, so a
            // single pass shows all that has to be corrected.
            for (const int32_t index : s.MonitorListe()) {
                if (index < 0 || index > kHighestIndex)
                    problems.push_back("MonitorListe index " + std::to_string(index) +
                                       " cannot be subscribed (0..255 only)");
            }
            if (s.MonitorListe().size() > static_cast<std::size_t>(MaxSubscribedMonitors))
                problems.push_back("MonitorListe names " + std::to_string(s.MonitorListe().size()) +
                                   " monitors; the subscribe frame holds " +
                                   std::to_string(MaxSubscribedMonitors) + ", the rest get no values");
            return problems;
        }};
}

// The order of the rules here is the order in which SettableNames and SettingsProblems list them.
// A new setting needs only a rule here to be found, listed and checked.
std::vector<TSettingRule> MakeRules() {
    using S = TSettings;
    std::vector<TSettingRule> rules;
    rules.push_back(StringRule("Comport", &S::Comport, &S::SetComport, [](const S& s) {
        return s.Comport().empty() ? Fixed("no serial port named: the com service cannot open the line")
                                   : std::string();
    }));
    // The word "custom" says nothing about the speed, so the note gives the rate for it; for the
    // others the word is the rate and the note adds the unit.
    rules.push_back(EnumRule("Baudrate", BaudRateKind(), &S::Baudrate, &S::SetBaudrate, [](const S& s) {
        return s.Baudrate() == TBaudRate::brCustom ? Fixed("9600 bits per second") : Fixed("bits per second");
    }));
    rules.push_back(EnumRule("Databits", DataBitsKind(), &S::Databits, &S::SetDatabits,
                             [](const S&) { return Fixed("data bits"); }));
    rules.push_back(EnumRule("Parity", ParityKind(), &S::Parity, &S::SetParity));
    rules.push_back(CharacterRule("ParityPeplaceChar", &S::ParityPeplaceChar, &S::SetParityPeplaceChar));
    rules.push_back(BooleanRule("ParityCheck", &S::ParityCheck, &S::SetParityCheck));
    rules.push_back(BooleanRule("ParityReplace", &S::ParityReplace, &S::SetParityReplace));
    rules.push_back(EnumRule("Stopbits", StopBitsKind(), &S::Stopbits, &S::SetStopbits,
                             [](const S&) { return Fixed("stop bits"); }));
    rules.push_back(
        EnumRule("FlowControl", FlowControlKind(), &S::FlowControl, &S::SetFlowControl, [](const S& s) {
            return s.FlowControl() == TFlowControl::fcHardware ? Fixed("CTS flow control of what is sent")
                                                               : std::string();
        }));
    rules.push_back(BooleanRule("DTR", &S::DTR, &S::SetDTR));
    rules.push_back(BooleanRule("RTS", &S::RTS, &S::SetRTS));
    rules.push_back(BooleanRule("XonXoffIn", &S::XonXoffIn, &S::SetXonXoffIn));
    rules.push_back(BooleanRule("XonXoffOut", &S::XonXoffOut, &S::SetXonXoffOut));
    rules.push_back(CharacterRule("XoffChar", &S::XoffChar, &S::SetXoffChar));
    rules.push_back(CharacterRule("XonChar", &S::XonChar, &S::SetXonChar));
    rules.push_back(MonitorListeRule());
    rules.push_back(WebServerPortRule());
    rules.push_back(StringRule("WebserverUNC", &S::WebserverUNC, &S::SetWebserverUNC, Unused()));
    // Where the settings were read from: shown, never stored.
    rules.push_back({"Filename", nullptr, [](const S& s) { return s.Filename(); }, NoNote, NoProblems});
    rules.push_back(BooleanRule("ComLog", &S::ComLog, &S::SetComLog, Unused()));
    rules.push_back(BooleanRule(
        "ServiceComSimulation", &S::ServiceComSimulation, &S::SetServiceComSimulation, [](const S& s) {
            return s.ServiceComSimulation() ? Fixed("the com service simulates the values") : std::string();
        }));
    rules.push_back(StringRule("LastComStr", &S::LastComStr, &S::SetLastComStr, Unused()));
    rules.push_back(BooleanRule("WriteMonitorLog", &S::WriteMonitorLog, &S::SetWriteMonitorLog, Unused()));
    rules.push_back(BooleanRule("WriteComLog", &S::WriteComLog, &S::SetWriteComLog, Unused()));
    rules.push_back(BooleanRule("WriteWebLog", &S::WriteWebLog, &S::SetWriteWebLog, Unused()));
    rules.push_back(BooleanRule("WriteUserLog", &S::WriteUserLog, &S::SetWriteUserLog, Unused()));
    rules.push_back(StringRule("PathToPHP", &S::PathToPHP, &S::SetPathToPHP, [](const S& s) {
        return s.PathToPHP().empty() ? Fixed("no interpreter: PHP pages are served as text") : std::string();
    }));
    return rules;
}

} // namespace

const std::vector<TSettingRule>& SettingRules() {
    // Initialised once, even with several threads, and not changed afterwards, so pointers to its
    // elements stay valid until the program ends.
    static const std::vector<TSettingRule> rules = MakeRules();
    return rules;
}

// Ignores case and returns null for an unknown name. The rule found may be one without Assign,
// such as Filename, so test Assign before calling it.
const TSettingRule* FindSettingRule(std::string_view Name) {
    for (const TSettingRule& rule : SettingRules()) {
        if (EqualsNoCase(rule.Name, Name))
            return &rule;
    }
    return nullptr;
}

std::string SettableNames() {
    std::string names;
    for (const TSettingRule& rule : SettingRules()) {
        // Leaves out rules that can only be shown, whose Assign is empty.
        if (rule.Assign)
            names += (names.empty() ? "" : ", ") + rule.Name;
    }
    return names;
}

std::vector<std::string> SettingsProblems(const TSettings& Settings) {
    std::vector<std::string> problems;
    for (const TSettingRule& rule : SettingRules()) {
        // The vector returned by Problems lives until the loop ends and belongs to nobody else, so
        // its strings can be moved out.
        for (std::string& problem : rule.Problems(Settings))
            problems.push_back(std::move(problem));
    }
    return problems;
}

} // namespace vyr
