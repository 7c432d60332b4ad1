#include "comsvc/VYRComMain.h"

#include "platform/serial/SerialPort.h"
#include "shared/uSettings.h"

namespace vyr {

TVYRMonCom::TVYRMonCom() : TWorkerServiceHost("VYRMonCom", "VYR-Mon-Com") {}

TUnitNeeds TVYRMonCom::UnitNeeds() const {
    TUnitNeeds needs;
    needs.Devices = {"char-ttyS", "char-ttyUSB", "char-ttyACM"};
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

} // namespace vyr
