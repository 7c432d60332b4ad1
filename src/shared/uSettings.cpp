/*
 * Loads and saves the settings as one run of binary values without names, so the order of calls in
 * ReadFields and SaveToFile is the file format and both must change together. Loading takes the
 * whole file into a memory stream and parses it from there; saving builds the whole image in
 * memory and then replaces the file. The version number at the front decides which trailing fields
 * are read. Text is UTF-8 in memory and Windows-1252 in the file. The name lists turn enumeration
 * ordinals into text and back.
 */
#include "shared/uSettings.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Regional.h"
#include "platform/core/Text.h"
#include "platform/files/Files.h"
#include "platform/files/Paths.h"
#include "shared/uRWStream.h"

namespace vyr {

namespace {

// Keeps the low byte and does not compare it with the enumeration's members: a stored 263 (hex
// 107) becomes 7, and -1 becomes 255.
template <typename TEnum> TEnum ReadOrdinal(TStream& st) {
    return static_cast<TEnum>(static_cast<uint8_t>(ReadInteger(st) & 0xFF));
}

template <typename TEnum> void WriteOrdinal(TStream& st, TEnum value) {
    WriteInteger(st, static_cast<uint8_t>(value));
}

std::string ReadText(TStream& st) {
    return Cp1252ToUtf8(ReadString(st));
}

void WriteText(TStream& st, const std::string& text) {
    WriteString(st, Utf8ToCp1252(text));
}

TMonitorListe ReadMonitorListe(TStream& st) {
    const int32_t count = ReadInteger(st);
    if (count < 0)
        throw EReadError("Negative MonitorListe count " + std::to_string(count));
    // Each entry takes four bytes, so 10 entries with 39 bytes left are refused before the list is
    // allocated. The product is formed in 64 bits because a large count times 4 overflows 32.
    if (static_cast<int64_t>(count) * 4 > st.Remaining())
        throw EReadError("MonitorListe count " + std::to_string(count) + " beyond the end of the file");
    TMonitorListe liste(static_cast<std::size_t>(count));
    for (int32_t& index : liste)
        index = ReadInteger(st);
    return liste;
}

} // namespace

// ---- enumeration names ----------------------------------------------------

const std::vector<std::string>& BaudRateNames() {
    // A name's position is its ordinal, here and in the lists below, so entries must not be
    // reordered: "br9600" stands at 7.
    static const std::vector<std::string> names = {
        "brCustom", "br110",   "br300",   "br600",   "br1200",  "br2400",   "br4800",   "br9600",
        "br14400",  "br19200", "br38400", "br56000", "br57600", "br115200", "br128000", "br256000"};
    return names;
}

const std::vector<std::string>& DataBitsNames() {
    static const std::vector<std::string> names = {"dbFive", "dbSix", "dbSeven", "dbEight"};
    return names;
}

const std::vector<std::string>& ParityBitsNames() {
    static const std::vector<std::string> names = {"prNone", "prOdd", "prEven", "prMark", "prSpace"};
    return names;
}

const std::vector<std::string>& StopBitsNames() {
    static const std::vector<std::string> names = {"sbOneStopBit", "sbOne5StopBits", "sbTwoStopBits"};
    return names;
}

const std::vector<std::string>& FlowControlNames() {
    static const std::vector<std::string> names = {"fcHardware", "fcSoftware", "fcNone", "fcCustom"};
    return names;
}

std::string EnumMemberName(const std::vector<std::string>& names, uint8_t ordinal) {
    return ordinal < names.size() ? names[ordinal] : std::to_string(ordinal);
}

// Names are tried first, without regard to case, then a number from 0 to 255. Numbers beyond the
// list are accepted too, so what EnumMemberName writes for an unnamed ordinal can be read back. On
// false, ordinal is untouched.
bool TryParseEnumMember(const std::vector<std::string>& names, std::string_view text, uint8_t& ordinal) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (EqualsNoCase(names[i], text)) {
            ordinal = static_cast<uint8_t>(i);
            return true;
        }
    }
    int number = 0;
    if (TryStrToInt(text, number) && number >= 0 && number <= 255) {
        ordinal = static_cast<uint8_t>(number);
        return true;
    }
    return false;
}

// ---- TSettings ------------------------------------------------------------

// Read without a lock: every writer replaces the file atomically, so a reader
// sees the old file or the new one, and two services starting together never
// collide on it.
void TSettings::LoadFromFile(const std::string& Filename) {
    // The name is remembered, even if the read then fails, and a later load or save with an empty
    // name uses it.
    if (!Filename.empty())
        FFilename = Filename;
    if (FFilename.empty())
        return;
    std::string bytes;
    // Without file contents the fields keep the values they have.
    if (!FileSystem().ReadWholeFile(FFilename, bytes))
        return;
    TMemoryStream st(std::move(bytes));
    try {
        ReadFields(st);
    } catch (const EReadError& e) {
        // Rethrown under the same type with the file name in front. Fields read before the fault
        // keep their new values.
        throw EReadError(FFilename + ": damaged or truncated settings file (" + e.what() + ")");
    } catch (const EConvertError& e) {
        throw EConvertError(FFilename + ": damaged settings file (" + e.what() + ")");
    }
}

void TSettings::ReadFields(TStream& st) {
    const int32_t version = ReadInteger(st);
    FComport = ReadText(st);
    FBaudrate = ReadOrdinal<TBaudRate>(st);
    FDatabits = ReadOrdinal<TDataBits>(st);
    FParity = ReadOrdinal<TParityBits>(st);
    FParityPeplaceChar = ReadInteger(st);
    FParityCheck = ReadBoolean(st);
    FParityReplace = ReadBoolean(st);
    FStopbits = ReadOrdinal<TStopBits>(st);
    FFlowControl = ReadOrdinal<TFlowControl>(st);
    FDTR = ReadBoolean(st);
    FRTS = ReadBoolean(st);
    FXonXoffIn = ReadBoolean(st);
    FXonXoffOut = ReadBoolean(st);
    FXoffChar = ReadInteger(st);
    FXonChar = ReadInteger(st);
    FWebServerPort = ReadInteger(st);
    FWebserverUNC = ReadText(st);
    FComLog = ReadBoolean(st);
    FMonitorListe = ReadMonitorListe(st);
    // Older files end before these fields, which then keep their current values. A new field
    // belongs at the end under a higher version check, or older files would be read out of step.
    if (version > 1) {
        FServiceComSimulation = ReadBoolean(st);
        FLastComStr = ReadText(st);
        FWriteMonitorLog = ReadBoolean(st);
        FWriteComLog = ReadBoolean(st);
        FWriteWebLog = ReadBoolean(st);
        FWriteUserLog = ReadBoolean(st);
    }
    if (version > 2)
        FPathToPHP = ReadText(st);
}

void TSettings::SaveToFile(const std::string& Filename) {
    if (!Filename.empty())
        FFilename = Filename;
    // A missing folder ends the save without an exception, so the caller is not told that nothing
    // was written.
    if (FFilename.empty() || !FileSystem().FolderExists(FolderOf(FFilename)))
        return;
    TMemoryStream st;
    // All fields follow regardless of version, so this number has to be above 2 for ReadFields to
    // take the last ones.
    WriteInteger(st, SettingsFileVersion);
    WriteText(st, FComport);
    WriteOrdinal(st, FBaudrate);
    WriteOrdinal(st, FDatabits);
    WriteOrdinal(st, FParity);
    WriteInteger(st, FParityPeplaceChar);
    WriteBoolean(st, FParityCheck);
    WriteBoolean(st, FParityReplace);
    WriteOrdinal(st, FStopbits);
    WriteOrdinal(st, FFlowControl);
    WriteBoolean(st, FDTR);
    WriteBoolean(st, FRTS);
    WriteBoolean(st, FXonXoffIn);
    WriteBoolean(st, FXonXoffOut);
    WriteInteger(st, FXoffChar);
    WriteInteger(st, FXonChar);
    WriteInteger(st, FWebServerPort);
    WriteText(st, FWebserverUNC);
    WriteBoolean(st, FComLog);
    // The count must come first, since ReadMonitorListe sizes its list by it.
    WriteInteger(st, static_cast<int32_t>(FMonitorListe.size()));
    for (const int32_t index : FMonitorListe)
        WriteInteger(st, index);
    WriteBoolean(st, FServiceComSimulation);
    WriteText(st, FLastComStr);
    WriteBoolean(st, FWriteMonitorLog);
    WriteBoolean(st, FWriteComLog);
    WriteBoolean(st, FWriteWebLog);
    WriteBoolean(st, FWriteUserLog);
    WriteText(st, FPathToPHP);
    // Reached only when the image is complete, so an exception while building it leaves the
    // existing file untouched.
    FileSystem().ReplaceFile(FFilename, st.Bytes());
}

void TSettings::SetMonitorSize(int value) {
    // Shrinking drops entries from the end, growing appends zeros, and a negative size empties the
    // list.
    FMonitorListe.resize(static_cast<std::size_t>(value < 0 ? 0 : value), 0);
}

} // namespace vyr
