#pragma once
// A service host with one worker thread that runs while the service runs:
// started on start and continue, stopped on stop, pause and shutdown. The
// "name" switch gives an instance name: the service <Name> becomes
// <Name>_<instance>, displayed as <DisplayName>(<instance>). The "bind"
// switch names the one address the worker's web server listens on; the
// host that creates the worker checks and passes it on.
//
// TWorker is a TThread constructed from the service's folder. The host owns
// every worker it starts and joins it: a stop gives a running worker StopWait
// and then reports the service stopped; a worker still finishing by then is
// kept and joined before the next worker starts (so the new one never meets
// the old one's port or socket) or at process exit (JoinStoppedWorker).
#include "platform/service/ServiceApp.h"
#include "platform/core/Log.h"
#include "platform/core/Thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vyr {

template <class TWorker> class TWorkerServiceHost : public TService {
    static_assert(std::is_base_of_v<TThread, TWorker>, "the worker must be a TThread");

  public:
    // How long a running worker is given to end when the service stops it.
    static constexpr std::chrono::milliseconds StopWait{500};
    // How long a new worker may take to set itself up (SignalReady).
    static constexpr std::chrono::milliseconds StartWait{30000};

    TWorkerServiceHost(std::string name, std::string displayName)
        : TService(std::move(name), std::move(displayName)) {}

    void ServiceCreate() override {
        const std::string instance = FindSwitchValue(Args(), "name").value_or("");
        if (!instance.empty()) {
            FName = instance;
            SetDisplayName(DisplayName() + "(" + FName + ")");
            SetName(Name() + "_" + FName);
        }
        FExefile = ExecutablePath();
    }

    // A destroyed service leaves the stopped worker to JoinStoppedWorker.
    void ServiceDestroy() override {}

    // The unit file written by the install already starts the instance with
    // its "-name" switch; nothing is left to record.
    void ServiceAfterInstall() override {}

    void ServiceStart() override { StartWebserver(); }
    void ServiceStop() override { StopWebserver(); }
    void ServicePause() override { StopWebserver(); }
    void ServiceContinue() override { StartWebserver(); }
    void ServiceShutdown() override { StopWebserver(); }

    // "-bind ADDRESS"; an install writes it into the unit with the rest.
    std::vector<std::string> ExtraValueSwitches() const override { return {BindSwitch}; }
    std::string ExtraUsage() const override {
        return "  -bind ADDRESS   listen on this IPv4 or IPv6 address only (default: every\n"
               "                  address, IPv6 and IPv4)\n";
    }
    // The "-bind" value; nothing without the switch, "" for one without a value.
    std::optional<std::string> BindAddress() const { return FindSwitchValue(Args(), BindSwitch); }

    const std::string& InstanceName() const { return FName; }
    const std::string& Exefile() const { return FExefile; }
    // The running worker, or none. Valid until the next stop.
    TWorker* Webserver() const { return FWorker.get(); }
    // True while a stopped worker has not ended yet.
    bool HasStoppedWorker() const { return FStoppedWorker && !FStoppedWorker->Finished(); }

    // Waits, at most `timeout`, for a worker that was still finishing when the
    // service stopped, and joins it. Called at process exit, after the service
    // has stopped. False when it is still running: the caller must then end
    // the process without destroying the service (it cannot be joined).
    bool JoinStoppedWorker(std::chrono::milliseconds timeout) {
        if (!FStoppedWorker)
            return true;
        if (!FStoppedWorker->WaitFor(timeout))
            return false;
        FStoppedWorker.reset();
        return true;
    }

    // The last step of main(): joins a stopped worker within `wait` and
    // returns exitCode. A worker still running then cannot be joined, so
    // neither this service nor the static objects the worker may use can be
    // destroyed: the process ends at once with exitCode, after a log line.
    int JoinAtExit(int exitCode, std::chrono::milliseconds wait) {
        if (JoinStoppedWorker(wait))
            return exitCode;
        LogError(Name(), "worker did not end within " + std::to_string(wait.count()) +
                             " ms after the stop; exiting without it");
        std::fflush(nullptr);
        std::quick_exit(exitCode);
    }

  protected:
    // A new, not yet started worker. The default reads its files from the
    // service's folder; a host with switches of its own passes them on here.
    virtual TThread::TPtr<TWorker> CreateWorker() { return TThread::CreateSuspended<TWorker>(Folder()); }

    // The worker reads its files from the service's folder: the executable's,
    // unless "-dir" names another. A running worker is kept. A predecessor
    // still finishing is joined first: it may still hold the serial port or
    // the listening socket that the new worker is about to open.
    void StartWebserver() {
        if (FWorker)
            return;
        FStoppedWorker.reset();
        FWorker = CreateWorker();
        // A worker that ends without being asked to has failed (it logs why):
        // the service must not look healthy without its work.
        FWorker->SetOnFinished([this](TThread& worker) {
            if (!worker.Terminated())
                ReportFailure();
        });
        FWorker->Start();
        if (FWorker->WaitUntilReady(StartWait))
            return;
        if (FWorker->Finished()) {
            FWorker.reset();
            throw EAlreadyReported("worker ended during start-up");
        }
        FWorker->Terminate();
        FStoppedWorker = std::move(FWorker);
        throw EVyrError("worker not ready within " + std::to_string(StartWait.count()) + " ms");
    }

    // A worker that has ended by itself (a start-up failure, which the worker
    // reports itself) is joined at once. A running one is asked to end and
    // given StopWait; one that needs longer is kept as the stopped worker.
    void StopWebserver() {
        if (!FWorker)
            return;
        FWorker->Terminate();
        if (FWorker->WaitFor(StopWait)) {
            FWorker.reset();
            return;
        }
        LogWarning(Name(), "worker still finishing after " + std::to_string(StopWait.count()) +
                               " ms; it is joined later");
        FStoppedWorker = std::move(FWorker);
    }

  private:
    static constexpr const char* BindSwitch = "bind";

    std::string FName;
    std::string FExefile;
    TThread::TPtr<TWorker> FWorker;
    TThread::TPtr<TWorker> FStoppedWorker;
};

} // namespace vyr
