/*
 * Keeps the catalogue of monitors and the latest boiler values, and translates between them, the
 * controller's frames and JSON. A catalogue is loaded from its file, the subscribed monitors are
 * put into an order frame, and the data frames that come back set the values by index.
 * TMonitorList ignores an index it does not know, while TKesselDataList adds an entry for it. Both
 * decode data frames with the same helper, and both find an entry by a linear search for its
 * index.
 */
#include "shared/uMonitorData.h"

#include "platform/core/Log.h"
#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/JsonWriter.h"
#include "platform/files/Files.h"
#include "shared/uRWStream.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace vyr {

namespace {

using nlohmann::json;

constexpr char kFrameStart = '\x7B';
constexpr char kFrameEnd = '\x7D';
constexpr unsigned char kEntryMarker = 0x08;
constexpr unsigned char kOrderPayloadStart = 0x0A;
constexpr std::size_t kEntrySize = 5;

// Walks the entries of a data frame ("MD" + length + checksum + entries,
// braces stripped) and calls store(index, value) for each. The length byte
// only gates the decoding; entries are found by their marker, and scanning
// resumes after a whole entry so that an index or value byte 0x08 is never
// taken for a marker. The checksum is not verified.
template <typename TStore> void DecodeDataFrame(std::string_view frame, TStore&& store) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
    if (frame.size() < 3 || byte(2) / kEntrySize == 0)
        return;
    // Entries start after M, D, length and checksum. In one, the byte after the marker is skipped,
    // then come the index and the value in tenths, high byte first: 08 00 17 02 8A stores (2 * 256
    // + 138) / 10 = 65.0 for index 23.
    std::size_t p = 4;
    while (p + kEntrySize - 1 < frame.size()) {
        if (byte(p) != kEntryMarker) {
            ++p;
            continue;
        }
        const int index = byte(p + 2);
        const double value = (byte(p + 3) * 256 + byte(p + 4)) / 10.0;
        store(index, value);
        p += kEntrySize;
    }
}

bool IsDataFrame(std::string_view frame) {
    return frame.size() >= 2 && frame[0] == 'M' && frame[1] == 'D';
}

bool IsMessageFrame(std::string_view frame) {
    return frame.size() >= 2 && frame[0] == 'I' && frame[1] == 'M';
}

// A leading double quote is removed, and then a trailing one.
std::string StripNameQuotes(std::string name) {
    if (name.empty() || name.front() != '"')
        return name;
    // A name of one single quote is empty after this, hence the check before back().
    name.erase(0, 1);
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    return name;
}

std::string PlainText(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object() || value.is_array())
        return {};
    return value.dump();
}

int32_t IntegerMember(const json& value, const char* key) {
    if (!value.is_number_integer())
        throw EJSONError(std::string("\"") + key + "\" is not an integer number: " + value.dump());
    // The parser stores non-negative literals as unsigned, and they are compared in that type:
    // 18446744073709551615 read as int64_t would be -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            throw EJSONError(std::string("\"") + key + "\" is out of range: " + value.dump());
        return static_cast<int32_t>(u);
    }
    const auto i = value.get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        throw EJSONError(std::string("\"") + key + "\" is out of range: " + value.dump());
    return static_cast<int32_t>(i);
}

// The lowest 8 bits of an integer number; any integer is accepted.
uint8_t LowByteMember(const json& value, const char* key) {
    if (!value.is_number_integer())
        throw EJSONError(std::string("\"") + key + "\" is not an integer number: " + value.dump());
    if (value.is_number_unsigned())
        return static_cast<uint8_t>(value.get<uint64_t>() & 0xFF);
    // The way over uint64_t gives negative numbers their two's complement bits: -1 becomes 255,
    // just as 258 becomes 2 above.
    return static_cast<uint8_t>(static_cast<uint64_t>(value.get<int64_t>()) & 0xFF);
}

double NumberMember(const json& value, const char* key) {
    if (!value.is_number())
        throw EJSONError(std::string("\"") + key + "\" is not a number: " + value.dump());
    return value.get<double>();
}

// Parses `text`; nullopt-like false when it is not JSON at all.
bool TryParseJson(std::string_view text, json& doc) {
    try {
        doc = json::parse(text);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// The array member `key` of the root object, or nullptr when it is missing.
const json* RootArray(const json& doc, const char* key) {
    if (!doc.is_object())
        throw EJSONError("JSON root is not an object");
    const auto it = doc.find(key);
    if (it == doc.end())
        return nullptr;
    if (!it->is_array())
        throw EJSONError(std::string("\"") + key + "\" is not an array");
    // The pointer leads into doc and holds only while doc lives unchanged.
    return &*it;
}

// Line breaks carry no meaning in the catalogue file: lines are joined without separator.
std::string JoinLines(std::string text) {
    // JSON forbids a raw line break inside a string, so a name broken over two lines parses only
    // after this.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

std::unique_ptr<TMonitor> MonitorFromJson(const json& element) {
    if (!element.is_object())
        throw EJSONError("Monitor entry is not an object: " + element.dump());
    // Missing members keep the defaults of a new TMonitor. An index outside 0 to 255 is accepted
    // here but left out later by GetOrderString.
    auto monitor = std::make_unique<TMonitor>();
    if (const auto it = element.find("Index"); it != element.end())
        monitor->SetMIndex(IntegerMember(*it, "Index"));
    if (const auto it = element.find("Name"); it != element.end())
        monitor->SetName(StripNameQuotes(PlainText(*it)));
    if (const auto it = element.find("Faktor"); it != element.end())
        monitor->SetFaktor(NumberMember(*it, "Faktor"));
    if (const auto it = element.find("Einheit"); it != element.end())
        monitor->SetEinheit(static_cast<TEinheit>(LowByteMember(*it, "Einheit")));
    return monitor;
}

TJsonValue MonitorObject(const TMonitor& monitor, bool withValues) {
    TJsonValue object = TJsonValue::Object();
    object.Add("Index", TJsonValue::Integer(monitor.MIndex()));
    object.Add("Name", TJsonValue::String(monitor.Name()));
    object.Add("Faktor", TJsonValue::Float(monitor.Faktor()));
    object.Add("Einheit", TJsonValue::Integer(static_cast<uint8_t>(monitor.Einheit())));
    // Readings go to toJSON but not into the saved file. Wert is read once, so Realwert belongs to
    // the very value beside it: 65.0 with Faktor 0.5 gives 32.5.
    if (withValues) {
        const double wert = monitor.Wert();
        object.Add("Wert", TJsonValue::Float(wert));
        object.Add("Realwert", TJsonValue::Float(wert * monitor.Faktor()));
    }
    return object;
}

TJsonValue CatalogueDocument(const TMonitorList& list, bool withValues) {
    TJsonValue root = TJsonValue::Object();
    TJsonValue& sh = root.Add("SH", TJsonValue::Array());
    for (const auto& monitor : list)
        sh.Add(MonitorObject(*monitor, withValues));
    return root;
}

} // namespace

// ---- TEinheit -------------------------------------------------------------

const std::vector<std::string>& EinheitNames() {
    // EinheitName indexes this table with the numeric value of a TEinheit, so each name must stand
    // at the position of its value.
    static const std::vector<std::string> names = {"ehUnbekannt", "ehGrad",  "ehProzent",  "ehSchalt",
                                                   "ehPuPumpe",   "ehPumpe", "ehDrehzahl", "ehTuer"};
    return names;
}

std::string EinheitText(TEinheit einheit) {
    switch (einheit) {
    case TEinheit::ehGrad:
        return "\xC2\xB0"; // degree sign
    case TEinheit::ehProzent:
        return "%";
    case TEinheit::ehDrehzahl:
        return "U/Min";
    default:
        return {};
    }
}

bool IsOneState(double Realwert) {
    // Fractions are cut off, not rounded: 1.9 counts as one, 0.9 does not.
    return std::trunc(Realwert) == 1;
}

const std::vector<TPuPumpeState>& PuPumpeStates() {
    // The literals are split because a hex escape takes every hex digit that follows: \x9C would
    // swallow the "be" of "ber". The state numbers have gaps, so a state must be found by its
    // number, not its position.
    static const std::vector<TPuPumpeState> states = {{0, "\xC3\x9C"
                                                          "ber TmpLad"},
                                                      {1, "Ein"},
                                                      {2, "Aus"},
                                                      {3, "RLM \xC3\xB6"
                                                          "ffnet"},
                                                      {61, "auf Hand"}};
    return states;
}

std::string EinheitName(TEinheit einheit) {
    const auto ordinal = static_cast<std::size_t>(einheit);
    const auto& names = EinheitNames();
    // A value past the table, which a catalogue file may contain, shows as its number: 8 gives
    // "8".
    return ordinal < names.size() ? names[ordinal] : std::to_string(ordinal);
}

// ---- TMonitor -------------------------------------------------------------

void TMonitor::Assign(const TMonitor& Source) {
    if (&Source == this)
        return;
    SetMIndex(Source.MIndex());
    SetName(Source.Name());
    SetEinheit(Source.Einheit());
    SetFaktor(Source.Faktor());
    SetWert(Source.Wert());
    SetAbonement(Source.Abonement());
}

// ---- TMonitorList ---------------------------------------------------------

TMonitor* TMonitorList::Add(std::unique_ptr<TMonitor> monitor) {
    // The list owns the monitor. The returned pointer survives later additions, since only the
    // owning pointers move when the container grows. Null must not be added: the loops here
    // dereference each item unchecked.
    FItems.push_back(std::move(monitor));
    return FItems.back().get();
}

TMonitor* TMonitorList::MonitorByIndex(int Index) const {
    // With a duplicated index the first monitor wins, so SetBytes updates that one alone.
    for (const auto& monitor : FItems) {
        if (monitor->MIndex() == Index)
            return monitor.get();
    }
    return nullptr;
}

int TMonitorList::AboCount() const {
    int count = 0;
    // Counts flags, not what is sent: GetOrderString may leave out some of these monitors.
    for (const auto& monitor : FItems)
        count += monitor->Abonement() ? 1 : 0;
    return count;
}

void TMonitorList::Assign(const TMonitorList& Source) {
    // A list assigned to itself would be emptied before it is copied. The copies are new objects,
    // so pointers taken earlier from this list are no longer valid.
    if (&Source == this)
        return;
    Clear();
    for (const auto& monitor : Source) {
        auto copy = std::make_unique<TMonitor>();
        copy->Assign(*monitor);
        Add(std::move(copy));
    }
}

// A file that gives no monitors is read as an empty catalogue, as before;
// the user is told why in one line, since a service without monitors looks
// healthy while it records nothing.
TCatalogueLoad TMonitorList::LoadFromJSONFile(const std::string& Filename) {
    TCatalogueLoad load;
    const auto tell = [&](const std::string& why) {
        load.Problem = Filename + ": " + why + "; the catalogue of monitors is empty";
        LogWarning(Filename, why + "; the catalogue of monitors is empty");
        return load;
    };
    std::string bytes;
    if (!FileSystem().ReadWholeFile(Filename, bytes))
        return tell("missing");
    load.Found = true;
    Clear();
    // Decoded before parsing because SaveToJSONFile writes Windows-1252, whose umlauts are invalid
    // UTF-8 to the JSON parser.
    const std::string text = JoinLines(DecodeTextFileBytes(bytes, load.Encoding));
    json doc;
    if (!TryParseJson(text, doc))
        return tell("not valid JSON");
    // Both error types are raised again as themselves, with the file name in front. Monitors read
    // before a faulty entry are in the list by then.
    try {
        const json* sh = RootArray(doc, "SH");
        if (!sh)
            return tell("has no \"SH\" member");
        for (const json& element : *sh)
            Add(MonitorFromJson(element));
    } catch (const EJSONError& e) {
        throw EJSONError(Filename + ": " + e.what());
    } catch (const EConvertError& e) {
        throw EConvertError(Filename + ": " + e.what());
    }
    return load;
}

void TMonitorList::SaveToJSONFile(const std::string& Filename) const {
    // Neither readings nor subscriptions are stored; the file holds the four members that
    // MonitorFromJson reads.
    const std::string bytes = Utf8ToCp1252(CatalogueDocument(*this, false).ToPretty(4) + "\r\n");
    FileSystem().ReplaceFile(Filename, bytes);
}

std::string TMonitorList::toJSON() const {
    return CatalogueDocument(*this, true).ToPretty(4);
}

std::string TMonitorList::GetOrderString() const {
    // For monitors 5 and 23 the payload is 0A 08 00 05 08 00 17, its length 3 * 2 + 1 = 7 and its
    // checksum the byte sum 0x36. Without subscriptions it is 0A alone. The single length byte can
    // express at most 84 entries (3 * 84 + 1 = 253).
    std::string payload(1, static_cast<char>(kOrderPayloadStart));
    int subscribed = 0;
    for (const auto& monitor : FItems) {
        if (!monitor->Abonement())
            continue;
        // The frame has one byte per index and one byte for its length.
        if (monitor->MIndex() < 0 || monitor->MIndex() > 255) {
            LogWarning("Monitor " + std::to_string(monitor->MIndex()) + " (" + monitor->Name() + ")",
                       "not subscribed: the index does not fit the subscribe frame");
            continue;
        }
        if (subscribed == MaxSubscribedMonitors) {
            LogWarning("Monitor " + std::to_string(monitor->MIndex()) + " (" + monitor->Name() + ")",
                       "not subscribed: at most " + std::to_string(MaxSubscribedMonitors) +
                           " monitors fit the subscribe frame");
            continue;
        }
        payload += static_cast<char>(kEntryMarker);
        payload += '\0';
        payload += static_cast<char>(monitor->MIndex());
        ++subscribed;
    }
    unsigned checksum = 0;
    for (const char c : payload)
        checksum += static_cast<unsigned char>(c);
    // The frame contains zero bytes, so it has to be sent by its size, not as a C string.
    std::string frame = {kFrameStart, 'M', 'C'};
    frame += static_cast<char>(3 * subscribed + 1);
    frame += static_cast<char>(checksum & 0xFF);
    frame += payload;
    frame += kFrameEnd;
    return frame;
}

std::string TMonitorList::GetDisorderString() const {
    // The character list keeps the two zero bytes, which stand where GetOrderString puts length
    // and checksum; a plain literal would end at the first.
    return std::string{kFrameStart, 'M', 'E', '\0', '\0', kFrameEnd};
}

void TMonitorList::SetBytes(std::string_view Str) {
    if (IsDataFrame(Str)) {
        DecodeDataFrame(Str, [this](int index, double value) {
            if (TMonitor* monitor = MonitorByIndex(index))
                monitor->SetWert(value);
        });
    } else if (IsMessageFrame(Str)) {
        DoIMMessage(std::string(Str.substr(1)));
    }
}

void TMonitorList::DoIMMessage(const std::string& Msg) {
    if (FOnIMMessage)
        FOnIMMessage(Msg);
}

// ---- TKesselDataList ------------------------------------------------------

TKesselData* TKesselDataList::Add(std::unique_ptr<TKesselData> entry) {
    FItems.push_back(std::move(entry));
    return FItems.back().get();
}

void TKesselDataList::SetBytes(std::string_view Str) {
    if (!IsDataFrame(Str))
        return;
    DecodeDataFrame(Str, [this](int index, double value) {
        // A known index is overwritten, also within one frame, so the last value wins and frames
        // alone bring at most 256 entries.
        if (TKesselData* entry = KesselDataOfIndex(index)) {
            entry->SetWert(value);
            return;
        }
        auto entry = std::make_unique<TKesselData>();
        entry->SetMIndex(index);
        entry->SetWert(value);
        Add(std::move(entry));
    });
}

TKesselData* TKesselDataList::KesselDataOfIndex(int value) const {
    for (const auto& entry : FItems) {
        if (entry->MIndex() == value)
            return entry.get();
    }
    return nullptr;
}

std::string TKesselDataList::toJSON() const {
    // Written by hand without escaping, which numbers do not need. The reserved size is an
    // estimate; a longer text still fits.
    std::string out = "{\"Data\":[";
    out.reserve(16 + FItems.size() * 32);
    bool first = true;
    for (const auto& entry : FItems) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"Index\":";
        AppendJsonInteger(out, entry->MIndex());
        out += ",\"Wert\":";
        AppendJsonFloat(out, entry->Wert());
        out += '}';
    }
    out += "]}";
    return out;
}

void TKesselDataList::fromJSON(std::string_view JSONStr) {
    // Entries are appended to those present, without a search for duplicates; to replace the
    // content, clear the list first. Text that is no JSON and a root without "Data" add nothing,
    // while members of the wrong type raise EJSONError.
    json doc;
    if (!TryParseJson(JSONStr, doc))
        return;
    const json* data = RootArray(doc, "Data");
    if (!data)
        return;
    for (const json& element : *data) {
        if (!element.is_object())
            throw EJSONError("Data entry is not an object: " + element.dump());
        auto entry = std::make_unique<TKesselData>();
        if (const auto it = element.find("Index"); it != element.end())
            entry->SetMIndex(IntegerMember(*it, "Index"));
        if (const auto it = element.find("Wert"); it != element.end())
            entry->SetWert(NumberMember(*it, "Wert"));
        Add(std::move(entry));
    }
}

void TKesselDataList::Assign(const TKesselDataList& Source) {
    if (&Source == this)
        return;
    Clear();
    for (const auto& entry : Source) {
        auto copy = std::make_unique<TKesselData>();
        copy->SetMIndex(entry->MIndex());
        copy->SetWert(entry->Wert());
        Add(std::move(copy));
    }
}

} // namespace vyr
