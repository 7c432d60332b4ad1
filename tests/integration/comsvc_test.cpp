// The com service as it runs: the real VYRMonComSvc, copied into a temporary
// folder with its settings.dat and monitorlist.json, on a pseudo terminal that
// the test holds itself, so every byte on the line is seen; HTTP on port 9997.
#include "platform/core/CodePage.h"
#include "shared/uControllerMessages.h"
#include "shared/uSettings.h"
#include "support/ChildProcess.h"
#include "support/HttpTestClient.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::HexBytes;
using test::TChildOptions;
using test::TChildProcess;
using test::TPseudoTerminal;
using test::TTempFolder;

constexpr std::uint16_t cPort = 9997;
const std::string cProgram = "VYRMonComSvc";

// Catalogue 3, 8, 12; settings list 12, 99 (not in the catalogue), 8, 12:
// the subscription names 8 and 12 in catalogue order.
const std::string cCatalogue = R"({"SH":[{"Index":3,"Name":"Aussen","Faktor":1,"Einheit":1},)"
                               R"({"Index":8,"Name":"Kessel","Faktor":1,"Einheit":1},)"
                               R"({"Index":12,"Name":"Vorlauf","Faktor":1,"Einheit":1}]})";
const TMonitorListe cListedMonitors = {12, 99, 8, 12};
const std::string cSubscribe("\x7B\x4D\x43\x07\x2E\x0A\x08\x00\x08\x08\x00\x0C\x7D", 13);
const std::string cUnsubscribe("\x7B\x4D\x45\x00\x00\x7D", 6);
const std::string cEmptyDocument = R"({"Data":[]})";
// Each worker says once how it starts: folder, port, catalogue, subscription.
const std::string cStartUpMark = ": HTTP on port 9997, 3 monitors in the catalogue, ";

// Standard error without the start-up lines: what went wrong, if anything.
std::string WithoutStartUpLines(const std::string& text) {
    std::string rest;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        if (line.find(cStartUpMark) == std::string::npos)
            rest += line;
        begin = end;
    }
    return rest;
}

// The resident memory of a process in kilobytes (VmRSS), or -1.
long ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

std::int64_t UnixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A notification socket as systemd offers it ($NOTIFY_SOCKET): collects the
// datagrams the service sends as they come, as systemd does. A socket left
// unread would block the sender after a few datagrams (net.unix.max_dgram_qlen).
class TNotifySocket {
  public:
    explicit TNotifySocket(const std::filesystem::path& path) : FPath(path.string()) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + FPath);
        FReader = std::thread([this] { Collect(); });
    }
    ~TNotifySocket() {
        ::shutdown(FFd, SHUT_RDWR); // ends the reader's recv
        FReader.join();
        ::close(FFd);
        ::unlink(FPath.c_str());
    }
    const std::string& Path() const { return FPath; }

    // Every message received so far, each followed by "|".
    std::string Messages() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FMessages;
    }

  private:
    void Collect() {
        char buffer[1024];
        for (ssize_t n; (n = ::recv(FFd, buffer, sizeof buffer, 0)) > 0;) {
            std::lock_guard<std::mutex> lock(FLock);
            FMessages.append(buffer, static_cast<std::size_t>(n)).push_back('|');
        }
    }

    std::string FPath;
    int FFd = -1;
    mutable std::mutex FLock;
    std::string FMessages;
    std::thread FReader;
};

// A data frame "{MD" len chk (08 00 index hi lo)... "}". The values are
// chosen by the tests so that no byte inside the frame is a brace.
std::string DataFrame(const std::vector<std::pair<int, std::uint16_t>>& values) {
    std::string entries;
    for (const auto& [index, raw] : values) {
        entries += '\x08';
        entries += '\x00';
        entries += static_cast<char>(index);
        entries += static_cast<char>(raw >> 8);
        entries += static_cast<char>(raw & 0xFF);
    }
    unsigned checksum = 0;
    for (const char c : entries)
        checksum += static_cast<unsigned char>(c);
    std::string frame = "{MD";
    frame += static_cast<char>(entries.size());
    frame += static_cast<char>(checksum & 0xFF);
    frame += entries;
    if (frame.find_first_of("{}", 1) != std::string::npos)
        throw std::logic_error("test frame with a brace inside: " + HexBytes(frame));
    return frame + "}";
}

class ComServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::WaitForTcpPortClosed(cPort, 10s)) << "port 9997 is taken by another program";
        FProgram = FFolder.CopyProgram(cProgram);
        FFolder.WriteFile("monitorlist.json", cCatalogue);
    }

    // settings.dat on our pseudo terminal with the listed monitors; `adjust`
    // changes it further.
    void WriteSettings(const std::function<void(TSettings&)>& adjust = {}) {
        TSettings settings;
        settings.SetComport(FLine.SlavePath());
        settings.SetMonitorListe(cListedMonitors);
        if (adjust)
            adjust(settings);
        settings.SaveToFile(FFolder.File("settings.dat").string());
    }

    std::unique_ptr<TChildProcess> StartService(std::vector<std::string> args = {},
                                                TChildOptions options = {}) {
        args.insert(args.begin(), FProgram.string());
        return std::make_unique<TChildProcess>(std::move(args), std::move(options));
    }

    // Starts the service and waits until it has subscribed and answers HTTP.
    std::unique_ptr<TChildProcess> StartSubscribed() {
        auto service = StartService();
        EXPECT_TRUE(FLine.WaitForBytes(cSubscribe, 10s))
            << "received: " << HexBytes(FLine.Received()) << "\nstderr: " << service->Stderr();
        EXPECT_TRUE(test::WaitForTcpPort(cPort, 10s)) << service->Stderr();
        return service;
    }

    // The document served now; empty when the service did not answer 200.
    static std::string Document() {
        const auto reply = test::HttpGet(cPort);
        return reply && reply->Status == 200 ? reply->Body : std::string();
    }

    // The messages served now; none when the service did not answer 200 JSON.
    static std::vector<TControllerMessage> Messages() {
        const auto reply = test::HttpGet(cPort, "/messages");
        if (!reply || reply->Status != 200 || reply->Header("Content-Type") != "application/json")
            return {};
        return ParseControllerMessages(reply->Body);
    }

    // Polls until `done(messages served)` holds; returns the last ones seen.
    static std::vector<TControllerMessage>
    WaitForMessages(const std::function<bool(const std::vector<TControllerMessage>&)>& done,
                    std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<TControllerMessage> messages = Messages();
        while (!done(messages) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            messages = Messages();
        }
        return messages;
    }

    // Polls until the served document is `expected`; returns the last one seen.
    static std::string WaitForDocument(const std::string& expected, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string document = Document();
        while (document != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            document = Document();
        }
        return document;
    }

    // Sends SIGTERM and expects a clean end.
    static void StopService(TChildProcess& service) {
        service.Signal(SIGTERM);
        const auto exitCode = service.WaitForExit(10s);
        ASSERT_TRUE(exitCode.has_value()) << "the service did not end on SIGTERM";
        EXPECT_EQ(*exitCode, 0) << service.Stderr();
    }

    TTempFolder FFolder{"vyrmon-comsvc"};
    TPseudoTerminal FLine;
    std::filesystem::path FProgram;
};

// One whole road: subscribe byte for byte, the framing rules on the received
// stream, the document for any request, and the unsubscribe frame as the
// last bytes on the line.
TEST_F(ComServiceTest, SubscribesDecodesFramesAndUnsubscribesLast) {
    WriteSettings();
    auto service = StartSubscribed();
    EXPECT_EQ(HexBytes(FLine.Received()), HexBytes(cSubscribe))
        << "the subscription is the only thing written";

    const auto first = test::HttpGet(cPort);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->Status, 200);
    EXPECT_EQ(first->Header("Content-Type"), "application/json");
    EXPECT_EQ(first->Body, cEmptyDocument);

    // A frame split over two writes is joined.
    const std::string frame8 = DataFrame({{8, 215}});
    FLine.Write(frame8.substr(0, 6));
    std::this_thread::sleep_for(150ms);
    FLine.Write(frame8.substr(6));
    EXPECT_EQ(WaitForDocument(R"({"Data":[{"Index":8,"Wert":21.5}]})"),
              R"({"Data":[{"Index":8,"Wert":21.5}]})");

    // Garbage and a stray "}" before the "{" are dropped; two frames in one
    // write are both decoded, in order; an empty packet changes nothing.
    FLine.Write("noise}\x01\x02" + DataFrame({{12, 300}}) + DataFrame({{8, 220}}) + "{}" +
                DataFrame({{3, 200}}));
    const std::string threeValues =
        R"({"Data":[{"Index":8,"Wert":22},{"Index":12,"Wert":30},{"Index":3,"Wert":20}]})";
    EXPECT_EQ(WaitForDocument(threeValues), threeValues);

    // A "{" inside a packet stays in it: the first "}" ends the packet.
    FLine.Write(std::string("{MD\x05\x00{\x08\x00\x0B\x00\x64}", 12));
    const std::string withEleven =
        R"({"Data":[{"Index":8,"Wert":22},{"Index":12,"Wert":30},{"Index":3,"Wert":20},{"Index":11,"Wert":10}]})";
    EXPECT_EQ(WaitForDocument(withEleven), withEleven);

    // 1024 characters without a "}" are thrown away as a whole: the "}" of
    // the next frame does not end the discarded one (whose entry would set 4).
    FLine.Write(std::string("{MD\x05\x00\x08\x00\x04\x00\x0A", 10) + std::string(1100, 'a'));
    std::this_thread::sleep_for(1s); // read and discarded before the next frame comes
    FLine.Write(DataFrame({{5, 50}}));
    const std::string withFive =
        R"({"Data":[{"Index":8,"Wert":22},{"Index":12,"Wert":30},{"Index":3,"Wert":20},)"
        R"({"Index":11,"Wert":10},{"Index":5,"Wert":5}]})";
    EXPECT_EQ(WaitForDocument(withFive), withFive);

    // Any method and path gets the same document; HEAD gets its headers only.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"GET", "/"}, {"GET", "/any/path.html?x=1&y"}, {"POST", "/form"}, {"PUT", "/"}, {"DELETE", "/x"}};
    for (const auto& [method, target] : requests) {
        const auto reply = test::HttpRequest(cPort, method, target, method == "POST" ? "a=b" : "");
        ASSERT_TRUE(reply.has_value()) << method << " " << target;
        EXPECT_EQ(reply->Status, 200) << method << " " << target;
        EXPECT_EQ(reply->Header("Content-Type"), "application/json") << method << " " << target;
        EXPECT_EQ(reply->Body, withFive) << method << " " << target;
    }
    const auto head = test::HttpRequest(cPort, "HEAD", "/whatever");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->Status, 200);
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(withFive.size()));
    EXPECT_EQ(head->Body, "");

    StopService(*service);
    EXPECT_TRUE(FLine.WaitForReceived([](const std::string& r) { return r.size() >= 19; }, 2s));
    EXPECT_EQ(HexBytes(FLine.Received()), HexBytes(cSubscribe + cUnsubscribe));
    EXPECT_FALSE(test::TcpPortAnswers(cPort));
    EXPECT_EQ(WithoutStartUpLines(service->Stderr()), "");
    EXPECT_EQ(Occurrences(service->Stderr(), FFolder.FolderWithSlash() + cStartUpMark +
                                                 "subscribed to 8 12 on " + FLine.SlavePath() + "\n"),
              1u)
        << service->Stderr();
}

// Pause ends the worker (unsubscribe, port and HTTP closed) while the
// service keeps running; continue starts a new worker from scratch.
TEST_F(ComServiceTest, PauseUnsubscribesAndContinueStartsAfresh) {
    WriteSettings();
    auto service = StartSubscribed();
    FLine.Write(DataFrame({{8, 215}}));
    EXPECT_EQ(WaitForDocument(R"({"Data":[{"Index":8,"Wert":21.5}]})"),
              R"({"Data":[{"Index":8,"Wert":21.5}]})");

    service->Signal(SIGUSR1);
    EXPECT_TRUE(FLine.WaitForBytes(cUnsubscribe, 5s)) << HexBytes(FLine.Received());
    EXPECT_TRUE(test::WaitForTcpPortClosed(cPort, 5s));
    EXPECT_TRUE(service->Running());

    const std::size_t beforeContinue = FLine.Received().size();
    service->Signal(SIGUSR2);
    EXPECT_TRUE(FLine.WaitForBytes(cSubscribe, 5s, beforeContinue)) << HexBytes(FLine.Received());
    ASSERT_TRUE(test::WaitForTcpPort(cPort, 5s)) << service->Stderr();
    EXPECT_EQ(Document(), cEmptyDocument) << "a new worker starts with an empty list";
    FLine.Write(DataFrame({{12, 300}}));
    EXPECT_EQ(WaitForDocument(R"({"Data":[{"Index":12,"Wert":30}]})"),
              R"({"Data":[{"Index":12,"Wert":30}]})");

    StopService(*service);
    EXPECT_TRUE(FLine.WaitForReceived([](const std::string& r) { return r.size() >= 38; }, 2s));
    EXPECT_EQ(HexBytes(FLine.Received()), HexBytes(cSubscribe + cUnsubscribe + cSubscribe + cUnsubscribe));
}

// A megabyte of line noise neither stops the reception nor the HTTP answers.
TEST_F(ComServiceTest, SurvivesAMegabyteOfNoise) {
    WriteSettings();
    auto service = StartSubscribed();
    std::mt19937 random(20240601);
    std::string noise(1024 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    FLine.Write(noise, 30s);
    // The "}" ends a packet that the noise may have left open.
    FLine.Write("}" + DataFrame({{8, 215}}));

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    double value = -1;
    while (value != 21.5 && std::chrono::steady_clock::now() < deadline) {
        const nlohmann::json document = nlohmann::json::parse(Document(), nullptr, false);
        if (document.is_object() && document.contains("Data")) {
            for (const auto& entry : document["Data"]) {
                if (entry["Index"] == 8)
                    value = entry["Wert"].get<double>();
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(value, 21.5);
    EXPECT_TRUE(service->Running());

    StopService(*service);
    const auto endsWithUnsubscribe = [](const std::string& r) {
        return r.size() >= cUnsubscribe.size() &&
               r.compare(r.size() - cUnsubscribe.size(), std::string::npos, cUnsubscribe) == 0;
    };
    EXPECT_TRUE(FLine.WaitForReceived(endsWithUnsubscribe, 2s)) << HexBytes(FLine.Received());
    EXPECT_EQ(FLine.Received().size(), cSubscribe.size() + cUnsubscribe.size());
}

// A message frame on the line is at /messages within a second, its
// Windows-1252 text in UTF-8, numbered and stamped with its arrival; it is
// logged once, the device first, and leaves the values alone.
TEST_F(ComServiceTest, MessageFrameIsServedAtMessagesWithItsText) {
    WriteSettings();
    auto service = StartSubscribed();
    const auto empty = test::HttpGet(cPort, "/messages");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->Status, 200);
    EXPECT_EQ(empty->Header("Content-Type"), "application/json");
    EXPECT_EQ(empty->Body, R"({"Messages":[]})");

    const std::int64_t before = UnixMsNow();
    FLine.Write("{IMSt\xF6rung F 21: keine Flammenbildung}");
    const auto messages = WaitForMessages([](const auto& m) { return !m.empty(); }, 1s);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Nr, 1);
    EXPECT_EQ(messages[0].Text, "St\xC3\xB6rung F 21: keine Flammenbildung");
    EXPECT_GE(messages[0].UnixMs, before);
    EXPECT_LE(messages[0].UnixMs, UnixMsNow());
    EXPECT_EQ(Document(), cEmptyDocument);

    StopService(*service);
    EXPECT_EQ(WithoutStartUpLines(service->Stderr()),
              FLine.SlavePath() + ": controller message: St\xC3\xB6rung F 21: keine Flammenbildung\n");
}

// What a broken or hostile line can send: ten megabytes without a closing
// brace, control characters, bytes that are no UTF-8, a thousand message
// frames in one burst. The service keeps answering, serves at most the
// latest hundred messages with safe texts, serves the values it had byte
// for byte, logs at most ten messages a minute, and its memory stays
// where it was.
TEST_F(ComServiceTest, HostileMessageFramesLeaveItBoundedAndAnswering) {
    WriteSettings();
    auto service = StartSubscribed();
    FLine.Write(DataFrame({{8, 215}}));
    const std::string values = R"({"Data":[{"Index":8,"Wert":21.5}]})";
    ASSERT_EQ(WaitForDocument(values), values);
    EXPECT_TRUE(Messages().empty());
    const long residentBefore = ResidentKilobytes(service->Pid());
    ASSERT_GT(residentBefore, 0);
    const auto start = std::chrono::steady_clock::now();

    const std::string controls("{IM\x1B[2J\x07Kessel\x00"
                               "aus\x7F\r\n}",
                               22);
    const std::string notUtf8 = "{IM\xC3\x28 \xFF\xFE Fehler \xE4}";
    FLine.Write("{IM" + std::string(10 * 1024 * 1024, 'x'), 120s);
    FLine.Write(controls);
    FLine.Write(notUtf8);
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += "{IMMeldung " + std::to_string(i) + "}";
    FLine.Write(burst);

    const auto messages =
        WaitForMessages([](const auto& m) { return !m.empty() && m.back().Text == "Meldung 999"; }, 30s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().Text, "Meldung 999");
    EXPECT_EQ(messages.back().Nr, 1002) << "the ten megabytes made a message, or a frame was lost";
    EXPECT_EQ(messages.size(), cMaxKeptMessages);
    for (const TControllerMessage& message : messages) {
        EXPECT_TRUE(IsValidUtf8(message.Text)) << message.Nr;
        EXPECT_LE(message.Text.size(), cMaxMessageTextBytes) << message.Nr;
        EXPECT_EQ(message.Text, ControllerMessageText(message.Text)) << "not made safe: " << message.Text;
    }
    EXPECT_EQ(Document(), values);
    EXPECT_TRUE(service->Running());

    // The two odd frames came before the burst, so they are gone by now:
    // one more of each shows what is made of them.
    FLine.Write(controls + notUtf8);
    const auto last = WaitForMessages([](const auto& m) { return !m.empty() && m.back().Nr == 1004; }, 5s);
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2].Text, "\xEF\xBF\xBD[2J\xEF\xBF\xBDKessel\xEF\xBF\xBD"
                                          "aus\xEF\xBF\xBD");
    EXPECT_EQ(last.back().Text, "\xC3\x83( \xC3\xBF\xC3\xBE Fehler \xC3\xA4");

    const long residentAfter = ResidentKilobytes(service->Pid());
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(residentAfter, residentBefore + 4096) << "kB before " << residentBefore;
#else
    // (The address sanitizer keeps freed memory in its quarantine, resident.)
    (void)residentAfter;
#endif
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start);
    StopService(*service);
    EXPECT_LE(static_cast<long>(Occurrences(service->Stderr(), ": controller message: ")),
              10 * (minutes.count() + 1))
        << service->Stderr();
}

// The whole road from the emulator: its faults in Windows-1252 arrive as
// UTF-8, in the order sent.
TEST_F(ComServiceTest, ControllerEmulatorMessagesReachMessages) {
    const std::string link = FFolder.File("boiler").string();
    TChildProcess controller({test::BuiltProgram("vyrmon-controller").string(), "--link", link, "--interval",
                              "0.2", "--quiet", "--message-every", "0"});
    ASSERT_TRUE(controller.WaitForStdout("link: ", 10s)) << controller.Stderr();
    WriteSettings([&](TSettings& s) { s.SetComport(link); });
    auto service = StartService();
    ASSERT_TRUE(controller.WaitForStdout("subscribed: 8 12", 10s)) << controller.Stdout();

    // One at a time: a second signal that comes before the first is taken is lost.
    controller.Signal(SIGUSR2);
    ASSERT_TRUE(controller.WaitForStdout("tx IM St\xC3\xB6rung F 21: keine Flammenbildung", 5s))
        << controller.Stdout();
    controller.Signal(SIGUSR2);
    const auto messages = WaitForMessages([](const auto& m) { return m.size() >= 2; }, 5s);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Text, "St\xC3\xB6rung F 21: keine Flammenbildung");
    EXPECT_EQ(messages[1].Text, "St\xC3\xB6rung F 21 behoben");
    EXPECT_TRUE(controller.WaitForStdout("tx IM St\xC3\xB6rung F 21 behoben", 1s)) << controller.Stdout();
    StopService(*service);
}

// Simulation: the port is opened and subscribed, packets from the line are
// ignored, and the first step (about ten seconds after start) serves the
// sixteen simulated monitors in their order.
TEST_F(ComServiceTest, SimulationServesSixteenMonitorsAfterTheFirstStep) {
    WriteSettings([](TSettings& s) { s.SetServiceComSimulation(true); });
    auto service = StartSubscribed();
    EXPECT_EQ(Document(), cEmptyDocument);
    FLine.Write(DataFrame({{8, 215}, {200, 10}}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Document(), cEmptyDocument) << "a packet changed the list in simulation mode";

    const std::string stepZero =
        R"({"Data":[{"Index":3,"Wert":1},{"Index":8,"Wert":50},{"Index":10,"Wert":35},)"
        R"({"Index":11,"Wert":35},{"Index":12,"Wert":35},{"Index":15,"Wert":50},)"
        R"({"Index":75,"Wert":0},{"Index":102,"Wert":0},{"Index":27,"Wert":0},)"
        R"({"Index":16,"Wert":0},{"Index":28,"Wert":100},{"Index":17,"Wert":100},)"
        R"({"Index":22,"Wert":0},{"Index":23,"Wert":0},{"Index":7,"Wert":270},)"
        R"({"Index":40,"Wert":36}]})";
    EXPECT_EQ(WaitForDocument(stepZero, 20s), stepZero);
    FLine.Write(DataFrame({{8, 215}}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Document(), stepZero);

    StopService(*service);
    EXPECT_TRUE(FLine.WaitForReceived([](const std::string& r) { return r.size() >= 19; }, 2s));
    EXPECT_EQ(HexBytes(FLine.Received()), HexBytes(cSubscribe + cUnsubscribe));
}

// What cannot heal ends the start: the process says why in one line and
// exits with status 1 (so systemd restarts it and shows the reason); the
// serial line is never touched. A second instance finds port 9997 taken.
TEST_F(ComServiceTest, StartFailuresThatCannotHealEndTheProcess) {
    struct TCase {
        const char* Title;
        std::function<void()> Prepare;
        std::vector<std::string> Args;
        std::string Reason;
    };
    const std::vector<TCase> cases = {
        {"without settings.dat",
         [] {},
         {},
         "VYRComWebserver: Unable to open com port: settings.dat names no port"},
        {"baud rate ordinal 16",
         [this] { WriteSettings([](TSettings& s) { s.SetBaudrate(static_cast<TBaudRate>(16)); }); },
         {},
         "VYRComWebserver: Unable to open com port: Baudrate 16"},
        {"1.5 stop bits",
         [this] { WriteSettings([](TSettings& s) { s.SetStopbits(TStopBits::sbOne5StopBits); }); },
         {},
         "VYRComWebserver: Unable to open com port: 1.5 stop bits"},
        {"-maxage 0", [this] { WriteSettings(); }, {"-maxage", "0"}, "-maxage must be a number of seconds"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        std::filesystem::remove(FFolder.File("settings.dat"));
        c.Prepare();
        auto service = StartService(c.Args);
        EXPECT_EQ(service->WaitForExit(10s), 1) << service->Stderr();
        EXPECT_EQ(Occurrences(service->Stderr(), c.Reason), 1u) << service->Stderr();
        EXPECT_FALSE(test::TcpPortAnswers(cPort));
    }
    EXPECT_EQ(FLine.Received(), "") << "nothing may reach a port that was refused";
}

// Two instances share the fixed port: the second worker cannot listen and
// ends its process with a failure before it touches its serial port; the
// first goes on answering.
TEST_F(ComServiceTest, SecondInstanceCannotListenAndEndsWithAFailure) {
    WriteSettings();
    auto first = StartSubscribed();

    TTempFolder otherFolder{"vyrmon-comsvc-2"};
    TPseudoTerminal otherLine;
    const auto otherProgram = otherFolder.CopyProgram(cProgram);
    otherFolder.WriteFile("monitorlist.json", cCatalogue);
    TSettings settings;
    settings.SetComport(otherLine.SlavePath());
    settings.SetMonitorListe(cListedMonitors);
    settings.SaveToFile(otherFolder.File("settings.dat").string());
    TChildProcess second({otherProgram.string(), "-name", "Kessel2"});

    const auto exitCode = second.WaitForExit(10s);
    ASSERT_TRUE(exitCode.has_value()) << "the second instance runs without its port";
    EXPECT_NE(*exitCode, 0);
    EXPECT_NE(second.Stderr().find("VYRComWebserver: "), std::string::npos) << second.Stderr();
    EXPECT_EQ(otherLine.Received(), "");
    EXPECT_EQ(Document(), cEmptyDocument);
    StopService(*first);
}

// The device is missing at start (an adapter not plugged in yet): the service
// runs and answers with nothing current, says once what it waits for (also
// in its systemd status), keeps its watchdog fed from the work loop, and
// picks the device up when it appears.
TEST_F(ComServiceTest, DeviceMissingAtStartIsWaitedForAndPickedUp) {
    const std::string link = FFolder.File("boiler").string();
    WriteSettings([&](TSettings& s) { s.SetComport(link); });
    TNotifySocket notify(FFolder.File("notify.sock"));
    TChildOptions options;
    options.Env = {{"NOTIFY_SOCKET", notify.Path()}, {"WATCHDOG_USEC", "400000"}};
    auto service = StartService({}, options);
    ASSERT_TRUE(test::WaitForTcpPort(cPort, 10s)) << service->Stderr();
    EXPECT_EQ(Document(), cEmptyDocument);
    EXPECT_TRUE(service->WaitForStderr(link + ": cannot open: No such file or directory", 5s))
        << service->Stderr();

    std::this_thread::sleep_for(2s); // an attempt or two more, each failing the same way
    EXPECT_TRUE(service->Running());
    EXPECT_EQ(Occurrences(WithoutStartUpLines(service->Stderr()), "\n"), 1u) << service->Stderr();
    const std::string messages = notify.Messages();
    EXPECT_NE(messages.find("READY=1"), std::string::npos) << messages;
    EXPECT_NE(messages.find("STATUS=Waiting for " + link + ": No such file or directory"), std::string::npos)
        << messages;
    // 200 ms between pings is asked for; over two seconds, a loop that only
    // woke for its own work would send none.
    EXPECT_GE(Occurrences(messages, "WATCHDOG=1"), 5u) << messages;

    TChildProcess controller({test::BuiltProgram("vyrmon-controller").string(), "--link", link, "--interval",
                              "0.2", "--quiet", "--value", "8=215", "--value", "12=300"});
    ASSERT_TRUE(controller.WaitForStdout("link: ", 10s)) << controller.Stderr();
    const std::string expected = R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})";
    EXPECT_EQ(WaitForDocument(expected, 10s), expected) << service->Stderr();
    EXPECT_TRUE(service->WaitForStderr(link + ": open, subscription sent", 1s)) << service->Stderr();
    StopService(*service);
    EXPECT_TRUE(controller.WaitForStdout("rx ME ", 2s)) << controller.Stdout();
}

// The line is pulled for a while and comes back at the same path (a
// /dev/serial/by-id link): the service says so in one line, serves nothing
// stale while it is gone, subscribes again once it is back, and serves the
// new values.
TEST_F(ComServiceTest, PulledLineIsReopenedAndNothingStaleIsServed) {
    const std::string link = FFolder.File("boiler").string();
    TChildProcess controller({test::BuiltProgram("vyrmon-controller").string(), "--link", link, "--interval",
                              "0.2", "--quiet", "--value", "8=215", "--value", "12=300", "--drop-after", "3",
                              "--drop-for", "6"});
    ASSERT_TRUE(controller.WaitForStdout("link: ", 10s)) << controller.Stderr();
    WriteSettings([&](TSettings& s) { s.SetComport(link); });
    auto service = StartService({"-maxage", "2"});
    const std::string expected = R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})";
    EXPECT_EQ(WaitForDocument(expected, 10s), expected) << service->Stderr();

    ASSERT_TRUE(controller.WaitForStdout("line dropped", 10s)) << controller.Stdout();
    EXPECT_TRUE(service->WaitForStderr(link + ": line lost: ", 2s)) << service->Stderr();
    EXPECT_EQ(WaitForDocument(cEmptyDocument, 4s), cEmptyDocument) << "stale values served as live";
    EXPECT_EQ(controller.Stdout().find("line back"), std::string::npos) << "the line came back too early";

    ASSERT_TRUE(controller.WaitForStdout("line back", 10s)) << controller.Stdout();
    EXPECT_EQ(WaitForDocument(expected, 10s), expected) << service->Stderr();
    EXPECT_TRUE(service->WaitForStderr(link + ": open again, subscription sent", 1s)) << service->Stderr();
    EXPECT_EQ(Occurrences(controller.Stdout(), "rx MC 7B 4D 43 07 2E 0A 08 00 08 08 00 0C 7D"), 2u)
        << controller.Stdout();
    const std::string told = WithoutStartUpLines(service->Stderr());
    EXPECT_EQ(Occurrences(told, "\n"), 2u) << told;
    EXPECT_EQ(Occurrences(told, "; trying to reopen every 3 s\n"), 1u) << told;
    StopService(*service);
}

// The whole road with the controller emulator: it answers the subscription
// with data frames whose values show up in the HTTP answer. It sends every
// 10 ms, so the worker stops (pause) while hand-overs of received bytes to the
// main thread are in flight: each stop must still unsubscribe and close.
TEST_F(ComServiceTest, ControllerEmulatorValuesReachTheDocument) {
    const std::string link = FFolder.File("boiler").string();
    TChildProcess controller({test::BuiltProgram("vyrmon-controller").string(), "--link", link, "--interval",
                              "0.01", "--quiet", "--value", "8=215", "--value", "12=300"});
    ASSERT_TRUE(controller.WaitForStdout("link: ", 10s)) << controller.Stdout() << controller.Stderr();
    WriteSettings([&](TSettings& s) { s.SetComport(link); });
    auto service = StartService();
    const std::string expected = R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})";
    EXPECT_EQ(WaitForDocument(expected, 10s), expected) << service->Stderr();
    EXPECT_TRUE(controller.WaitForStdout("rx MC 7B 4D 43 07 2E 0A 08 00 08 08 00 0C 7D", 1s))
        << controller.Stdout();

    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("pause and continue " + std::to_string(cycle));
        service->Signal(SIGUSR1);
        EXPECT_TRUE(test::WaitForTcpPortClosed(cPort, 5s));
        service->Signal(SIGUSR2);
        EXPECT_EQ(WaitForDocument(expected, 10s), expected) << service->Stderr();
    }

    StopService(*service);
    EXPECT_EQ(WithoutStartUpLines(service->Stderr()), "");
    EXPECT_EQ(Occurrences(service->Stderr(), cStartUpMark), 4u) << "one line for each worker";
    controller.Signal(SIGTERM);
    EXPECT_EQ(controller.WaitForExit(5s), 0);
    const std::string log = controller.Stdout();
    std::size_t subscribes = 0, unsubscribes = 0;
    for (std::size_t at = log.find("rx MC "); at != std::string::npos; at = log.find("rx MC ", at + 1))
        ++subscribes;
    for (std::size_t at = log.find("rx ME 7B 4D 45 00 00 7D"); at != std::string::npos;
         at = log.find("rx ME 7B 4D 45 00 00 7D", at + 1))
        ++unsubscribes;
    EXPECT_EQ(subscribes, 4u) << log;
    EXPECT_EQ(unsubscribes, 4u) << log;
    EXPECT_EQ(log.find("rx garbage"), std::string::npos) << log;
}

// Install writes a systemd unit for the instance; uninstall with the same
// name (in any switch form) removes it.
TEST_F(ComServiceTest, InstallWritesTheInstanceUnitAndUninstallRemovesIt) {
    const std::filesystem::path units = FFolder.File("units");
    std::filesystem::create_directories(units);
    TChildOptions options;
    options.Env = {{"VYRMON_UNIT_DIR", units.string()}};

    TChildProcess install({FProgram.string(), "-install", "-name", "Kessel2"}, options);
    ASSERT_EQ(install.WaitForExit(10s), 0) << install.Stderr();
    const std::string unit = FFolder.ReadFile("units/VYRMonCom_Kessel2.service");
    EXPECT_NE(unit.find("\nDescription=VYR-Mon-Com(Kessel2)\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStart=" + FProgram.string() + " -name Kessel2\n"), std::string::npos) << unit;

    TChildProcess plain({FProgram.string(), "/INSTALL", "-silent"}, options);
    ASSERT_EQ(plain.WaitForExit(10s), 0) << plain.Stderr();
    const std::string plainUnit = FFolder.ReadFile("units/VYRMonCom.service");
    EXPECT_NE(plainUnit.find("\nDescription=VYR-Mon-Com\n"), std::string::npos) << plainUnit;
    EXPECT_NE(plainUnit.find("\nExecStart=" + FProgram.string() + "\n"), std::string::npos) << plainUnit;

    TChildProcess uninstall({FProgram.string(), "-uninstall", "/NAME:Kessel2"}, options);
    ASSERT_EQ(uninstall.WaitForExit(10s), 0) << uninstall.Stderr();
    EXPECT_FALSE(std::filesystem::exists(units / "VYRMonCom_Kessel2.service"));
    EXPECT_TRUE(std::filesystem::exists(units / "VYRMonCom.service"));
    EXPECT_FALSE(test::TcpPortAnswers(cPort)) << "install and uninstall never run the service";
}

} // namespace
} // namespace vyr
