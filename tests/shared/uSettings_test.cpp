/*
 * Checks how TSettings is stored and loaded: the exact bytes of a save, files of older and newer
 * versions, damaged files, and the small rules for the file name, the monitor list and enumeration
 * names. The fields carry no tags, so their order alone gives them meaning, and the helpers that
 * build test files must write them in that same order. A file is the version number, the version 1
 * body, then the tails added by versions 2 and 3. Loading assigns values as it proceeds, so a
 * failed load leaves the earlier fields changed.
 */
#include "shared/uSettings.h"

#include "platform/core/Errors.h"
#include "shared/uRWStream.h"

#include <filesystem>
#include <fstream>
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vyr {
namespace {

class SettingsFile : public ::testing::Test {
  protected:
    void WriteFile(const std::string& bytes) const { FFolder.WriteFile("settings.dat", bytes); }
    std::string ReadFile() const { return FFolder.ReadFile("settings.dat"); }
    // Must stay declared before FDir and FFile, whose initialisers use it; members are initialised
    // in declaration order.
    test::TTempFolder FFolder{"vyrset"};
    std::string FDir = FFolder.Path().string();
    std::string FFile = FFolder.File("settings.dat").string();
};

// The file body after the version, in the order of the format, for a settings
// object with a few non-default values.
std::string Version1Body(const TMonitorListe& liste) {
    // The version number is left out, so offsets into this text start at Comport. The list comes
    // last: with an empty list the final four bytes are its count, which the damage tests
    // overwrite.
    TMemoryStream st;
    WriteString(st, "COM3");
    WriteInteger(st, 7);  // br9600
    WriteInteger(st, 2);  // dbSeven
    WriteInteger(st, 2);  // prEven
    WriteInteger(st, 63); // ParityPeplaceChar
    WriteBoolean(st, true);
    WriteBoolean(st, false);
    WriteInteger(st, 2); // sbTwoStopBits
    WriteInteger(st, 1); // fcSoftware
    WriteBoolean(st, true);
    WriteBoolean(st, false);
    WriteBoolean(st, true);
    WriteBoolean(st, false);
    WriteInteger(st, 20); // XoffChar
    WriteInteger(st, 18); // XonChar
    WriteInteger(st, 8080);
    WriteString(st, "\\\\srv\\share");
    WriteBoolean(st, true);
    WriteInteger(st, static_cast<int32_t>(liste.size()));
    for (const int32_t i : liste)
        WriteInteger(st, i);
    return st.Bytes();
}

// The log switches alternate between true and false, so reading two neighbours in the wrong order
// shows up in the test.
std::string Version2Tail() {
    TMemoryStream st;
    WriteBoolean(st, true);
    WriteString(st, "last");
    WriteBoolean(st, true);  // WriteMonitorLog
    WriteBoolean(st, false); // WriteComLog
    WriteBoolean(st, true);  // WriteWebLog
    WriteBoolean(st, false); // WriteUserLog
    return st.Bytes();
}

std::string Version3Tail() {
    TMemoryStream st;
    WriteString(st, "/usr/bin/php-cgi");
    return st.Bytes();
}

// Four bytes as WriteInteger stores them, used for the version in front of a body and for patching
// single fields.
std::string Int(int32_t v) {
    TMemoryStream st;
    WriteInteger(st, v);
    return st.Bytes();
}

TEST_F(SettingsFile, NewSettingsSaveToTheDefault108Bytes) {
    // The 108 bytes are 27 integers of 4 bytes, starting with version 3. Empty strings and the
    // empty list shrink to a zero count each. Among the rest, 9 is br19200, 2 is fcNone, and 19
    // and 17 are XoffChar and XonChar.
    TSettings s;
    s.SaveToFile(FFile);
    std::string expected;
    for (const int32_t v :
         {3, 0, 9, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 19, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        expected += Int(v);
    EXPECT_EQ(ReadFile().size(), 108u);
    EXPECT_EQ(ReadFile(), expected);
    // Saving under a name also makes it the name held.
    EXPECT_EQ(s.Filename(), FFile);
}

TEST_F(SettingsFile, SaveAndLoadRestoreEveryField) {
    TSettings s;
    s.SetComport("/dev/ttyUSB0");
    s.SetBaudrate(TBaudRate::br115200);
    s.SetDatabits(TDataBits::dbSeven);
    s.SetParity(TParityBits::prMark);
    s.SetParityPeplaceChar(63);
    s.SetParityCheck(true);
    s.SetParityReplace(true);
    s.SetStopbits(TStopBits::sbTwoStopBits);
    s.SetFlowControl(TFlowControl::fcHardware);
    s.SetDTR(true);
    s.SetRTS(true);
    s.SetXonXoffIn(true);
    s.SetXonXoffOut(true);
    // Neither -5 nor 1000 fits in an unsigned byte, so these two prove that the characters are
    // kept as full integers, unlike the enumerations.
    s.SetXoffChar(-5);
    s.SetXonChar(1000);
    s.SetMonitorListe({15, 8, 12});
    s.SetWebServerPort(8080);
    s.SetWebserverUNC("\\\\srv\\sh\u00E4re");
    s.SetComLog(true);
    s.SetServiceComSimulation(true);
    s.SetLastComStr("St\u00F6rung \u20AC");
    s.SetWriteMonitorLog(true);
    s.SetWriteComLog(false);
    s.SetWriteWebLog(true);
    s.SetWriteUserLog(true);
    s.SetPathToPHP("/usr/bin/php");
    s.SaveToFile(FFile);
    // On disk the o-umlaut is the single byte F6 and the euro sign 80. Loading has to convert them
    // back for the string comparisons below to hold.
    EXPECT_NE(ReadFile().find("St\xF6rung \x80"), std::string::npos) << "strings are Windows-1252 on disk";

    // A second object is used so that the values can only have come from the file.
    TSettings r;
    r.LoadFromFile(FFile);
    EXPECT_EQ(r.Comport(), "/dev/ttyUSB0");
    EXPECT_EQ(r.Baudrate(), TBaudRate::br115200);
    EXPECT_EQ(r.Databits(), TDataBits::dbSeven);
    EXPECT_EQ(r.Parity(), TParityBits::prMark);
    EXPECT_EQ(r.ParityPeplaceChar(), 63);
    EXPECT_TRUE(r.ParityCheck());
    EXPECT_TRUE(r.ParityReplace());
    EXPECT_EQ(r.Stopbits(), TStopBits::sbTwoStopBits);
    EXPECT_EQ(r.FlowControl(), TFlowControl::fcHardware);
    EXPECT_TRUE(r.DTR());
    EXPECT_TRUE(r.RTS());
    EXPECT_TRUE(r.XonXoffIn());
    EXPECT_TRUE(r.XonXoffOut());
    EXPECT_EQ(r.XoffChar(), -5);
    EXPECT_EQ(r.XonChar(), 1000);
    EXPECT_EQ(r.MonitorListe(), (TMonitorListe{15, 8, 12}));
    EXPECT_EQ(r.WebServerPort(), 8080);
    EXPECT_EQ(r.WebserverUNC(), "\\\\srv\\sh\u00E4re");
    EXPECT_TRUE(r.ComLog());
    EXPECT_TRUE(r.ServiceComSimulation());
    EXPECT_EQ(r.LastComStr(), "St\u00F6rung \u20AC");
    EXPECT_TRUE(r.WriteMonitorLog());
    EXPECT_FALSE(r.WriteComLog());
    EXPECT_TRUE(r.WriteWebLog());
    EXPECT_TRUE(r.WriteUserLog());
    EXPECT_EQ(r.PathToPHP(), "/usr/bin/php");
    EXPECT_EQ(r.Filename(), FFile);
}

TEST_F(SettingsFile, Version1KeepsTheLaterFieldsAtTheirValues) {
    // The file ends right after the list. For version 1 the loader must not look for the later
    // fields, or it would run into the end and raise EReadError.
    WriteFile(Int(1) + Version1Body({8, 12}));
    TSettings s;
    s.LoadFromFile(FFile);
    EXPECT_EQ(s.Comport(), "COM3");
    EXPECT_EQ(s.Baudrate(), TBaudRate::br9600);
    EXPECT_EQ(s.Databits(), TDataBits::dbSeven);
    EXPECT_EQ(s.Parity(), TParityBits::prEven);
    EXPECT_EQ(s.Stopbits(), TStopBits::sbTwoStopBits);
    EXPECT_EQ(s.FlowControl(), TFlowControl::fcSoftware);
    EXPECT_EQ(s.XoffChar(), 20); // stored before XonChar
    EXPECT_EQ(s.XonChar(), 18);
    EXPECT_EQ(s.WebServerPort(), 8080);
    EXPECT_EQ(s.WebserverUNC(), "\\\\srv\\share");
    EXPECT_EQ(s.MonitorListe(), (TMonitorListe{8, 12}));
    EXPECT_FALSE(s.ServiceComSimulation());
    EXPECT_EQ(s.LastComStr(), "");
    EXPECT_FALSE(s.WriteMonitorLog());
    EXPECT_FALSE(s.WriteWebLog());
    EXPECT_EQ(s.PathToPHP(), "");
}

TEST_F(SettingsFile, VersionZeroAndNegativeReadLikeVersion1) {
    for (const int32_t version : {0, -4}) {
        // The version 2 tail is present on purpose. Its first value is true, so
        // ServiceComSimulation would turn true if the tail were read.
        WriteFile(Int(version) + Version1Body({3}) + Version2Tail());
        TSettings s;
        s.LoadFromFile(FFile);
        EXPECT_EQ(s.MonitorListe(), (TMonitorListe{3}));
        EXPECT_FALSE(s.ServiceComSimulation()) << version;
    }
}

TEST_F(SettingsFile, Version2ReadsTheLogSwitchesInFileOrder) {
    // A version 3 tail follows although the version says 2: the number decides what is read, not
    // the bytes that happen to be left.
    WriteFile(Int(2) + Version1Body({}) + Version2Tail() + Version3Tail());
    TSettings s;
    s.LoadFromFile(FFile);
    EXPECT_TRUE(s.ServiceComSimulation());
    EXPECT_EQ(s.LastComStr(), "last");
    EXPECT_TRUE(s.WriteMonitorLog());
    EXPECT_FALSE(s.WriteComLog());
    EXPECT_TRUE(s.WriteWebLog());
    EXPECT_FALSE(s.WriteUserLog());
    EXPECT_EQ(s.PathToPHP(), "") << "a version-2 file has no PathToPHP";
}

TEST_F(SettingsFile, HigherVersionWithExtraBytesReadsLikeVersion3) {
    // Versions above 3 are read as far as the known fields go, and whatever follows is ignored
    // without an error.
    WriteFile(Int(7) + Version1Body({1}) + Version2Tail() + Version3Tail() + "extra bytes");
    TSettings s;
    s.LoadFromFile(FFile);
    EXPECT_EQ(s.PathToPHP(), "/usr/bin/php-cgi");
}

TEST_F(SettingsFile, EnumerationsKeepTheLowestByteUnchecked) {
    std::string body = Version1Body({});
    // 265 is 0x109, whose lowest byte is 9, the ordinal of br19200.
    body.replace(8, 4, Int(265)); // Baudrate: after the 4 + 4 bytes of "COM3"
    // 77 matches no member, yet it is kept as it is, so code that switches on a loaded value can
    // meet ordinals outside the enumeration.
    body.replace(12, 4, Int(77)); // Databits out of range
    WriteFile(Int(1) + body);
    TSettings s;
    s.LoadFromFile(FFile);
    EXPECT_EQ(s.Baudrate(), TBaudRate::br19200);
    EXPECT_EQ(static_cast<int>(s.Databits()), 77);
}

TEST_F(SettingsFile, FileEndingInsideMonitorListeIsAReadError) {
    std::string bytes = Int(3) + Version1Body({8, 12, 15});
    // Cutting 6 bytes removes all of 15 and half of 12, so only the 8 is still complete.
    bytes.resize(bytes.size() - 6);
    WriteFile(bytes);
    TSettings s;
    try {
        s.LoadFromFile(FFile);
        ADD_FAILURE() << "a file ending inside MonitorListe loaded";
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find(FFile), std::string::npos)
            << "the error names the file: " << e.what();
    }
    EXPECT_EQ(s.Comport(), "COM3") << "values before the fault keep their new values";
    EXPECT_EQ(s.WebServerPort(), 8080);
    // The 8 could be read, but a partly read list is not kept.
    EXPECT_TRUE(s.MonitorListe().empty());
}

TEST_F(SettingsFile, DamagedCountsAreReadErrorsWithoutHugeAllocations) {
    std::string body = Version1Body({});
    // The body ends with the count of the empty list, so this turns the count into -1.
    body.replace(body.size() - 4, 4, Int(-1));
    WriteFile(Int(3) + body);
    TSettings s;
    EXPECT_THROW(s.LoadFromFile(FFile), EReadError);
    // That many elements would take about 8 GB. The count has to be rejected as a read error, not
    // tried as an allocation.
    body.replace(body.size() - 4, 4, Int(INT32_MAX));
    WriteFile(Int(3) + body);
    EXPECT_THROW(s.LoadFromFile(FFile), EReadError);
    // Here the file holds just the version and a string count, with no text behind it.
    WriteFile(Int(3) + Int(0x7FFFFFF0)); // Comport length
    EXPECT_THROW(s.LoadFromFile(FFile), EReadError);
}

TEST_F(SettingsFile, TruncatedVersion2TailIsAReadError) {
    // The -1 is read as a true ServiceComSimulation; the file then ends where the count of
    // LastComStr should be. The switch keeps its new value after the error.
    WriteFile(Int(2) + Version1Body({}) + Int(-1));
    TSettings s;
    EXPECT_THROW(s.LoadFromFile(FFile), EReadError);
    EXPECT_TRUE(s.ServiceComSimulation());
}

TEST_F(SettingsFile, MissingFileOrNoNameKeepsDefaults) {
    TSettings s;
    s.LoadFromFile(); // no name held
    // A missing file is not an error either: the defaults stay, but the name is taken over, so a
    // later save without an argument would go there.
    s.LoadFromFile(FDir + "/none.dat");
    EXPECT_EQ(s.Filename(), FDir + "/none.dat");
    EXPECT_EQ(s.Baudrate(), TBaudRate::br19200);
    EXPECT_EQ(s.XonChar(), 17);
    EXPECT_EQ(s.FlowControl(), TFlowControl::fcNone);
}

TEST_F(SettingsFile, EmptyArgumentReusesTheNameHeld) {
    TSettings s;
    s.SetWebServerPort(81);
    s.SaveToFile(FFile);
    s.SetWebServerPort(82);
    // Without an argument the save goes to the name held since the first one, so the file ends up
    // with 82, not 81.
    s.SaveToFile();
    TSettings r;
    // Setting the name alone does not load anything; the call below does.
    r.SetFilename(FFile);
    r.LoadFromFile();
    EXPECT_EQ(r.WebServerPort(), 82);
}

// Two services starting together read the same file; neither may fail
// because the other holds it.
TEST_F(SettingsFile, FileHeldExclusivelyElsewhereStillLoads) {
    TSettings saved;
    saved.SetWebServerPort(8123);
    saved.SaveToFile(FFile);
    // The holder stays open during the load. An exclusive open would fail here with EOSError, so
    // loading must do without exclusivity.
    TFileStream holder(FFile, TFileMode::fmOpenRead, true);
    TSettings s;
    EXPECT_NO_THROW(s.LoadFromFile(FFile));
    EXPECT_EQ(s.WebServerPort(), 8123);
}

TEST_F(SettingsFile, SaveIntoMissingFolderWritesNothing) {
    TSettings s;
    // The failed save raises no exception, and the missing folder is not created.
    EXPECT_NO_THROW(s.SaveToFile(FDir + "/missing/settings.dat"));
    EXPECT_FALSE(std::filesystem::exists(FDir + "/missing"));
}

TEST_F(SettingsFile, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    // The old content is longer than the 108 bytes saved, so overwriting it in place without
    // cutting the file would leave a rest of x characters.
    WriteFile(std::string(500, 'x'));
    TSettings().SaveToFile(FFile);
    EXPECT_EQ(ReadFile().size(), 108u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(FDir))
        ++entries;
    // The one entry is settings.dat itself.
    EXPECT_EQ(entries, 1);
}

TEST(Settings, AssignCopiesTheArray) {
    TSettings source;
    source.SetMonitorListe({3, 8, 12});
    source.SetFilename("a.dat");
    source.SetPathToPHP("php");
    TSettings copy;
    copy.Assign(source);
    // Resizing the copy would also show in the source if both shared one array.
    copy.SetMonitorSize(5);
    EXPECT_EQ(source.MonitorListe(), (TMonitorListe{3, 8, 12}));
    EXPECT_EQ(copy.Filename(), "a.dat");
    EXPECT_EQ(copy.PathToPHP(), "php");
}

TEST(Settings, SetMonitorSizeKeepsAndPads) {
    TSettings s;
    s.SetMonitorListe({3, 8, 12});
    s.SetMonitorSize(2);
    EXPECT_EQ(s.MonitorListe(), (TMonitorListe{3, 8}));
    s.SetMonitorListe({3, 8, 12});
    // Growing from 3 to 4 keeps the old elements and fills the new place with 0.
    s.SetMonitorSize(4);
    EXPECT_EQ(s.MonitorListe(), (TMonitorListe{3, 8, 12, 0}));
    // A negative size counts as zero and empties the list.
    s.SetMonitorSize(-1);
    EXPECT_TRUE(s.MonitorListe().empty());
}

TEST(Settings, EnumMemberNames) {
    EXPECT_EQ(EnumMemberName(BaudRateNames(), 9), "br19200");
    EXPECT_EQ(EnumMemberName(FlowControlNames(), 2), "fcNone");
    EXPECT_EQ(EnumMemberName(StopBitsNames(), 1), "sbOne5StopBits");
    EXPECT_EQ(EnumMemberName(ParityBitsNames(), 4), "prSpace");
    // An ordinal without a member is shown as its number, which suits the unchecked values a file
    // can bring in.
    EXPECT_EQ(EnumMemberName(DataBitsNames(), 77), "77");
    uint8_t ordinal = 0;
    // Names are matched without regard to case.
    EXPECT_TRUE(TryParseEnumMember(BaudRateNames(), "BR115200", ordinal));
    EXPECT_EQ(ordinal, 13);
    // A number is accepted even without a matching member, as long as it fits the byte: 200 passes
    // and 256 does not.
    EXPECT_TRUE(TryParseEnumMember(BaudRateNames(), "200", ordinal));
    EXPECT_EQ(ordinal, 200);
    EXPECT_FALSE(TryParseEnumMember(BaudRateNames(), "256", ordinal));
    // The start of a name such as br19200 is not enough; the whole name must match.
    EXPECT_FALSE(TryParseEnumMember(BaudRateNames(), "br1920", ordinal));
}

} // namespace
} // namespace vyr
