#include "comsvc/VYRComMain.h"

#include "platform/core/Errors.h"
#include "platform/net/HttpServer.h"
#include "platform/serial/SerialPort.h"
#include "platform/service/ServiceSwitches.h"
#include "shared/uSettings.h"

#include <charconv>

namespace vyr {

namespace {

constexpr const char* cMaxAgeSwitch = "maxage";
constexpr long cMaxAgeLimit = 86400;

std::chrono::seconds ParseMaxAge(const std::string& text) {
    long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
        seconds > cMaxAgeLimit)
        throw EConvertError("-maxage must be a number of seconds from 1 to " + std::to_string(cMaxAgeLimit) +
                            ": \"" + text + "\"");
    return std::chrono::seconds(seconds);
}

} // namespace

TVYRMonCom::TVYRMonCom() : TWorkerServiceHost("VYRMonCom", "VYR-Mon-Com") {}

TUnitNeeds TVYRMonCom::UnitNeeds() const {
    TUnitNeeds needs;
    // Classes by major number, so they cover every link to such a device
    // (/dev/serial0, /dev/serial/by-id/...): on-board and PCI ports (ttyS),
    // USB adapters (ttyUSB, ttyACM) and a Raspberry Pi's UART (ttyAMA). A
    // class this kernel lacks is left out by systemd at start.
    needs.Devices = {"char-ttyS", "char-ttyUSB", "char-ttyACM", "char-ttyAMA"};
    try {
        TSettings settings;
        settings.LoadFromFile(Folder() + "settings.dat");
        if (!settings.Comport().empty())
            needs.Devices.insert(needs.Devices.begin(), SerialDevicePath(settings.Comport()));
    } catch (const std::exception&) {
        // No readable settings yet: the device classes above still cover the line.
    }
    needs.DeviceGroup = "dialout";
    needs.MemoryMax = "128M";
    needs.TasksMax = 128;
    needs.DenyWriteExecute = true;
    return needs;
}

void TVYRMonCom::ServiceCreate() {
    TWorkerServiceHost::ServiceCreate();
    if (const auto maxAge = FindSwitchValue(Args(), cMaxAgeSwitch))
        FWorkerOptions.MaxValueAge = ParseMaxAge(*maxAge);
    if (const auto address = BindAddress()) {
        CheckListenAddress(*address, "-bind");
        FWorkerOptions.BindAddress = *address;
    }
}

std::vector<std::string> TVYRMonCom::ExtraValueSwitches() const {
    std::vector<std::string> switches = TWorkerServiceHost::ExtraValueSwitches();
    switches.push_back(cMaxAgeSwitch);
    return switches;
}

std::string TVYRMonCom::ExtraUsage() const {
    return TWorkerServiceHost::ExtraUsage() +
           "  -maxage SECONDS values not refreshed by the controller for longer are not\n"
           "                  served (default " +
           std::to_string(std::chrono::seconds(DefaultMaxValueAge).count()) +
           ")\n"
           "The data service polls 127.0.0.1 port " +
           std::to_string(ComServicePort) + ": with -bind, give 127.0.0.1 (or no -bind) for it.\n";
}

TThread::TPtr<TVYRComWebserver> TVYRMonCom::CreateWorker() {
    return TThread::CreateSuspended<TVYRComWebserver>(Folder(), FWorkerOptions);
}

} // namespace vyr
