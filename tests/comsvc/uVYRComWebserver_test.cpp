// How the stored line settings become the serial port's settings, and which
// stored values refuse the port; the worker's HTTP answers under load, and
// which frames and paths reach the controller's messages.
#include "comsvc/uVYRComWebserver.h"

#include "support/HttpTestClient.h"
#include "support/PseudoTerminal.h"
#include "support/SlowClients.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vyr {
namespace {

TEST(ComSettingsTest, EveryBaudRateOrdinalHasItsRate) {
    const unsigned expected[] = {9600,  110,   300,   600,   1200,  2400,   4800,   9600,
                                 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    TSettings settings;
    for (std::uint8_t ordinal = 0; ordinal < 16; ++ordinal) {
        settings.SetBaudrate(static_cast<TBaudRate>(ordinal));
        EXPECT_EQ(ComSettingsOf(settings).BaudRate, expected[ordinal]) << "ordinal " << int(ordinal);
    }
}

TEST(ComSettingsTest, DefaultsGiveAQuietEightBitLine) {
    TSettings settings;
    settings.SetComport("/dev/ttyUSB3");
    const TSerialSettings line = ComSettingsOf(settings);
    EXPECT_EQ(line.Port, "/dev/ttyUSB3");
    EXPECT_EQ(line.BaudRate, 19200u);
    EXPECT_EQ(line.DataBits, 8);
    EXPECT_EQ(line.Parity, TSerialParity::spNone);
    EXPECT_EQ(line.StopBits, TSerialStopBits::ssOne);
    EXPECT_FALSE(line.CtsFlowOut);
    EXPECT_FALSE(line.DTR);
    EXPECT_FALSE(line.RTS);
    EXPECT_FALSE(line.XonXoffIn);
    EXPECT_FALSE(line.XonXoffOut);
    EXPECT_EQ(line.XonChar, 17);
    EXPECT_EQ(line.XoffChar, 19);
    EXPECT_FALSE(line.ParityCheck);
    EXPECT_FALSE(line.ParityReplace);
}

struct TMappingCase {
    const char* Name;
    std::function<void(TSettings&)> Store;
    std::function<void(const TSerialSettings&)> Check;
};

void PrintTo(const TMappingCase& c, std::ostream* os) {
    *os << c.Name;
}

class ComSettingsMappingTest : public ::testing::TestWithParam<TMappingCase> {};

TEST_P(ComSettingsMappingTest, MapsTheStoredValue) {
    TSettings settings;
    GetParam().Store(settings);
    GetParam().Check(ComSettingsOf(settings));
}

INSTANTIATE_TEST_SUITE_P(
    Ordinals, ComSettingsMappingTest,
    ::testing::Values(
        TMappingCase{"FiveDataBits", [](TSettings& s) { s.SetDatabits(TDataBits::dbFive); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.DataBits, 5); }},
        TMappingCase{"SevenDataBits", [](TSettings& s) { s.SetDatabits(TDataBits::dbSeven); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.DataBits, 7); }},
        TMappingCase{"OddParity", [](TSettings& s) { s.SetParity(TParityBits::prOdd); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.Parity, TSerialParity::spOdd); }},
        TMappingCase{"EvenParity", [](TSettings& s) { s.SetParity(TParityBits::prEven); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.Parity, TSerialParity::spEven); }},
        TMappingCase{"MarkParity", [](TSettings& s) { s.SetParity(TParityBits::prMark); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.Parity, TSerialParity::spMark); }},
        TMappingCase{"SpaceParity", [](TSettings& s) { s.SetParity(TParityBits::prSpace); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.Parity, TSerialParity::spSpace); }},
        TMappingCase{"TwoStopBits", [](TSettings& s) { s.SetStopbits(TStopBits::sbTwoStopBits); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.StopBits, TSerialStopBits::ssTwo); }},
        TMappingCase{"OneAndAHalfStopBitsReachThePort",
                     [](TSettings& s) { s.SetStopbits(TStopBits::sbOne5StopBits); },
                     [](const TSerialSettings& l) { EXPECT_EQ(l.StopBits, TSerialStopBits::ssOneAndHalf); }},
        // The hardware preset turns on CTS flow of what is sent; RTS then
        // follows its own field (off), never handshake.
        TMappingCase{"HardwareFlowWithRtsOff",
                     [](TSettings& s) {
                         s.SetFlowControl(TFlowControl::fcHardware);
                         s.SetRTS(false);
                     },
                     [](const TSerialSettings& l) {
                         EXPECT_TRUE(l.CtsFlowOut);
                         EXPECT_FALSE(l.RTS);
                         EXPECT_FALSE(l.XonXoffIn);
                         EXPECT_FALSE(l.XonXoffOut);
                     }},
        // The software preset leaves nothing: XON/XOFF follow their fields.
        TMappingCase{"SoftwareFlowFollowsTheXonXoffFields",
                     [](TSettings& s) {
                         s.SetFlowControl(TFlowControl::fcSoftware);
                         s.SetXonXoffIn(true);
                         s.SetRTS(true);
                     },
                     [](const TSerialSettings& l) {
                         EXPECT_FALSE(l.CtsFlowOut);
                         EXPECT_TRUE(l.XonXoffIn);
                         EXPECT_FALSE(l.XonXoffOut);
                         EXPECT_TRUE(l.RTS);
                     }},
        TMappingCase{"CustomFlowChangesNothing",
                     [](TSettings& s) {
                         s.SetFlowControl(TFlowControl::fcCustom);
                         s.SetXonXoffOut(true);
                         s.SetDTR(true);
                     },
                     [](const TSerialSettings& l) {
                         EXPECT_FALSE(l.CtsFlowOut);
                         EXPECT_TRUE(l.XonXoffOut);
                         EXPECT_TRUE(l.DTR);
                     }},
        // Character codes go on the line as their low 8 bits.
        TMappingCase{"CharactersTakeTheirLowByte",
                     [](TSettings& s) {
                         s.SetXonChar(0x111);
                         s.SetXoffChar(-0xED);
                         s.SetParityPeplaceChar(0x23F);
                         s.SetParityCheck(true);
                         s.SetParityReplace(true);
                     },
                     [](const TSerialSettings& l) {
                         EXPECT_EQ(l.XonChar, 0x11);
                         EXPECT_EQ(l.XoffChar, 0x13);
                         EXPECT_EQ(l.ParityReplaceChar, 0x3F);
                         EXPECT_TRUE(l.ParityCheck);
                         EXPECT_TRUE(l.ParityReplace);
                     }}),
    [](const ::testing::TestParamInfo<TMappingCase>& info) { return std::string(info.param.Name); });

struct TInvalidCase {
    const char* Name;
    std::function<void(TSettings&)> Store;
    const char* Field;
};

void PrintTo(const TInvalidCase& c, std::ostream* os) {
    *os << c.Name;
}

class ComSettingsInvalidTest : public ::testing::TestWithParam<TInvalidCase> {};

// settings.dat keeps any byte; only the members of each enumeration are line settings.
TEST_P(ComSettingsInvalidTest, RefusesThePortNamingTheField) {
    TSettings settings;
    settings.SetComport("/dev/null");
    GetParam().Store(settings);
    try {
        ComSettingsOf(settings);
        FAIL() << "no error for " << GetParam().Name;
    } catch (const ESerialError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Unable to open com port", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().Field), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OutOfRange, ComSettingsInvalidTest,
    ::testing::Values(
        TInvalidCase{"Baudrate16", [](TSettings& s) { s.SetBaudrate(static_cast<TBaudRate>(16)); },
                     "Baudrate 16"},
        TInvalidCase{"Baudrate255", [](TSettings& s) { s.SetBaudrate(static_cast<TBaudRate>(255)); },
                     "Baudrate 255"},
        TInvalidCase{"Databits4", [](TSettings& s) { s.SetDatabits(static_cast<TDataBits>(4)); },
                     "Databits 4"},
        TInvalidCase{"Parity5", [](TSettings& s) { s.SetParity(static_cast<TParityBits>(5)); }, "Parity 5"},
        TInvalidCase{"Stopbits3", [](TSettings& s) { s.SetStopbits(static_cast<TStopBits>(3)); },
                     "Stopbits 3"},
        TInvalidCase{"FlowControl4", [](TSettings& s) { s.SetFlowControl(static_cast<TFlowControl>(4)); },
                     "FlowControl 4"}),
    [](const ::testing::TestParamInfo<TInvalidCase>& info) { return std::string(info.param.Name); });

// 1.5 stop bits have no termios form: the port refuses to open, before the
// line is touched, and says why.
TEST(ComSettingsTest, OneAndAHalfStopBitsRefuseThePort) {
    test::TPseudoTerminal line;
    TSettings settings;
    settings.SetComport(line.SlavePath());
    settings.SetStopbits(TStopBits::sbOne5StopBits);
    TSerialPort port;
    port.SetSettings(ComSettingsOf(settings));
    try {
        port.Open();
        FAIL() << "the port opened with 1.5 stop bits";
    } catch (const ESerialError& e) {
        EXPECT_NE(std::string(e.what()).find("1.5 stop bits"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(port.Connected());
}

// One address that holds a thousand connections open with half a request
// head each (more than the server would ever take) locks out nobody else: a
// client from another address gets the JSON at once. The data service's
// poll is such a client.
TEST(ComWebserverTest, AThousandSlowConnectionsFromOneAddressLockOutNoOther) {
    using namespace std::chrono_literals;
    if (!test::CanOpenMoreFiles(1000))
        GTEST_SKIP() << "the open-files limit is below a thousand connections";
    test::TTempFolder folder{"vyrcom"};
    std::filesystem::copy_file(std::string(VYRMON_SOURCE_DIR) + "/examples/monitorlist.json",
                               folder.File("monitorlist.json"));
    TSettings settings;
    settings.SetComport(folder.File("no-device").string()); // waited for; the simulation needs none
    settings.SetServiceComSimulation(true);
    settings.SaveToFile(folder.File("settings.dat").string());
    TComWorkerOptions options;
    options.HttpPort = 0;
    auto worker = TThread::Create<TVYRComWebserver>(folder.FolderWithSlash(), options);
    ASSERT_TRUE(worker->WaitUntilReady(10s));
    ASSERT_NE(worker->ListeningPort(), 0) << worker->FatalError();

    test::TSlowClients flood(worker->ListeningPort(), 1000);
    const std::size_t held = flood.HeldOnceSettled(100);
    EXPECT_GT(held, 0u) << "the flood holds nothing, so it tests nothing";
    EXPECT_LE(held, 100u) << "the server holds what one address should not get";
    for (int i = 0; i < 5; ++i) {
        const auto answer =
            test::HttpRequest(worker->ListeningPort(), "GET", "/", {}, 5s, "127.0.0.2").value();
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body.substr(0, 1), "{") << answer.Body;
    }
    EXPECT_EQ(flood.StillOpen(), held) << "the flood was cut before the other client was served";
}

// A folder without its files: each missing one is told in one line that
// names it, before the line that says why the worker cannot go on.
TEST(ComWebserverTest, AnEmptyFolderTellsEachMissingFileInOneLine) {
    using namespace std::chrono_literals;
    test::TTempFolder folder{"vyrcom-empty"};
    TComWorkerOptions options;
    options.HttpPort = 0;
    testing::internal::CaptureStderr();
    auto worker = TThread::Create<TVYRComWebserver>(folder.FolderWithSlash(), options);
    EXPECT_FALSE(worker->WaitUntilReady(10s));
    EXPECT_TRUE(worker->WaitFor(10s));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string settingsLine =
        folder.FolderWithSlash() + "settings.dat: missing; the defaults name no serial port";
    const std::string catalogueLine =
        folder.FolderWithSlash() + "monitorlist.json: missing; the catalogue of monitors is empty";
    EXPECT_EQ(test::LinesWith(log, settingsLine), 1) << log;
    EXPECT_EQ(test::LinesWith(log, catalogueLine), 1) << log;
    EXPECT_LT(log.find(settingsLine), log.find("settings.dat names no port")) << log;
    EXPECT_NE(worker->FatalError().find("names no port"), std::string::npos) << worker->FatalError();
}

// A worker on a pseudo terminal: catalogue and subscription of monitor 8.
class ComWorkerOnALine {
  public:
    explicit ComWorkerOnALine(bool Simulation) {
        using namespace std::chrono_literals;
        FFolder.WriteFile("monitorlist.json",
                          R"({"SH":[{"Index":8,"Name":"Kessel","Faktor":1,"Einheit":1}]})");
        TSettings settings;
        settings.SetComport(FLine.SlavePath());
        settings.SetMonitorListe({8});
        settings.SetServiceComSimulation(Simulation);
        settings.SaveToFile(FFolder.File("settings.dat").string());
        TComWorkerOptions options;
        options.HttpPort = 0;
        FWorker = TThread::Create<TVYRComWebserver>(FFolder.FolderWithSlash(), options);
        if (!FWorker->WaitUntilReady(10s) || FWorker->ListeningPort() == 0)
            throw std::runtime_error("the worker did not start: " + FWorker->FatalError());
    }

    test::TPseudoTerminal& Line() { return FLine; }

    // The body of a GET of `target`; empty when the answer is not 200 JSON.
    std::string Get(const std::string& target) const {
        const auto answer = test::HttpGet(FWorker->ListeningPort(), target);
        if (!answer || answer->Status != 200 || answer->Header("Content-Type") != "application/json")
            return {};
        return answer->Body;
    }

    // Polls /messages until it holds `count` messages; returns the last seen.
    std::vector<TControllerMessage> WaitForMessages(std::size_t count) const {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::vector<TControllerMessage> messages = ParseControllerMessages(Get("/messages"));
        while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            messages = ParseControllerMessages(Get("/messages"));
        }
        return messages;
    }

  private:
    test::TTempFolder FFolder{"vyrcom"};
    test::TPseudoTerminal FLine;
    TThread::TPtr<TVYRComWebserver> FWorker;
};

// Only "IM" frames become messages, with their text made safe and their
// arrival time; a frame without text is none (the two empty ones come first:
// kept, they would hold number 1). Only the path /messages
// answers them, with or without a query; every other path, however close,
// answers the values. In simulation mode the values from the line are
// ignored, the messages not.
TEST(ComWebserverTest, MessageFramesAreKeptAndServedOnTheirPathOnly) {
    for (const bool simulation : {false, true}) {
        SCOPED_TRACE(simulation ? "simulation" : "values from the line");
        ComWorkerOnALine worker(simulation);
        const std::int64_t before = UnixMsNow();
        worker.Line().Write(std::string("{IM}{IM \r\n}{MD\x05\xE7\x08\x00\x08\x00\xD7}", 22) +
                            "{IMSt\xF6rung F 21: keine Flammenbildung\r\n}");
        const std::vector<TControllerMessage> messages = worker.WaitForMessages(1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Nr, 1);
        EXPECT_EQ(messages[0].Text, "St\xC3\xB6rung F 21: keine Flammenbildung");
        EXPECT_GE(messages[0].UnixMs, before);
        EXPECT_LE(messages[0].UnixMs, UnixMsNow());

        const std::string values = simulation ? R"({"Data":[]})" : R"({"Data":[{"Index":8,"Wert":21.5}]})";
        EXPECT_EQ(worker.Get("/messages?since=1&x"), worker.Get("/messages"));
        for (const char* target :
             {"/", "/messages/", "/Messages", "/data/messages", "/messages.json", "/x?/messages"})
            EXPECT_EQ(worker.Get(target), values) << target;
    }
}

} // namespace
} // namespace vyr
