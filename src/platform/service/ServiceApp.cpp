#include "platform/core/Log.h"
#include "platform/service/ServiceApp.h"

#include "platform/core/Errors.h"
#include "platform/core/Text.h"
#include "platform/service/Notify.h"
#include "platform/service/UnitFile.h"
#include "platform/core/MainThread.h"
#include "platform/process/Process.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <thread>

namespace vyr {

namespace {

bool IsHelpArgument(std::string_view arg) {
    for (std::string_view help : {"--help", "-help", "/help", "-h", "-?", "/?"}) {
        if (arg.size() == help.size() && StartsWithNoCase(arg, help))
            return true;
    }
    return false;
}

void PrintUsage(const TService& service, std::ostream& out) {
    out << "Usage: " << std::filesystem::path(ExecutablePath()).filename().string()
        << " [switches]\n"
           "Runs the service "
        << service.DisplayName()
        << " in the foreground (as systemd starts it).\n"
           "Switches start with - or /, in any case:\n"
           "  -install        write the systemd unit of the service\n"
           "  -uninstall      remove the systemd unit of the service\n"
           "  -silent         print nothing while installing or uninstalling\n"
           "  -template-unit PROGRAM\n"
           "                  print a systemd template unit (<name>@.service) that runs PROGRAM for\n"
           "                  the instance folders /var/lib/vyrmon/<instance>\n"
           "  -name NAME      instance name (also -name:NAME); give it to install, uninstall and run\n"
           "  -dir DIR        folder with settings.dat, monitorlist.json and www/ (default: the\n"
           "                  executable's folder)\n"
           "  -help           this text\n"
        << service.ExtraUsage() << "Signals: SIGTERM/SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues.\n";
}

int PrintTemplateUnit(const TService& service) {
    const std::string program = FindSwitchValue(service.Args(), "template-unit", "-").value_or("");
    if (program.empty() || program.front() != '/') {
        LogError(service.Name(), "-template-unit needs the absolute path of the installed program");
        return 2;
    }
    std::cout << BuildTemplateUnitFile(service, program);
    return std::cout.flush() ? 0 : 1;
}

// The first argument that is neither a known switch nor the value of one.
std::optional<std::string> UnknownArgument(const TService& service, const std::vector<std::string>& args) {
    std::vector<std::string> valueSwitches = {"name", "dir", "template-unit"};
    for (const std::string& extra : service.ExtraValueSwitches())
        valueSwitches.push_back(extra);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (HasSwitch({arg}, "install") || HasSwitch({arg}, "uninstall") || HasSwitch({arg}, "silent"))
            continue;
        bool known = false;
        for (const std::string& name : valueSwitches) {
            // "-name X", "-name:X" and "-nameX"; the separate value is skipped.
            const std::string_view refused = name == "dir" || name == "template-unit" ? "-" : "-/";
            if (!FindSwitchValue({arg}, name, refused))
                continue;
            known = true;
            if (HasSwitch({arg}, name) && i + 1 < args.size() &&
                FindSwitchValue({arg, args[i + 1]}, name, refused) == args[i + 1])
                ++i;
            break;
        }
        if (!known)
            return arg;
    }
    return std::nullopt;
}

// A "-dir" that names no folder is a mistake on the command line, like an
// unknown switch: the service would run without any of its files. The
// line names the folder and why; nothing otherwise.
std::optional<std::string> MissingServiceFolder(const std::vector<std::string>& args) {
    const std::string dir = DirSwitchValue(args).value_or("");
    if (dir.empty())
        return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return std::nullopt;
    const bool exists = std::filesystem::exists(dir, ec);
    return std::string(exists ? "not a folder" : "no such folder") +
           " (given by -dir); it must hold settings.dat, monitorlist.json and www/";
}

// ---------------------------------------------------------------------------
// Foreground run

void CallHandler(const char* what, void (TService::*handler)(), TService& service) {
    try {
        (service.*handler)();
    } catch (const EAlreadyReported&) {
    } catch (const std::exception& e) {
        LogError(service.Name(), std::string(what) + " failed: " + e.what());
    }
}

// Where a failure of the service's own work wakes the service thread: an
// eventfd beside the signals, while a foreground run is on.
std::atomic<int> gFailureFd{-1};

class TSignalWatch {
  public:
    static constexpr int WorkFailed = -1;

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
        FFailureFd = ::eventfd(0, EFD_CLOEXEC);
        if (FFailureFd < 0)
            RaiseLastOSError("eventfd");
        gFailureFd = FFailureFd;
    }
    ~TSignalWatch() {
        gFailureFd = -1;
        ::close(FFailureFd);
        ::close(FFd);
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    // Blocks until the next signal arrives (its number) or the service's work
    // has failed (WorkFailed); 0 when the wait was interrupted.
    int Next() {
        pollfd fds[2] = {{FFd, POLLIN, 0}, {FFailureFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0)
            return 0;
        if (fds[1].revents & POLLIN)
            return WorkFailed;
        signalfd_siginfo info{};
        if (::read(FFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return 0;
        return static_cast<int>(info.ssi_signo);
    }

  private:
    sigset_t FSet, FOld;
    int FFd = -1;
    int FFailureFd = -1;
};

// The service thread: start, then handle signals one at a time until stop.
// The exit status: 0 after a stop, 1 when the start failed or the service's
// work ended by itself (its error line is out already), so that systemd's
// Restart=on-failure acts.
int ServeSignals(TService& service, TSignalWatch& signals) {
    try {
        service.ServiceStart();
    } catch (const EAlreadyReported&) {
        return 1;
    } catch (const std::exception& e) {
        LogError(service.Name(), std::string("start failed: ") + e.what());
        return 1;
    }
    NotifyReady("Running");
    bool paused = false;
    for (;;) {
        const int sig = signals.Next();
        if (sig == SIGTERM || sig == SIGINT || sig == TSignalWatch::WorkFailed) {
            NotifyStopping();
            CallHandler("stop", &TService::ServiceStop, service);
            return sig == TSignalWatch::WorkFailed ? 1 : 0;
        }
        if (sig == SIGUSR1 && !paused) {
            CallHandler("pause", &TService::ServicePause, service);
            paused = true;
            NotifyStatus("Paused");
        } else if (sig == SIGUSR2 && paused) {
            CallHandler("continue", &TService::ServiceContinue, service);
            paused = false;
            NotifyStatus("Running");
        }
    }
}

int RunInForeground(TService& service, TSignalWatch& signals) {
    TMainThread::SetCurrentThreadAsMain();
    TMainThread::Reopen();
    std::atomic<bool> ended{false};
    int exitCode = 1;
    std::thread serviceThread([&] {
        exitCode = ServeSignals(service, signals);
        ended = true;
        TMainThread::Wake();
    });
    TMainThread::RunLoop([&] { return ended.load(); });
    serviceThread.join();
    // Workers that are still finishing must not wait for a loop that is gone.
    TMainThread::Shutdown();
    CallHandler("destroy", &TService::ServiceDestroy, service);
    return exitCode;
}

} // namespace

TService::TService(std::string name, std::string displayName)
    : FName(std::move(name)), FDisplayName(std::move(displayName)) {}

std::string TService::Folder() const {
    return ServiceFolder(FArgs);
}

void TService::ReportFailure() {
    FFailed = true;
    const int fd = gFailureFd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}

int RunServiceApplication(TService& service, int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string& arg : args) {
        if (IsHelpArgument(arg)) {
            PrintUsage(service, std::cout);
            return 0;
        }
    }
    // A mistyped switch ("--install", "-nmae") must not start the service.
    if (const auto unknown = UnknownArgument(service, args)) {
        LogError(service.Name(), "unknown argument \"" + *unknown + "\"");
        PrintUsage(service, std::cerr);
        return 2;
    }
    service.SetArgs(args);
    const bool wantsTemplateUnit = FindSwitchValue(args, "template-unit", "-").has_value();
    std::unique_ptr<TSignalWatch> signals;
    try {
        if (!HasSwitch(args, "install") && !HasSwitch(args, "uninstall") && !wantsTemplateUnit)
            signals = std::make_unique<TSignalWatch>();
        service.ServiceCreate();
    } catch (const std::exception& e) {
        LogError(service.Name(), e.what());
        return 1;
    }
    if (wantsTemplateUnit)
        return PrintTemplateUnit(service);
    const bool silent = HasSwitch(args, "silent");
    if (HasSwitch(args, "install"))
        return InstallService(service, silent);
    if (HasSwitch(args, "uninstall"))
        return UninstallService(service, silent);
    if (const auto problem = MissingServiceFolder(args)) {
        LogError(DirSwitchValue(args).value_or(""), *problem);
        return 2;
    }
    return RunInForeground(service, *signals);
}

} // namespace vyr
