#pragma once
// The com service's worker: joins the boiler controller's serial line to HTTP
// on port 9997.
//
// The worker opens the serial port named in settings.dat, subscribes once to
// the monitors of MonitorListe, cuts the controller's byte stream into "{...}"
// packets and decodes them into the received-values list, and answers every
// HTTP request with that list as JSON. When told to terminate it unsubscribes,
// closes the port and destroys what it owns. In simulation mode a fixed cycle
// of values replaces what arrives on the line.
//
// Threads: the worker runs start-up, the 20 ms loop, the simulation steps and
// the stop; the serial event thread hands every batch of received bytes to the
// process's main thread (TMainThread::Synchronize), where the splitter and the
// decoder run; HTTP connection threads render the JSON. FKesselDataLock guards
// the received-values list and the splitter and is never held while waiting
// for another thread. The process's main thread must keep draining hand-overs
// while a worker runs and while it stops.
#include "platform/net/HttpServer.h"
#include "platform/serial/PacketSplitter.h"
#include "platform/serial/SerialPort.h"
#include "platform/core/Thread.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vyr {

// The HTTP port of the com service; fixed, not a setting.
inline constexpr std::uint16_t ComServicePort = 9997;

// Steps of the simulated value cycle, and 20 ms ticks of the worker's loop
// between two steps (nominally ten seconds).
inline constexpr int SimulationStepCount = 20;
inline constexpr int TicksPerSimulationStep = 500;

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

class TVYRComWebserver : public TThread {
  public:
    // Path: the folder with settings.dat and monitorlist.json, with its
    // trailing '/'. Start it with TThread::Create<TVYRComWebserver>(Path).
    explicit TVYRComWebserver(std::string Path);
    ~TVYRComWebserver() override;

  protected:
    void Execute() override;

  private:
    void CreateOwnedObjects();
    void StartUp();
    void SubscribeListedMonitors();
    void StartHttpServer();
    void RunLoop();
    void Stop();
    void CleanUp() noexcept;

    void ApplyComSettings();
    // Serial event thread: hands the bytes to the main thread and waits.
    void ComReceived(std::string_view Bytes);
    // Main thread: feeds the splitter under FKesselDataLock.
    void HandleReceivedBytes(std::string_view Bytes);
    // Packet handler of the splitter; runs inside HandleReceivedBytes, so the
    // lock is already held.
    void ComPacket(const std::string& Str);
    void HTTPServerCommandGet(const THttpRequest& Request, THttpResponse& Response);
    void SimulationStep(int Step);

    std::string FPath;
    std::unique_ptr<THttpServer> FHttp;
    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TSerialPort> FComport;
    std::unique_ptr<TPacketSplitter> FComDataPacket;
    std::unique_ptr<TKesselDataList> FKesselDataList;
    std::unique_ptr<TMonitorList> FMonitorList;
    std::mutex FKesselDataLock;
    // ServiceComSimulation as loaded at start-up; fixed before any callback.
    bool FSimulation = false;
};

} // namespace vyr
