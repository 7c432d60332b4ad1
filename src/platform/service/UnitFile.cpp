#include "platform/core/Log.h"
#include "platform/service/UnitFile.h"

#include "platform/core/Errors.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/service/ServiceSwitches.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>

namespace vyr {

namespace {

constexpr const char* kServiceUser = "vyrmon";
constexpr const char* kSystemUnitDir = "/etc/systemd/system";
// Instance folders of the template units: /var/lib/vyrmon/<instance>.
constexpr const char* kInstancesRoot = "/var/lib/vyrmon/";
// Settings of the machine's administrator for every service (the package
// writes LC_TIME there); "-": the file may be missing.
constexpr const char* kEnvironmentFile = "-/etc/default/vyrmon";

// A unit name is a file name in the unit folder; refuse anything that could
// leave that folder or that systemd would not accept.
void CheckUnitName(const std::string& name) {
    if (name.empty() || name.size() > 200)
        throw EVyrError("Invalid service name \"" + name + "\"");
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view(":-_.@").find(c) == std::string_view::npos)
            throw EVyrError("Invalid service name \"" + name +
                            "\": only letters, digits and :-_.@ are allowed");
    }
}

// Text for a unit file value: no line breaks, '%' specifiers escaped.
std::string UnitText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            continue;
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

// One word of a command line or path list, quoted when it holds a blank or a
// character that systemd would read specially.
std::string UnitWord(std::string_view word) {
    const bool quote = word.empty() || word.find_first_of(" \t\"'\\;$") != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : UnitText(word)) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '$')
            out.push_back('$');
        out.push_back(c);
    }
    if (quote)
        out.push_back('"');
    return out;
}

bool IsUnderHome(const std::string& path) {
    for (std::string_view home : {"/home/", "/root/", "/run/user/"}) {
        if (path.compare(0, home.size(), home) == 0)
            return true;
    }
    return false;
}

bool IsUnderTmp(const std::string& path) {
    return path.rfind("/tmp/", 0) == 0 || path.rfind("/var/tmp/", 0) == 0;
}

void Say(bool silent, const std::string& text) {
    if (!silent)
        std::cout << text << std::endl;
}

bool RunTool(const std::vector<std::string>& argv, bool silent) {
    std::string out, err;
    const TRunResult result = RunAndCapture(argv, "", std::chrono::seconds(30), out, err);
    if (result.Started && !result.TimedOut && result.ExitStatus == 0)
        return true;
    std::string why = "failed";
    if (!result.Started)
        why += " to start";
    else if (result.TimedOut)
        why += " (time limit)";
    else
        why += " (exit status " + std::to_string(result.ExitStatus) + ")";
    LogError(argv[0], err.empty() ? why : why + ": " + err);
    (void)silent;
    return false;
}

void EnsureServiceUser(bool silent) {
    if (::getpwnam(kServiceUser) != nullptr)
        return;
    if (RunTool({"useradd", "--system", "--user-group", "--groups", "dialout", "--no-create-home",
                 "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", kServiceUser},
                silent))
        Say(silent, std::string("Created system user ") + kServiceUser);
}

std::string UnitPath(const TService& service) {
    CheckUnitName(service.Name());
    return WithTrailingSlash(UnitDirectory()) + service.Name() + ".service";
}

// Where a unit's service lives: its command line and the words systemd reads
// as its writable folders, already in unit syntax.
struct TUnitPlace {
    std::string Description;
    std::string ExecStart;
    std::vector<std::string> WritablePaths;    // ReadWritePaths= words ("-" for: may be missing)
    std::vector<std::string> StateDirectories; // below /var/lib, created and given to the user
    bool HomeInUse = false;
    bool TmpInUse = false;
};

// Everything read-only but the folders the service writes; home and /tmp
// hidden unless the service lives there.
void AppendFileSystemAccess(std::string& unit, const TUnitPlace& place) {
    unit += "ProtectSystem=strict\n";
    for (const std::string& writable : place.WritablePaths)
        unit += "ReadWritePaths=" + writable + "\n";
    for (const std::string& state : place.StateDirectories)
        unit += "StateDirectory=" + state + "\n";
    if (!place.StateDirectories.empty())
        unit += "StateDirectoryMode=0750\n";
    // ProtectHome=yes would hide a folder below /home even from ReadWritePaths.
    unit += place.HomeInUse ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
    // A private /tmp would hide a folder (or program) that lives in /tmp itself.
    if (!place.TmpInUse)
        unit += "PrivateTmp=yes\n";
}

void AppendDeviceAccess(std::string& unit, const TUnitNeeds& needs) {
    if (needs.Devices.empty()) {
        unit += "PrivateDevices=yes\n";
        return;
    }
    unit += "DevicePolicy=closed\n";
    for (const std::string& device : needs.Devices)
        unit += "DeviceAllow=" + UnitWord(device) + " rw\n";
    if (!needs.DeviceGroup.empty())
        unit += "SupplementaryGroups=" + UnitWord(needs.DeviceGroup) + "\n";
}

} // namespace

std::string ServiceUserName() {
    return kServiceUser;
}

bool IsSystemInstall() {
    return std::getenv("VYRMON_UNIT_DIR") == nullptr;
}

std::string UnitDirectory() {
    const char* dir = std::getenv("VYRMON_UNIT_DIR");
    return (dir != nullptr && *dir != '\0') ? dir : kSystemUnitDir;
}

namespace {

std::string UnitFileText(const TUnitPlace& place, const TUnitNeeds& needs) {
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=" + place.Description + "\n";
    unit += "After=network.target\n";
    unit += "\n[Service]\n";
    unit += "Type=notify\n";
    unit += std::string("EnvironmentFile=") + kEnvironmentFile + "\n";
    unit += "ExecStart=" + place.ExecStart + "\n";
    unit += "Restart=on-failure\n";
    // The work loops report at least every half of this; a hung worker is
    // killed and restarted.
    unit += "WatchdogSec=60\n";
    unit += std::string("User=") + kServiceUser + "\n";
    unit += std::string("Group=") + kServiceUser + "\n";
    unit += "UMask=0027\n";
    unit += "MemoryMax=" + UnitText(needs.MemoryMax) + "\n";
    unit += "TasksMax=" + std::to_string(needs.TasksMax) + "\n";
    AppendFileSystemAccess(unit, place);
    AppendDeviceAccess(unit, needs);
    unit += "NoNewPrivileges=yes\n";
    unit += "CapabilityBoundingSet=\n";
    unit += "AmbientCapabilities=\n";
    unit += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
    unit += "SystemCallFilter=@system-service\n";
    unit += "SystemCallFilter=~@privileged @resources\n";
    // A call that is filtered fails (a PHP page may try one) instead of
    // killing the service.
    unit += "SystemCallErrorNumber=EPERM\n";
    unit += "SystemCallArchitectures=native\n";
    unit += "ProtectKernelTunables=yes\n";
    unit += "ProtectKernelModules=yes\n";
    unit += "ProtectKernelLogs=yes\n";
    unit += "ProtectControlGroups=yes\n";
    unit += "ProtectClock=yes\n";
    unit += "ProtectHostname=yes\n";
    unit += "ProtectProc=invisible\n";
    unit += "ProcSubset=pid\n";
    unit += "PrivateMounts=yes\n";
    unit += "RestrictNamespaces=yes\n";
    unit += "RestrictRealtime=yes\n";
    unit += "RestrictSUIDSGID=yes\n";
    unit += "LockPersonality=yes\n";
    unit += "RemoveIPC=yes\n";
    if (needs.DenyWriteExecute)
        unit += "MemoryDenyWriteExecute=yes\n";
    unit += "\n[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

} // namespace

std::string BuildUnitFile(const TService& service, const std::string& executablePath) {
    TUnitPlace place;
    place.Description = UnitText(service.DisplayName());
    place.ExecStart = UnitWord(executablePath);
    const std::string instance = InstanceSwitchValue(service.Args());
    if (!instance.empty())
        place.ExecStart += " -name " + UnitWord(instance);
    const std::string dir = DirSwitchValue(service.Args()).value_or("");
    const std::string folder = service.Folder();
    if (!dir.empty())
        place.ExecStart += " -dir " + UnitWord(folder);
    // The service's own switches given to the install run with it too.
    for (const std::string& name : service.ExtraValueSwitches()) {
        if (const auto value = FindSwitchValue(service.Args(), name); value && !value->empty())
            place.ExecStart += " -" + name + " " + UnitWord(*value);
    }
    const TUnitNeeds needs = service.UnitNeeds();
    // "-": a folder that does not exist yet must not stop the start.
    for (const std::string& writable : needs.WritableFolders)
        place.WritablePaths.push_back("-" + UnitWord(folder + writable));
    place.HomeInUse = IsUnderHome(folder) || IsUnderHome(executablePath);
    place.TmpInUse = IsUnderTmp(folder) || IsUnderTmp(executablePath);
    return UnitFileText(place, needs);
}

std::string BuildTemplateUnitFile(const TService& service, const std::string& executablePath) {
    TUnitPlace place;
    place.Description = UnitText(service.DisplayName()) + " (%i)";
    place.ExecStart = UnitWord(executablePath) + " -name %i -dir " + kInstancesRoot + "%i";
    TUnitNeeds needs = service.UnitNeeds();
    // One template serves every instance: only device classes, never the
    // port that this machine's settings happen to name.
    std::erase_if(needs.Devices, [](const std::string& device) { return device.rfind("char-", 0) != 0; });
    // systemd creates the writable folders at each start and gives them to
    // the service user, so a new instance needs no chown by hand.
    const std::string stateRoot = std::string(kInstancesRoot).substr(std::string_view("/var/lib/").size());
    for (const std::string& writable : needs.WritableFolders)
        place.StateDirectories.push_back(stateRoot + "%i/" + UnitWord(writable));
    place.HomeInUse = IsUnderHome(executablePath);
    place.TmpInUse = IsUnderTmp(executablePath);
    return UnitFileText(place, needs);
}

int InstallService(TService& service, bool silent) {
    try {
        const std::string path = UnitPath(service);
        const std::string text = BuildUnitFile(service, ExecutablePath());
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << text;
            file.close();
            if (!file)
                throw EOSError("Unable to write " + path, errno);
        }
        Say(silent, "Installed service " + service.Name() + " (" + service.DisplayName() + "): " + path);
        const bool systemInstall = std::getenv("VYRMON_UNIT_DIR") == nullptr;
        // The user first: what the service does after the install may give
        // it files.
        if (systemInstall)
            EnsureServiceUser(silent);
        service.ServiceAfterInstall();
        if (systemInstall) {
            if (RunTool({"systemctl", "daemon-reload"}, silent))
                Say(silent, "systemd reloaded; enable with: systemctl enable --now " + service.Name());
        }
        return 0;
    } catch (const std::exception& e) {
        LogError(service.Name(), std::string("install failed: ") + e.what());
        return 1;
    }
}

int UninstallService(TService& service, bool silent) {
    try {
        const std::string path = UnitPath(service);
        std::error_code ec;
        if (!std::filesystem::remove(path, ec)) {
            LogError(path, "uninstall failed: " +
                               (ec ? ec.message() : "service " + service.Name() + " is not installed"));
            return 1;
        }
        Say(silent, "Uninstalled service " + service.Name() + ": removed " + path);
        if (std::getenv("VYRMON_UNIT_DIR") == nullptr)
            RunTool({"systemctl", "daemon-reload"}, silent);
        return 0;
    } catch (const std::exception& e) {
        LogError(service.Name(), std::string("uninstall failed: ") + e.what());
        return 1;
    }
}

} // namespace vyr
