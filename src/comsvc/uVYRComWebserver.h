#pragma once
// The com service's worker: joins the boiler controller's serial line to HTTP
// on port 9997.
//
// The worker opens the serial port named in settings.dat and subscribes to
// the monitors of MonitorListe (TVYRComLine keeps that line open and
// subscribed: it reopens a lost or missing device and subscribes again),
// cuts the controller's byte stream into "{...}" packets and decodes them into
// the received-values list, keeps the controller's text messages
// (TControllerMessages), and answers the path /messages with those messages
// and every other HTTP request with the values that are current
// (TValueAges), as JSON. When told to terminate it unsubscribes, closes the
// port and destroys what it owns. In simulation mode a fixed cycle of values
// replaces the values that arrive on the line; the messages that arrive are
// real and kept all the same.
//
// Only what cannot heal ends the worker (and so the service): settings the
// port cannot take, no port name, an unreadable catalogue, port 9997 taken.
//
// Threads: the worker runs start-up, its loop, the simulation steps and the
// stop; the serial event thread appends every batch of received bytes to the
// worker's own queue (FReceived), or flags a lost line, and the worker's
// loop, woken by it, feeds them to the splitter and the decoder; the HTTP
// server's I/O threads render the JSON themselves (a copy of what is in
// memory: nothing there waits or computes for long). The loop sleeps until bytes arrive, the
// line reports, the next simulation step, line retry or silence check, report
// of unlogged messages or watchdog ping is due, or the worker is asked to end.
// FKesselDataLock guards the received-values list, their ages, the catalogue
// and the splitter (the messages have their own lock) and is never held
// while waiting for another thread; the event thread never waits for the
// worker, so the worker can close the port (and join the event thread) at
// any time.
#include "comsvc/uVYRComLine.h"
#include "comsvc/uVYRComMessages.h"
#include "comsvc/uVYRComValueAges.h"
#include "platform/net/HttpServer.h"
#include "platform/service/Notify.h"
#include "platform/serial/PacketSplitter.h"
#include "platform/serial/SerialPort.h"
#include "platform/core/Thread.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vyr {

// The HTTP port of the com service; fixed, not a setting.
inline constexpr std::uint16_t ComServicePort = 9997;
// The path that answers the controller's messages instead of the values.
inline constexpr std::string_view ComMessagesPath = "/messages";

// Steps of the simulated value cycle, and the time between two steps.
inline constexpr int SimulationStepCount = 20;
inline constexpr std::chrono::milliseconds SimulationStepInterval{10000};

// The line settings stored in `Settings`, as the serial port takes them.
// Throws ESerialError ("Unable to open com port: ...") for an ordinal that
// names no member of its enumeration. 1.5 stop bits are mapped as they are;
// the port refuses them when it is opened.
TSerialSettings ComSettingsOf(const TSettings& Settings);

// One step of the simulated value cycle: sets the sixteen simulated monitors
// of `List` for the step index `Step` (0 to 19), appending the entries that
// are missing. The caller holds the list's lock. Throws std::out_of_range for
// a step index outside the cycle.
void ApplySimulationStep(TKesselDataList& List, int Step);

struct TComWorkerOptions {
    // Values older than this are not served.
    std::chrono::milliseconds MaxValueAge = DefaultMaxValueAge;
    TComLineTiming Line;
    // Where HTTP listens: the address (empty: every address) and the port
    // (0 picks a free one, for tests).
    std::string BindAddress;
    std::uint16_t HttpPort = ComServicePort;
};

class TVYRComWebserver : public TThread {
  public:
    // Path: the folder with settings.dat and monitorlist.json, with its
    // trailing '/'. Start it with TThread::Create<TVYRComWebserver>(Path).
    explicit TVYRComWebserver(std::string Path, TComWorkerOptions Options = {});
    ~TVYRComWebserver() override;

    // The port HTTP listens on; 0 before it listens and after it stopped.
    std::uint16_t ListeningPort() const { return FListeningPort.load(); }

  protected:
    void Execute() override;

  private:
    void CreateOwnedObjects();
    void StartUp();
    void SubscribeListedMonitors();
    void StartHttpServer();
    void LogStartUp() const;
    void StartLine();
    void RunLoop();
    void PingWatchdog(std::chrono::steady_clock::time_point now);
    void Stop();
    void CleanUp() noexcept;

    // Serial event thread: appends the bytes to FReceived and wakes the loop.
    void ComReceived(std::string_view Bytes);
    // Serial event thread: the line has something for the worker (a loss).
    void ComLineEvent();
    // Worker: waits until bytes are queued, the line reports, `due` has passed
    // or the worker is asked to end; returns the queued bytes (empty for the
    // others).
    std::string WaitForReceived(std::chrono::steady_clock::time_point due);
    // Worker: feeds the splitter under FKesselDataLock.
    void HandleReceivedBytes(std::string_view Bytes);
    // Packet handler of the splitter; runs inside HandleReceivedBytes, so the
    // lock is already held.
    void ComPacket(const std::string& Str);
    // The catalogue's OnIMMessage: keeps the message of an "IM" frame.
    void ComMessage(const std::string& Msg);
    void HTTPServerCommandGet(const THttpRequest& Request, THttpResponse& Response);
    std::string CurrentValuesJSON();
    void SimulationStep(int Step);

    std::string FPath;
    TComWorkerOptions FOptions;
    std::unique_ptr<THttpServer> FHttp;
    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TVYRComLine> FComLine;
    std::unique_ptr<TPacketSplitter> FComDataPacket;
    std::unique_ptr<TKesselDataList> FKesselDataList;
    std::unique_ptr<TMonitorList> FMonitorList;
    std::unique_ptr<TValueAges> FValueAges;
    std::unique_ptr<TControllerMessages> FMessages;
    std::mutex FKesselDataLock;
    // Bytes the event thread received and the worker has not fed yet.
    std::mutex FReceivedLock;
    std::condition_variable_any FReceivedChanged;
    std::string FReceived;
    bool FLineEvent = false;
    // Worker only.
    std::chrono::milliseconds FWatchdogInterval = WatchdogPingInterval();
    std::chrono::steady_clock::time_point FWatchdogDue{};
    // ServiceComSimulation as loaded at start-up; fixed before any callback.
    bool FSimulation = false;
    std::atomic<std::uint16_t> FListeningPort{0};
};

} // namespace vyr
