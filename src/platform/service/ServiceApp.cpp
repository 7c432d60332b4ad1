#include "platform/core/Log.h"
#include "platform/service/ServiceApp.h"

#include "platform/core/Errors.h"
#include "platform/core/Text.h"
#include "platform/service/UnitFile.h"
#include "platform/core/MainThread.h"
#include "platform/process/Process.h"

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
        LogError(service.Name(), std::string(what) + " failed: " + e.what());
    }
}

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
    // Blocks until the next signal arrives; 0 when the read was interrupted.
    int Next() {
        signalfd_siginfo info{};
        if (::read(FFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return 0;
        return static_cast<int>(info.ssi_signo);
    }

  private:
    sigset_t FSet, FOld;
    int FFd = -1;
};

// The service thread: start, then handle signals one at a time until stop.
bool ServeSignals(TService& service, TSignalWatch& signals) {
    try {
        service.ServiceStart();
    } catch (const std::exception& e) {
        LogError(service.Name(), std::string("start failed: ") + e.what());
        return false;
    }
    sd_notify(0, "READY=1\nSTATUS=Running");
    bool paused = false;
    for (;;) {
        const int sig = signals.Next();
        if (sig == SIGTERM || sig == SIGINT) {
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
    TMainThread::SetCurrentThreadAsMain();
    TMainThread::Reopen();
    std::atomic<bool> ended{false};
    bool started = false;
    std::thread serviceThread([&] {
        started = ServeSignals(service, signals);
        ended = true;
        TMainThread::Wake();
    });
    TMainThread::RunLoop([&] { return ended.load(); });
    serviceThread.join();
    // Workers that are still finishing must not wait for a loop that is gone.
    TMainThread::Shutdown();
    CallHandler("destroy", &TService::ServiceDestroy, service);
    return started ? 0 : 1;
}

} // namespace

TService::TService(std::string name, std::string displayName)
    : FName(std::move(name)), FDisplayName(std::move(displayName)) {}

std::string TService::Folder() const {
    return ServiceFolder(FArgs);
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
        if (!HasSwitch(args, "install") && !HasSwitch(args, "uninstall"))
            signals = std::make_unique<TSignalWatch>();
        service.ServiceCreate();
    } catch (const std::exception& e) {
        LogError(service.Name(), e.what());
        return 1;
    }
    const bool silent = HasSwitch(args, "silent");
    if (HasSwitch(args, "install"))
        return InstallService(service, silent);
    if (HasSwitch(args, "uninstall"))
        return UninstallService(service, silent);
    return RunInForeground(service, *signals);
}

} // namespace vyr
