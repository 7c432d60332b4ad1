/*
 * Turns the command line of a service into one of three actions: write its systemd unit, remove
 * the unit, or run the service in the foreground. RunServiceApplication stores the arguments in
 * the service first, because the folder and the unit text are derived from them, and calls
 * ServiceCreate before any of the three. In a run, the main thread stays in the MainThread loop
 * while a second thread starts the service and turns signals into stop, pause and continue calls.
 * That thread ends the run by setting a flag and waking the main loop.
 */
#include "platform/ServiceApp.h"

#include "platform/Errors.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace vyr {

namespace {

// Shared by the useradd call and by User= and Group= in the unit, so the account created is the
// one systemd looks up.
constexpr const char* kServiceUser = "vyrmon";
constexpr const char* kSystemUnitDir = "/etc/systemd/system";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: std::tolower is undefined for negative values, and a signed char is
        // negative for bytes above 0x7F.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool IsSwitchStart(char c) {
    return c == '-' || c == '/';
}

// An empty folder becomes "/". IsUnderHome and IsUnderTmp count on the slash: "/tmp" matches their
// prefix "/tmp/" only once it has one.
std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

bool IsHelpArgument(std::string_view arg) {
    for (std::string_view help : {"--help", "-help", "/help", "-h", "-?", "/?"}) {
        // Equal length plus a matching prefix makes this a whole-word comparison without regard to
        // case, so "-HELP" counts and "-helper" does not.
        if (arg.size() == help.size() && StartsWithNoCase(arg, help))
            return true;
    }
    return false;
}

// A unit name is a file name in the unit folder; refuse anything that could
// leave that folder or that systemd would not accept.
void CheckUnitName(const std::string& name) {
    // Checked before the name is joined to a folder. Because '/' is not among the allowed
    // characters, the name stays a single path component.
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
        // A line break in a display name would otherwise end the setting and start a new one in
        // the unit file. Tabs go too, since they are also below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            continue;
        out.push_back(c);
        // systemd expands '%' as a specifier, and "%%" stands for a plain one: "50% load" is
        // written as "50%% load".
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

// One word of a command line or path list, quoted when it holds a blank or a
// character that systemd would read specially.
std::string UnitWord(std::string_view word) {
    // An empty word needs its quotes as well, or it would vanish from the command line and shift
    // the words after it.
    const bool quote = word.empty() || word.find_first_of(" \t\"'\\;$") != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    // UnitText runs first and doubles '%'; the escapes added here concern other characters, so
    // nothing is escaped twice. For example, /opt/a b becomes "/opt/a b" in quotes, and a$b
    // becomes "a$$b" in quotes.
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

// A plain prefix test on the text of the path; symbolic links are not followed. The slash at the
// end of each prefix keeps /homes/x from matching.
bool IsUnderHome(const std::string& path) {
    for (std::string_view home : {"/home/", "/root/", "/run/user/"}) {
        if (path.compare(0, home.size(), home) == 0)
            return true;
    }
    return false;
}

bool IsUnderTmp(const std::string& path) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the path.
    return path.rfind("/tmp/", 0) == 0 || path.rfind("/var/tmp/", 0) == 0;
}

// A missing switch and a switch without a value both give an empty name, which BuildUnitFile takes
// to mean that there is no instance.
std::string InstanceName(const std::vector<std::string>& args) {
    return FindSwitchValue(args, "name").value_or("");
}

// The -dir value: a Linux path may start with '/', so only a following
// argument that starts with '-' is taken for a switch.
std::optional<std::string> DirSwitchValue(const std::vector<std::string>& args) {
    return FindSwitchValue(args, "dir", "-");
}

void Say(bool silent, const std::string& text) {
    if (!silent)
        std::cout << text << std::endl;
}

// Succeeds when the tool started, ended within 30 seconds and returned 0. A failure is reported on
// stderr with its cause and returned as false, not thrown, so the caller decides whether to go on.
bool RunTool(const std::vector<std::string>& argv, bool silent) {
    std::string out, err;
    const TRunResult result = RunAndCapture(argv, "", std::chrono::seconds(30), out, err);
    if (result.Started && !result.TimedOut && result.ExitStatus == 0)
        return true;
    std::cerr << argv[0] << " failed";
    if (!result.Started)
        std::cerr << " to start";
    else if (result.TimedOut)
        std::cerr << " (time limit)";
    else
        std::cerr << " (exit status " << result.ExitStatus << ")";
    std::cerr << (err.empty() ? "" : ": " + err) << std::endl;
    (void)silent;
    return false;
}

void EnsureServiceUser(bool silent) {
    // Makes a repeated install skip useradd, which fails for an account that already exists.
    if (::getpwnam(kServiceUser) != nullptr)
        return;
    // --user-group creates the group of the same name that Group= in the unit refers to.
    if (RunTool({"useradd", "--system", "--user-group", "--groups", "dialout", "--no-create-home",
                 "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", kServiceUser},
                silent))
        Say(silent, std::string("Created system user ") + kServiceUser);
}

void PrintUsage(const TService& service) {
    std::cout << "Usage: " << std::filesystem::path(ExecutablePath()).filename().string()
              << " [switches]\n"
                 "Runs the service "
              << service.DisplayName()
              << " in the foreground (as systemd starts it).\n"
                 "Switches start with - or /, in any case:\n"
                 "  -install        write the systemd unit of the service\n"
                 "  -uninstall      remove the systemd unit of the service\n"
                 "  -silent         print nothing while installing or uninstalling\n"
                 "  -name NAME      instance name (also -name:NAME); give it to install, uninstall and run\n"
                 "  -dir DIR        folder with settings.dat, monitorlist.json and www/ (default: the\n"
                 "                  executable's folder)\n"
                 "  -help           this text\n"
                 "Signals: SIGTERM/SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues.\n";
}

// ---------------------------------------------------------------------------
// Foreground run

void CallHandler(const char* what, void (TService::*handler)(), TService& service) {
    try {
        (service.*handler)();
    } catch (const std::exception& e) {
        std::cerr << service.Name() << ": " << what << " failed: " << e.what() << std::endl;
    }
}

// Lets one thread fetch the control signals in turn, so that the service's methods run as ordinary
// code and not inside an asynchronous signal handler. The object must stay alive for as long as
// ServeSignals reads from it.
class TSignalWatch {
  public:
    TSignalWatch() {
        sigemptyset(&FSet);
        for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
            sigaddset(&FSet, sig);
        // Blocked before any thread exists, so every later thread inherits it
        // and the signals arrive only through the descriptor.
        pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
        FFd = ::signalfd(-1, &FSet, SFD_CLOEXEC);
        if (FFd < 0)
            RaiseLastOSError("signalfd");
    }
    ~TSignalWatch() {
        ::close(FFd);
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    // Next signal, 0 when none came within the time.
    int Next(int timeoutMs) {
        pollfd p{FFd, POLLIN, 0};
        // A timeout and an interrupted or failed poll look the same to the caller: no signal this
        // time, try again.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return 0;
        signalfd_siginfo info{};
        if (::read(FFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return 0;
        return static_cast<int>(info.ssi_signo);
    }

  private:
    // FSet holds the four signals watched; FOld is the mask found at construction, put back by the
    // destructor.
    sigset_t FSet, FOld;
    int FFd = -1;
};

// The service thread: start, then handle signals one at a time until stop.
bool ServeSignals(TService& service, TSignalWatch& signals) {
    try {
        service.ServiceStart();
    } catch (const std::exception& e) {
        // The main thread learns of the failure through the false result, which RunInForeground
        // turns into exit status 1. ServiceStop is not called for a service that failed to start.
        std::cerr << service.Name() << ": start failed: " << e.what() << std::endl;
        return false;
    }
    // The unit has Type=notify, so systemd treats the service as starting until READY=1 arrives.
    // It is sent after ServiceStart has returned. Without a notification socket, as in a start
    // from a shell, sd_notify does nothing.
    sd_notify(0, "READY=1\nSTATUS=Running");
    // Makes pause and continue alternate: a second SIGUSR1 while paused, or a SIGUSR2 while
    // running, is ignored.
    bool paused = false;
    for (;;) {
        const int sig = signals.Next(200);
        if (sig == SIGTERM || sig == SIGINT) {
            // Sent before the handler, so that systemd knows the service is going down while
            // ServiceStop is still working.
            sd_notify(0, "STOPPING=1");
            CallHandler("stop", &TService::ServiceStop, service);
            return true;
        }
        if (sig == SIGUSR1 && !paused) {
            CallHandler("pause", &TService::ServicePause, service);
            paused = true;
            sd_notify(0, "STATUS=Paused");
        } else if (sig == SIGUSR2 && paused) {
            CallHandler("continue", &TService::ServiceContinue, service);
            paused = false;
            sd_notify(0, "STATUS=Running");
        }
    }
}

int RunInForeground(TService& service, TSignalWatch& signals) {
    // Must come before the service thread exists, so that code run by ServiceStart already finds
    // the main thread set and the loop open.
    MainThread::SetCurrentThreadAsMain();
    MainThread::Reopen();
    std::atomic<bool> ended{false};
    bool started = false;
    std::thread serviceThread([&] {
        started = ServeSignals(service, signals);
        // Set before Wake, so that the loop finds the condition true once it is woken. In the
        // other order it could check too early and go back to waiting.
        ended = true;
        MainThread::Wake();
    });
    MainThread::RunLoop([&] { return ended.load(); });
    // After the join, started can be read without a lock, although the other thread wrote it.
    serviceThread.join();
    // Workers that are still finishing must not wait for a loop that is gone.
    MainThread::Shutdown();
    // Runs on the main thread after the service thread has ended, and also after a failed start.
    CallHandler("destroy", &TService::ServiceDestroy, service);
    // Status 1 counts as a failure for Restart=on-failure in the unit, so systemd tries a failed
    // start again; a normal stop returns 0 and is left alone.
    return started ? 0 : 1;
}

} // namespace

TService::TService(std::string name, std::string displayName)
    : FName(std::move(name)), FDisplayName(std::move(displayName)) {}

// Depends on the stored arguments, so a -dir switch has no effect on it before SetArgs.
std::string TService::Folder() const {
    return ServiceFolder(FArgs);
}

// Gives nullopt when the switch is absent and an empty string when it has no value; the first
// match wins. "-nameA", "-name:A" and "-name A" all give "A". Since the name is matched as a
// prefix, a new switch that begins with an existing name would be read as that switch with an
// attached value.
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, std::string_view switchName,
                                           std::string_view refusedValueStarts) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || !IsSwitchStart(arg[0]) ||
            !StartsWithNoCase(std::string_view(arg).substr(1), switchName))
            continue;
        std::string value = arg.substr(1 + switchName.size());
        if (!value.empty()) {
            // "-name:" ends here with an empty value; the next argument is not taken in its place.
            if (value[0] == ':')
                value.erase(0, 1);
            return value;
        }
        const bool nextIsValue =
            i + 1 < args.size() &&
            (args[i + 1].empty() || refusedValueStarts.find(args[i + 1][0]) == std::string_view::npos);
        return nextIsValue ? args[i + 1] : std::string();
    }
    return std::nullopt;
}

bool HasSwitch(const std::vector<std::string>& args, std::string_view switchName) {
    for (const std::string& arg : args) {
        // The length must fit exactly, unlike in FindSwitchValue, so "-installer" is not taken for
        // "install".
        if (arg.size() == switchName.size() + 1 && IsSwitchStart(arg[0]) &&
            StartsWithNoCase(std::string_view(arg).substr(1), switchName))
            return true;
    }
    return false;
}

std::string ExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw EOSError("Unable to find the executable", ec.value());
    return path.string();
}

std::string ExecutableFolder() {
    return WithTrailingSlash(std::filesystem::path(ExecutablePath()).parent_path().string());
}

std::string ServiceFolder(const std::vector<std::string>& args) {
    const std::string dir = DirSwitchValue(args).value_or("");
    if (dir.empty())
        return ExecutableFolder();
    // The path is made absolute because systemd starts the service in another working directory.
    // With /opt as the current one, "data/../mon" becomes "/opt/mon/"; the ".." is resolved in the
    // text, without looking at symbolic links.
    return WithTrailingSlash(std::filesystem::absolute(dir).lexically_normal().string());
}

std::string UnitDirectory() {
    const char* dir = std::getenv("VYRMON_UNIT_DIR");
    return (dir != nullptr && *dir != '\0') ? dir : kSystemUnitDir;
}

// Builds the text without touching the disk. The switches for instance and folder are written back
// into ExecStart so that the started service sees the same values as the install did.
std::string BuildUnitFile(const TService& service, const std::string& executablePath) {
    std::string execStart = UnitWord(executablePath);
    const std::string instance = InstanceName(service.Args());
    if (!instance.empty())
        execStart += " -name " + UnitWord(instance);
    const std::string dir = DirSwitchValue(service.Args()).value_or("");
    const std::string folder = service.Folder();
    // The normalized folder is written, not the text the user typed, which may be relative.
    // Without -dir the switch is left out and the service falls back to its executable's folder.
    if (!dir.empty())
        execStart += " -dir " + UnitWord(folder);
    // ProtectHome=yes would hide a folder below /home even from ReadWritePaths.
    const bool homeInUse = IsUnderHome(folder) || IsUnderHome(executablePath);

    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=" + UnitText(service.DisplayName()) + "\n";
    unit += "After=network.target\n";
    unit += "\n[Service]\n";
    unit += "Type=notify\n";
    unit += "ExecStart=" + execStart + "\n";
    unit += "Restart=on-failure\n";
    unit += std::string("User=") + kServiceUser + "\n";
    unit += std::string("Group=") + kServiceUser + "\n";
    unit += "SupplementaryGroups=dialout\n";
    unit += "NoNewPrivileges=yes\n";
    unit += "ProtectSystem=strict\n";
    // ProtectSystem=strict makes the file system read-only for the service, so its own folder has
    // to be opened for writing here.
    unit += "ReadWritePaths=" + UnitWord(folder) + "\n";
    unit += homeInUse ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
    // A private /tmp would hide a folder (or program) that lives in /tmp itself.
    if (!IsUnderTmp(folder) && !IsUnderTmp(executablePath))
        unit += "PrivateTmp=yes\n";
    unit += "ProtectKernelTunables=yes\n";
    unit += "ProtectKernelModules=yes\n";
    unit += "ProtectControlGroups=yes\n";
    // Sockets of other families, such as netlink, are refused; code that needs one has to extend
    // this list.
    unit += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
    unit += "RestrictNamespaces=yes\n";
    unit += "LockPersonality=yes\n";
    unit += "\n[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

static std::string UnitPath(const TService& service) {
    CheckUnitName(service.Name());
    return WithTrailingSlash(UnitDirectory()) + service.Name() + ".service";
}

int InstallService(TService& service, bool silent) {
    try {
        const std::string path = UnitPath(service);
        const std::string text = BuildUnitFile(service, ExecutablePath());
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << text;
            // Closed by hand before the check, because buffered text may reach the disk only now,
            // and an error in the destructor would go unnoticed.
            file.close();
            if (!file)
                throw EOSError("Unable to write " + path, errno);
        }
        Say(silent, "Installed service " + service.Name() + " (" + service.DisplayName() + "): " + path);
        service.ServiceAfterInstall();
        // With another unit folder set through the environment, the system's accounts and systemd
        // are left alone. A failure of either tool is reported, but the install still returns 0
        // because the unit is written.
        if (std::getenv("VYRMON_UNIT_DIR") == nullptr) {
            EnsureServiceUser(silent);
            if (RunTool({"systemctl", "daemon-reload"}, silent))
                Say(silent, "systemd reloaded; enable with: systemctl enable --now " + service.Name());
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Install failed: " << e.what() << std::endl;
        return 1;
    }
}

int UninstallService(TService& service, bool silent) {
    try {
        const std::string path = UnitPath(service);
        std::error_code ec;
        // remove returns false both on an error and for a missing file; ec tells them apart and
        // selects the message.
        if (!std::filesystem::remove(path, ec)) {
            std::cerr << "Uninstall failed: "
                      << (ec ? ec.message() : "service " + service.Name() + " is not installed") << ": "
                      << path << std::endl;
            return 1;
        }
        Say(silent, "Uninstalled service " + service.Name() + ": removed " + path);
        if (std::getenv("VYRMON_UNIT_DIR") == nullptr)
            RunTool({"systemctl", "daemon-reload"}, silent);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Uninstall failed: " << e.what() << std::endl;
        return 1;
    }
}

int RunServiceApplication(TService& service, int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string& arg : args) {
        if (IsHelpArgument(arg)) {
            PrintUsage(service);
            return 0;
        }
    }
    service.SetArgs(args);
    std::unique_ptr<TSignalWatch> signals;
    try {
        // Signals are blocked before ServiceCreate, so threads started there inherit the mask.
        // Install and uninstall keep the normal mask, so Ctrl+C still ends them.
        if (!HasSwitch(args, "install") && !HasSwitch(args, "uninstall"))
            signals = std::make_unique<TSignalWatch>();
        service.ServiceCreate();
    } catch (const std::exception& e) {
        std::cerr << service.Name() << ": " << e.what() << std::endl;
        return 1;
    }
    const bool silent = HasSwitch(args, "silent");
    if (HasSwitch(args, "install"))
        return InstallService(service, silent);
    if (HasSwitch(args, "uninstall"))
        return UninstallService(service, silent);
    // The pointer is set here: it stays null only with -install or -uninstall, and both have
    // returned above.
    return RunInForeground(service, *signals);
}

} // namespace vyr
