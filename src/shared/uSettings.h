#pragma once
// The configuration of both services, stored in settings.dat.
#include "shared/uRWStream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Serial-line enumerations. settings.dat stores their ordinals; any byte value
// is kept as it is (the serial port meets an unknown one when it is configured).
enum class TBaudRate : uint8_t {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TDataBits : uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum class TParityBits : uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum class TStopBits : uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TFlowControl : uint8_t { fcHardware, fcSoftware, fcNone, fcCustom };

// Member names by ordinal.
const std::vector<std::string>& BaudRateNames();
const std::vector<std::string>& DataBitsNames();
const std::vector<std::string>& ParityBitsNames();
const std::vector<std::string>& StopBitsNames();
const std::vector<std::string>& FlowControlNames();
// The member name of `ordinal`, or the ordinal as decimal text when it names no member.
std::string EnumMemberName(const std::vector<std::string>& names, uint8_t ordinal);
// A member name (any case) or a decimal ordinal 0..255.
bool TryParseEnumMember(const std::vector<std::string>& names, std::string_view text, uint8_t& ordinal);

using TMonitorListe = std::vector<int32_t>;

inline constexpr int32_t SettingsFileVersion = 3;

class TSettings {
  public:
    TSettings() = default; // the defaults below

    // Missing file: nothing changes. Reads versions 1, 2, 3 (and higher like 3)
    // without a lock (writers replace the file atomically). Short or damaged
    // file: EReadError whose message names the file; values read before the
    // fault keep their new values. Unreadable file: EOSError.
    void LoadFromFile(const std::string& Filename = {});
    // Version 3. A missing folder writes nothing. The file is written under a
    // temporary name in the same folder, synced and renamed over the old one.
    void SaveToFile(const std::string& Filename = {});
    void Assign(const TSettings& Source) { *this = Source; }
    // Entries up to `value` kept, new ones 0; a negative value empties the array.
    void SetMonitorSize(int value);

    const std::string& Comport() const { return FComport; }
    void SetComport(std::string v) { FComport = std::move(v); }
    TBaudRate Baudrate() const { return FBaudrate; }
    void SetBaudrate(TBaudRate v) { FBaudrate = v; }
    TDataBits Databits() const { return FDatabits; }
    void SetDatabits(TDataBits v) { FDatabits = v; }
    TParityBits Parity() const { return FParity; }
    void SetParity(TParityBits v) { FParity = v; }
    int32_t ParityPeplaceChar() const { return FParityPeplaceChar; }
    void SetParityPeplaceChar(int32_t v) { FParityPeplaceChar = v; }
    bool ParityCheck() const { return FParityCheck; }
    void SetParityCheck(bool v) { FParityCheck = v; }
    bool ParityReplace() const { return FParityReplace; }
    void SetParityReplace(bool v) { FParityReplace = v; }
    TStopBits Stopbits() const { return FStopbits; }
    void SetStopbits(TStopBits v) { FStopbits = v; }
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl v) { FFlowControl = v; }
    bool DTR() const { return FDTR; }
    void SetDTR(bool v) { FDTR = v; }
    bool RTS() const { return FRTS; }
    void SetRTS(bool v) { FRTS = v; }
    bool XonXoffIn() const { return FXonXoffIn; }
    void SetXonXoffIn(bool v) { FXonXoffIn = v; }
    bool XonXoffOut() const { return FXonXoffOut; }
    void SetXonXoffOut(bool v) { FXonXoffOut = v; }
    int32_t XoffChar() const { return FXoffChar; }
    void SetXoffChar(int32_t v) { FXoffChar = v; }
    int32_t XonChar() const { return FXonChar; }
    void SetXonChar(int32_t v) { FXonChar = v; }
    const TMonitorListe& MonitorListe() const { return FMonitorListe; }
    void SetMonitorListe(TMonitorListe v) { FMonitorListe = std::move(v); }
    int32_t WebServerPort() const { return FWebServerPort; }
    void SetWebServerPort(int32_t v) { FWebServerPort = v; }
    const std::string& WebserverUNC() const { return FWebserverUNC; }
    void SetWebserverUNC(std::string v) { FWebserverUNC = std::move(v); }
    const std::string& Filename() const { return FFilename; }
    void SetFilename(std::string v) { FFilename = std::move(v); }
    bool ComLog() const { return FComLog; }
    void SetComLog(bool v) { FComLog = v; }
    bool ServiceComSimulation() const { return FServiceComSimulation; }
    void SetServiceComSimulation(bool v) { FServiceComSimulation = v; }
    const std::string& LastComStr() const { return FLastComStr; }
    void SetLastComStr(std::string v) { FLastComStr = std::move(v); }
    bool WriteMonitorLog() const { return FWriteMonitorLog; }
    void SetWriteMonitorLog(bool v) { FWriteMonitorLog = v; }
    bool WriteComLog() const { return FWriteComLog; }
    void SetWriteComLog(bool v) { FWriteComLog = v; }
    bool WriteWebLog() const { return FWriteWebLog; }
    void SetWriteWebLog(bool v) { FWriteWebLog = v; }
    bool WriteUserLog() const { return FWriteUserLog; }
    void SetWriteUserLog(bool v) { FWriteUserLog = v; }
    const std::string& PathToPHP() const { return FPathToPHP; }
    void SetPathToPHP(std::string v) { FPathToPHP = std::move(v); }

  private:
    void ReadFields(TStream& st);

    std::string FFilename;
    bool FDTR = false;
    int32_t FXonChar = 17;
    bool FXonXoffOut = false;
    TBaudRate FBaudrate = TBaudRate::br19200;
    std::string FComport;
    bool FXonXoffIn = false;
    bool FParityCheck = false;
    TParityBits FParity = TParityBits::prNone;
    bool FRTS = false;
    bool FParityReplace = false;
    TStopBits FStopbits = TStopBits::sbOneStopBit;
    int32_t FXoffChar = 19;
    int32_t FParityPeplaceChar = 0;
    TFlowControl FFlowControl = TFlowControl::fcNone;
    TDataBits FDatabits = TDataBits::dbEight;
    TMonitorListe FMonitorListe;
    int32_t FWebServerPort = 0;
    std::string FWebserverUNC;
    bool FComLog = false;
    bool FServiceComSimulation = false;
    std::string FLastComStr;
    bool FWriteWebLog = false;
    bool FWriteComLog = false;
    bool FWriteUserLog = false;
    bool FWriteMonitorLog = false;
    std::string FPathToPHP;
};

} // namespace vyr
