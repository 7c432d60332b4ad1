#pragma once
// The monitor catalogue (monitorlist.json), the boiler's serial protocol
// frames and the list of received values with its JSON document.
//
// Protocol strings are std::string of raw bytes: one char per byte of the line.
// Names are UTF-8 in memory.
#include "platform/core/CodePage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Kind of a monitor's value. Stored as one byte: values outside the named
// members (from a catalogue file) are kept as they are.
enum class TEinheit : uint8_t {
    ehUnbekannt = 0,
    ehGrad = 1,
    ehProzent = 2,
    ehSchalt = 3,
    ehPuPumpe = 4,
    ehPumpe = 5,
    ehDrehzahl = 6,
    ehTuer = 7
};

// Member names by ordinal ("ehUnbekannt" .. "ehTuer").
const std::vector<std::string>& EinheitNames();
// The member name, or the ordinal as decimal text when it names no member.
std::string EinheitName(TEinheit einheit);
// The unit as pages and documents show it ("°", "%", "U/Min"; UTF-8); empty
// for units without a text.
std::string EinheitText(TEinheit einheit);

// Pumps, switches and doors: a whole part of 1 is "on" ("Ein", for a door
// "Geschlossen"), anything else "off", as the pages show them.
bool IsOneState(double Realwert);

// The operating states of a pump with several states, by the whole part of
// its value (UTF-8 texts as the pages show them). Codes not listed have no text.
struct TPuPumpeState {
    int Code;
    const char* Text;
};
const std::vector<TPuPumpeState>& PuPumpeStates();

// One monitor of the catalogue. Wert is atomic: the data service's value
// intake writes it while request threads read it.
class TMonitor {
  public:
    TMonitor() = default;
    TMonitor(const TMonitor&) = delete;
    TMonitor& operator=(const TMonitor&) = delete;

    // Copies all six properties.
    void Assign(const TMonitor& Source);

    int32_t MIndex() const { return FMIndex; }
    void SetMIndex(int32_t value) { FMIndex = value; }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    TEinheit Einheit() const { return FEinheit; }
    void SetEinheit(TEinheit value) { FEinheit = value; }
    double Faktor() const { return FFaktor; }
    void SetFaktor(double value) { FFaktor = value; }
    double Wert() const { return FWert.load(std::memory_order_relaxed); }
    void SetWert(double value) { FWert.store(value, std::memory_order_relaxed); }
    bool Abonement() const { return FAbonement; }
    void SetAbonement(bool value) { FAbonement = value; }
    // The value shown: Wert x Faktor.
    double Realwert() const { return Wert() * Faktor(); }

  private:
    TEinheit FEinheit = TEinheit::ehUnbekannt;
    std::string FName;
    double FFaktor = 0.0;
    int32_t FMIndex = 0;
    bool FAbonement = false;
    std::atomic<double> FWert{0.0};
};

using TOnIMMessage = std::function<void(const std::string& Msg)>;

// What loading the catalogue file found, for the services' start-up lines
// and the page: how its bytes were read, and why it gave no monitors.
struct TCatalogueLoad {
    // The file exists and was read; Encoding says how.
    bool Found = false;
    TTextEncoding Encoding = TTextEncoding::teAscii;
    // Empty when the file was read as a catalogue; else the line that told
    // why the catalogue is empty (missing, not JSON, no "SH").
    std::string Problem;
};

// The subscribe frame holds its length in one byte: 3 x 84 + 1 = 253.
inline constexpr int MaxSubscribedMonitors = 84;

// The catalogue. Owns its monitors; list order is file order; indices are not
// unique (lookups find the first).
class TMonitorList {
  public:
    using TItems = std::vector<std::unique_ptr<TMonitor>>;

    TMonitorList() = default;
    TMonitorList(const TMonitorList&) = delete;
    TMonitorList& operator=(const TMonitorList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TMonitor* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
    TMonitor* Add(std::unique_ptr<TMonitor> monitor);
    void Clear() { FItems.clear(); }
    TItems::const_iterator begin() const { return FItems.begin(); }
    TItems::const_iterator end() const { return FItems.end(); }

    // The first monitor with this MIndex, or nullptr.
    TMonitor* MonitorByIndex(int Index) const;
    int AboCount() const;
    int AbonementCount() const { return AboCount(); }
    // Deep copy of the monitors; OnIMMessage is not copied.
    void Assign(const TMonitorList& Source);

    // Missing file: nothing changes. Otherwise the catalogue is cleared and
    // refilled from UTF-8 (with or without byte order mark), UTF-16 with byte
    // order mark, or else Windows-1252 text; text that is not JSON or has no
    // "SH" leaves it empty; a wrong shape raises EJSONError (monitors before
    // the fault stay); a file that cannot be read raises EOSError. A missing
    // or empty catalogue is told in one line, which the result holds too.
    TCatalogueLoad LoadFromJSONFile(const std::string& Filename);
    // Pretty layout in Windows-1252 with a closing CR LF, replacing the file in
    // one step (TFileSystem::ReplaceFile); EOSError/EWriteError on failure.
    void SaveToJSONFile(const std::string& Filename) const;
    // The catalogue with Wert and Realwert, pretty layout, no closing line break.
    std::string toJSON() const;

    // Subscribe frame "{MC" len chk 0A (08 00 idx)* "}" of the subscribed
    // monitors in catalogue order. A subscribed monitor whose MIndex does not
    // fit one byte, and every one after the 84th, is left out with a line on stderr.
    std::string GetOrderString() const;
    // Unsubscribe frame, always 7B 4D 45 00 00 7D.
    std::string GetDisorderString() const;
    // Decodes one frame (braces stripped): "MD" sets Wert of known monitors,
    // "IM" raises OnIMMessage with the text from its second byte on.
    void SetBytes(std::string_view Str);

    const TOnIMMessage& OnIMMessage() const { return FOnIMMessage; }
    void SetOnIMMessage(TOnIMMessage handler) { FOnIMMessage = std::move(handler); }

  protected:
    void DoIMMessage(const std::string& Msg);

  private:
    TItems FItems;
    TOnIMMessage FOnIMMessage;
};

// One received value.
class TKesselData {
  public:
    int32_t MIndex() const { return FMIndex; }
    void SetMIndex(int32_t value) { FMIndex = value; }
    double Wert() const { return FWert; }
    void SetWert(double value) { FWert = value; }

  private:
    int32_t FMIndex = 0;
    double FWert = 0.0;
};

// The received values: one entry per index in order of first arrival (as
// SetBytes keeps it; fromJSON appends without merging). No lock of its own.
class TKesselDataList {
  public:
    using TItems = std::vector<std::unique_ptr<TKesselData>>;

    TKesselDataList() = default;
    TKesselDataList(const TKesselDataList&) = delete;
    TKesselDataList& operator=(const TKesselDataList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TKesselData* Items(int i) const { return FItems.at(static_cast<std::size_t>(i)).get(); }
    TKesselData* Add(std::unique_ptr<TKesselData> entry);
    void Clear() { FItems.clear(); }
    TItems::const_iterator begin() const { return FItems.begin(); }
    TItems::const_iterator end() const { return FItems.end(); }

    // Decodes an "MD" frame (braces stripped): updates or appends one entry per
    // index. Every other frame is ignored.
    void SetBytes(std::string_view Str);
    // The first entry with this MIndex, or nullptr.
    TKesselData* KesselDataOfIndex(int value) const;
    // {"Data":[{"Index":8,"Wert":21.5},...]}, compact.
    std::string toJSON() const;
    // Appends the entries of such a document. Text that is not JSON appends
    // nothing; a wrong shape raises EJSONError (entries before it stay).
    void fromJSON(std::string_view JSONStr);
    void Assign(const TKesselDataList& Source);

  private:
    TItems FItems;
};

} // namespace vyr
