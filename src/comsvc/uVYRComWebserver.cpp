#include "comsvc/uVYRComWebserver.h"

#include "platform/core/Log.h"
#include "platform/files/Files.h"
#include "platform/service/Notify.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace vyr {

namespace {

constexpr const char* cThreadName = "VYRComWebserver";
constexpr std::size_t cSplitterLimit = 1024;

[[noreturn]] void RaiseInvalidOrdinal(const std::string& field, std::uint8_t ordinal) {
    throw ESerialError(
        "Unable to open com port: " + field + " " + std::to_string(ordinal) + " names no line setting", 0);
}

// Indexed by the TBaudRate ordinal. brCustom is the port's custom rate, which
// nothing ever changes from 9600.
constexpr unsigned cBaudRates[] = {9600,  110,   300,   600,   1200,  2400,   4800,   9600,
                                   14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr int cDataBits[] = {5, 6, 7, 8};
constexpr TSerialParity cParities[] = {TSerialParity::spNone, TSerialParity::spOdd, TSerialParity::spEven,
                                       TSerialParity::spMark, TSerialParity::spSpace};
constexpr TSerialStopBits cStopBits[] = {TSerialStopBits::ssOne, TSerialStopBits::ssOneAndHalf,
                                         TSerialStopBits::ssTwo};
constexpr std::size_t cFlowControlCount = 4; // fcHardware, fcSoftware, fcNone, fcCustom

// The member of `table` at the enumeration's ordinal; an ordinal outside the
// enumeration refuses the port.
template <class TEnum, class TValue, std::size_t N>
TValue LookUp(const TValue (&table)[N], TEnum value, const char* field) {
    const auto ordinal = static_cast<std::uint8_t>(value);
    if (ordinal >= N)
        RaiseInvalidOrdinal(field, ordinal);
    return table[ordinal];
}

unsigned char LowByte(std::int32_t value) {
    return static_cast<unsigned char>(value & 0xFF);
}

} // namespace

TSerialSettings ComSettingsOf(const TSettings& Settings) {
    TSerialSettings line;
    line.Port = Settings.Comport();
    line.DataBits = LookUp(cDataBits, Settings.Databits(), "Databits");
    line.BaudRate = LookUp(cBaudRates, Settings.Baudrate(), "Baudrate");
    line.Parity = LookUp(cParities, Settings.Parity(), "Parity");
    line.ParityReplaceChar = LowByte(Settings.ParityPeplaceChar());
    line.ParityReplace = Settings.ParityReplace();
    line.ParityCheck = Settings.ParityCheck();
    line.StopBits = LookUp(cStopBits, Settings.Stopbits(), "Stopbits");
    // Of the flow-control presets only the hardware one leaves a trace: CTS
    // flow control of what is sent. The RTS line and both XON/XOFF switches
    // are set by their own fields afterwards, so RTS never stays in handshake mode.
    const auto flow = static_cast<std::uint8_t>(Settings.FlowControl());
    if (flow >= cFlowControlCount)
        RaiseInvalidOrdinal("FlowControl", flow);
    line.CtsFlowOut = Settings.FlowControl() == TFlowControl::fcHardware;
    line.DTR = Settings.DTR();
    line.RTS = Settings.RTS();
    line.XonXoffOut = Settings.XonXoffOut();
    line.XonXoffIn = Settings.XonXoffIn();
    line.XoffChar = LowByte(Settings.XoffChar());
    line.XonChar = LowByte(Settings.XonChar());
    return line;
}

TVYRComWebserver::TVYRComWebserver(std::string Path, TComWorkerOptions Options)
    : FPath(std::move(Path)), FOptions(Options) {}

TVYRComWebserver::~TVYRComWebserver() = default;

// Errors are not caught here: whatever fails ends the worker after its
// clean-up. The reason goes to standard error, so that a service that has
// stopped answering says why.
void TVYRComWebserver::Execute() {
    SetName(cThreadName);
    try {
        try {
            CreateOwnedObjects();
            StartUp();
            RunLoop();
            Stop();
        } catch (...) {
            CleanUp();
            throw;
        }
        CleanUp();
    } catch (const std::exception& e) {
        LogError(cThreadName, e.what());
        throw;
    }
}

void TVYRComWebserver::CreateOwnedObjects() {
    THttpServerOptions http;
    http.BindAddress = FOptions.BindAddress;
    http.HandlerThreads = 0;
    FHttp = std::make_unique<THttpServer>(
        [this](const THttpRequest& request, THttpResponse& response) {
            HTTPServerCommandGet(request, response);
        },
        http);
    FSettings = std::make_unique<TSettings>();
    FMonitorList = std::make_unique<TMonitorList>();
    FKesselDataList = std::make_unique<TKesselDataList>();
    FValueAges = std::make_unique<TValueAges>(FOptions.MaxValueAge);
    // Messages arrive only once the line is open, so the settings that name
    // the device are loaded by then.
    FMessages = std::make_unique<TControllerMessages>([this](TLogLevel level, const std::string& text) {
        Log(level, SerialDevicePath(FSettings->Comport()), text);
    });
    FMonitorList->SetOnIMMessage([this](const std::string& msg) { ComMessage(msg); });
    FComDataPacket = std::make_unique<TPacketSplitter>(
        [this](const std::string& packet) { ComPacket(packet); }, "{", "}", cSplitterLimit);
}

// READY=1 only once HTTP answers and the line has been tried: settings the
// port cannot take end the start-up. A device that is missing or cannot be
// opened yet is waited for.
void TVYRComWebserver::StartUp() {
    const std::string settingsFile = FPath + "settings.dat";
    if (!FileSystem().Exists(settingsFile))
        LogWarning(settingsFile, "missing; the defaults name no serial port and subscribe no monitor, so the "
                                 "line cannot be opened");
    FSettings->LoadFromFile(settingsFile);
    FSimulation = FSettings->ServiceComSimulation();
    FMonitorList->LoadFromJSONFile(FPath + "monitorlist.json");
    SubscribeListedMonitors();
    StartHttpServer();
    LogStartUp();
    StartLine();
    SignalReady();
}

// Indices without a catalogue monitor are skipped; listing one twice changes nothing.
void TVYRComWebserver::SubscribeListedMonitors() {
    for (const std::int32_t index : FSettings->MonitorListe()) {
        if (TMonitor* monitor = FMonitorList->MonitorByIndex(index))
            monitor->SetAbonement(true);
    }
}

// The data service polls 127.0.0.1: a com service listening elsewhere only
// is out of its reach, which is said once here rather than by every poll.
void TVYRComWebserver::StartHttpServer() {
    FHttp->Start(FOptions.HttpPort);
    FListeningPort = FHttp->Port();
    if (!AnswersOn127001(FOptions.BindAddress))
        LogWarning(FPath, "HTTP listens on " + FOptions.BindAddress +
                              " only: a data service on this machine polls 127.0.0.1 port " +
                              std::to_string(FListeningPort.load()) + " and does not reach it");
}

// "/srv/vyrmon/: HTTP on port 9997, 3 monitors in the catalogue, subscribed
// to 8 12 on /dev/ttyUSB0"
void TVYRComWebserver::LogStartUp() const {
    std::string subscribed;
    for (const auto& monitor : *FMonitorList) {
        if (monitor->Abonement())
            subscribed += " " + std::to_string(monitor->MIndex());
    }
    const std::string what = FSimulation ? std::string("simulation")
                                         : "subscribed to" + (subscribed.empty() ? " none" : subscribed);
    const std::string where = FOptions.BindAddress.empty() ? std::string() : FOptions.BindAddress + " ";
    LogInfo(FPath, "HTTP on " + where + "port " + std::to_string(FListeningPort.load()) + ", " +
                       std::to_string(FMonitorList->Count()) + " monitors in the catalogue, " + what +
                       " on " + SerialDevicePath(FSettings->Comport()));
}

void TVYRComWebserver::StartLine() {
    const TSerialSettings line = ComSettingsOf(*FSettings);
    if (line.Port.empty())
        throw ESerialError("Unable to open com port: settings.dat names no port", 0);
    FComLine = std::make_unique<TVYRComLine>(
        line, FMonitorList->GetOrderString(), FMonitorList->GetDisorderString(), FOptions.Line,
        [this](std::string_view bytes) { ComReceived(bytes); }, [this] { ComLineEvent(); });
    FComLine->Start(std::chrono::steady_clock::now());
}

// Feeds what the port received, keeps the line, drives the simulation (steps
// due every SimulationStepInterval from the start), the report of messages
// not logged and the watchdog. Sleeps until the earliest of their deadlines
// or an event.
void TVYRComWebserver::RunLoop() {
    using Clock = std::chrono::steady_clock;
    auto simulationDue = Clock::now() + SimulationStepInterval;
    int step = 0;
    while (!Terminated()) {
        const auto now = Clock::now();
        PingWatchdog(now);
        FComLine->Service(now);
        FMessages->Service(now);
        if (FSimulation && now >= simulationDue) {
            SimulationStep(step);
            step = (step + 1) % SimulationStepCount;
            simulationDue += SimulationStepInterval;
        }
        auto due = std::min(FComLine->NextDeadline(), FMessages->NextDue());
        if (FSimulation)
            due = std::min(due, simulationDue);
        if (FWatchdogInterval.count() > 0)
            due = std::min(due, FWatchdogDue);
        const std::string bytes = WaitForReceived(due);
        if (Terminated())
            break;
        if (!bytes.empty())
            HandleReceivedBytes(bytes);
    }
}

// The watchdog hears from the loop itself: a loop stuck anywhere stops the pings.
void TVYRComWebserver::PingWatchdog(std::chrono::steady_clock::time_point now) {
    if (FWatchdogInterval.count() == 0 || now < FWatchdogDue)
        return;
    NotifyWatchdog();
    FWatchdogDue = now + FWatchdogInterval;
}

std::string TVYRComWebserver::WaitForReceived(std::chrono::steady_clock::time_point due) {
    std::unique_lock<std::mutex> lock(FReceivedLock);
    FReceivedChanged.wait_until(lock, StopToken(), due, [this] { return !FReceived.empty() || FLineEvent; });
    FLineEvent = false;
    return std::exchange(FReceived, std::string());
}

// The unsubscribe frame is the last thing written (within its time limit);
// closing the port then joins the event thread. Bytes still queued are
// dropped with the worker.
void TVYRComWebserver::Stop() {
    FComLine->Stop();
}

// The port is closed before anything its events use goes away; the HTTP
// server is stopped (waiting for the answers it is writing) before the lists
// that its handler reads. The received-values list goes last.
void TVYRComWebserver::CleanUp() noexcept {
    try {
        FComLine.reset();
    } catch (const std::exception& e) {
        LogError(cThreadName, std::string("closing the com port: ") + e.what());
    }
    FComDataPacket.reset();
    FListeningPort = 0;
    try {
        if (FHttp)
            FHttp->Stop();
    } catch (const std::exception& e) {
        LogError(cThreadName, std::string("stopping the HTTP server: ") + e.what());
    }
    FHttp.reset();
    FMonitorList.reset();
    FMessages.reset();
    FSettings.reset();
    FKesselDataList.reset();
}

void TVYRComWebserver::ComReceived(std::string_view Bytes) {
    {
        std::lock_guard<std::mutex> lock(FReceivedLock);
        FReceived.append(Bytes);
    }
    FReceivedChanged.notify_one();
}

void TVYRComWebserver::ComLineEvent() {
    {
        std::lock_guard<std::mutex> lock(FReceivedLock);
        FLineEvent = true;
    }
    FReceivedChanged.notify_one();
}

void TVYRComWebserver::HandleReceivedBytes(std::string_view Bytes) {
    std::lock_guard<std::mutex> lock(FKesselDataLock);
    FComDataPacket->Feed(Bytes);
}

// Any packet shows that the controller is there and subscribed. The
// catalogue decodes every packet and hands a message frame on to
// ComMessage, in simulation mode too (the messages are real even when the
// values are not); only data frames bring values, and their indices count
// as received now. The values the catalogue takes from data frames are
// never served.
void TVYRComWebserver::ComPacket(const std::string& Str) {
    const auto now = std::chrono::steady_clock::now();
    FComLine->FrameReceived(now);
    FMonitorList->SetBytes(Str);
    if (FSimulation)
        return;
    TKesselDataList brought;
    brought.SetBytes(Str);
    FValueAges->Received(brought, now);
    FKesselDataList->SetBytes(Str);
}

void TVYRComWebserver::ComMessage(const std::string& Msg) {
    FMessages->Add(TextOfIMMessage(Msg), UnixMsNow(), std::chrono::steady_clock::now());
}

// The path alone decides, whatever the method and the query: /messages gets
// the controller's messages, every other path the values document.
void TVYRComWebserver::HTTPServerCommandGet(const THttpRequest& Request, THttpResponse& Response) {
    Response.Status = 200;
    Response.ContentType = "application/json";
    Response.Body = Request.Document == ComMessagesPath ? FMessages->ToJSON() : CurrentValuesJSON();
}

// Values older than the limit are left out.
std::string TVYRComWebserver::CurrentValuesJSON() {
    std::lock_guard<std::mutex> lock(FKesselDataLock);
    return FValueAges->CurrentJSON(*FKesselDataList, std::chrono::steady_clock::now());
}

// One whole step under the lock: an HTTP answer shows all values of one step.
void TVYRComWebserver::SimulationStep(int Step) {
    std::lock_guard<std::mutex> lock(FKesselDataLock);
    ApplySimulationStep(*FKesselDataList, Step);
    FValueAges->Received(*FKesselDataList, std::chrono::steady_clock::now());
}

} // namespace vyr
