#pragma once
// A service as systemd runs it: command-line switches, install and uninstall
// of a unit file, and the foreground life create -> start -> wait -> stop.
//
// Switches start with "-" or "/" and are matched in any case: install,
// uninstall, silent, name, dir, help. Signals while running: SIGTERM and
// SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues. The handlers run one at a
// time on a service thread; the main thread meanwhile drains TMainThread.
#include "platform/core/Errors.h"
#include "platform/service/ServiceSwitches.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// A failure whose error line is out already (the worker logged it): the
// handler's caller only acts on it.
class EAlreadyReported : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// What a service needs of the system, for the unit an install writes: the
// unit grants this and nothing more.
struct TUnitNeeds {
    // Folders below the service's folder that it writes ("Log"); the rest of
    // the system, its folder included, is read-only to it.
    std::vector<std::string> WritableFolders;
    // Device nodes ("/dev/ttyUSB0") or device classes ("char-ttyUSB") it
    // opens, read and write; none: no devices at all.
    std::vector<std::string> Devices;
    // Group that grants access to those devices ("dialout").
    std::string DeviceGroup;
    // Limits of the whole service (systemd's MemoryMax= and TasksMax=).
    std::string MemoryMax = "256M";
    int TasksMax = 128;
    // Code written to memory and run (a JIT, as PHP's regular expressions
    // use) stays possible unless this is set.
    bool DenyWriteExecute = false;
};

class TService {
  public:
    TService(std::string name, std::string displayName);
    virtual ~TService() = default;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    const std::string& DisplayName() const { return FDisplayName; }
    void SetDisplayName(const std::string& displayName) { FDisplayName = displayName; }

    // Command-line arguments without the program name.
    const std::vector<std::string>& Args() const { return FArgs; }
    void SetArgs(std::vector<std::string> args) { FArgs = std::move(args); }

    // The folder the service reads its files from: the -dir value made absolute,
    // else the executable's folder; always with a trailing '/'.
    std::string Folder() const;

    // What the unit of an install grants; by default no devices, no writes.
    virtual TUnitNeeds UnitNeeds() const { return {}; }

    // Switches of a service of its own, taking a value like "-name" does
    // ("maxage" for "-maxage 300"), and their lines for the usage text.
    virtual std::vector<std::string> ExtraValueSwitches() const { return {}; }
    virtual std::string ExtraUsage() const { return {}; }

    // The service's work has ended by itself (its error is logged already):
    // the foreground run stops the service and exits with status 1. Safe on
    // any thread, also from inside the work that failed.
    void ReportFailure();
    bool Failed() const { return FFailed; }

    // Handlers; the defaults do nothing. Errors from ServiceCreate and
    // ServiceStart end the program with exit code 1.
    virtual void ServiceCreate() {}
    virtual void ServiceStart() {}
    virtual void ServiceStop() {}
    virtual void ServicePause() {}
    virtual void ServiceContinue() {}
    virtual void ServiceShutdown() {}
    virtual void ServiceDestroy() {}
    virtual void ServiceAfterInstall() {}

  private:
    std::atomic<bool> FFailed{false};
    std::string FName;
    std::string FDisplayName;
    std::vector<std::string> FArgs;
};

// Parses argv, calls ServiceCreate, then installs, uninstalls, prints the
// usage or runs the service in the foreground. Returns the exit code.
int RunServiceApplication(TService& service, int argc, char** argv);

} // namespace vyr
