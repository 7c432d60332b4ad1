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
// Threads: the worker runs start-up, its loop, the simulation steps and the
// stop; the serial event thread appends every batch of received bytes to the
// worker's own queue (FReceived) and the worker's loop, woken by it, feeds
// them to the splitter and the decoder; HTTP connection threads render the
// JSON. The loop sleeps until bytes arrive, the next simulation step is due
// or the worker is asked to end. FKesselDataLock guards the received-values
// list and the splitter and is never held while waiting for another thread;
// the event thread never waits for the worker, so the worker can close the
// port (and join the event thread) at any time.
#include "platform/net/HttpServer.h"
#include "platform/serial/PacketSplitter.h"
#include "platform/serial/SerialPort.h"
#include "platform/core/Thread.h"
#include "shared/uMonitorData.h"
#include "shared/uSettings.h"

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
    // Serial event thread: appends the bytes to FReceived and wakes the loop.
    void ComReceived(std::string_view Bytes);
    // Worker: waits until bytes are queued, `due` has passed or the worker is
    // asked to end; returns the queued bytes (empty for the other two).
    std::string WaitForReceived(std::chrono::steady_clock::time_point due);
    // Worker: feeds the splitter under FKesselDataLock.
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
    // Bytes the event thread received and the worker has not fed yet.
    std::mutex FReceivedLock;
    std::condition_variable_any FReceivedChanged;
    std::string FReceived;
    // ServiceComSimulation as loaded at start-up; fixed before any callback.
    bool FSimulation = false;
};

} // namespace vyr
