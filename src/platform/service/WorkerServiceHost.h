#pragma once
// A service host with one worker thread that runs while the service runs:
// started on start and continue, stopped on stop, pause and shutdown. The
// "name" switch gives an instance name: the service <Name> becomes
// <Name>_<instance>, displayed as <DisplayName>(<instance>).
//
// TWorker is a TThread constructed from the service's folder. What happens to
// the worker when the service is destroyed is the derived host's choice: by
// default nothing, since the worker frees itself.
#include "platform/service/ServiceApp.h"
#include "platform/core/Thread.h"

#include <chrono>
#include <memory>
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
        FWorker.reset();
    }

    // The worker frees itself; a destroyed service leaves it alone.
    void ServiceDestroy() override {}

    // The unit file written by the install already starts the instance with
    // its "-name" switch; nothing is left to record.
    void ServiceAfterInstall() override {}

    void ServiceStart() override { StartWebserver(); }
    void ServiceStop() override { StopWebserver(); }
    void ServicePause() override { StopWebserver(); }
    void ServiceContinue() override { StartWebserver(); }
    void ServiceShutdown() override { StopWebserver(); }

    const std::string& InstanceName() const { return FName; }
    const std::string& Exefile() const { return FExefile; }
    // The running worker, or none.
    const std::shared_ptr<TWorker>& Webserver() const { return FWorker; }

    // Waits, at most `timeout` in all, for workers that were forgotten while
    // still finishing. Called at process exit, after the service has stopped.
    // True when none is left.
    bool WaitForForgottenWorkers(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool allEnded = true;
        for (const auto& forgotten : FForgottenWorkers) {
            const std::shared_ptr<TWorker> worker = forgotten.lock();
            if (!worker)
                continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!worker->WaitFor(left.count() > 0 ? left : std::chrono::milliseconds(0)))
                allEnded = false;
        }
        FForgottenWorkers.clear();
        return allEnded;
    }

  protected:
    // The worker reads its files from the service's folder: the executable's,
    // unless "-dir" names another. A running worker is kept.
    void StartWebserver() {
        if (FWorker)
            return;
        FWorker = TThread::Create<TWorker>(Folder());
    }

    // A worker that has ended by itself (a start-up failure, which the worker
    // reports itself) is only forgotten. A running one is asked to end and
    // given StopWait; after that it finishes on its own and frees itself.
    void StopWebserver() {
        if (!FWorker)
            return;
        if (!FWorker->Finished()) {
            FWorker->Terminate();
            if (!FWorker->WaitFor(StopWait))
                FForgottenWorkers.push_back(FWorker);
        }
        FWorker.reset();
    }

  private:
    std::string FName;
    std::string FExefile;
    std::shared_ptr<TWorker> FWorker;
    std::vector<std::weak_ptr<TWorker>> FForgottenWorkers;
};

} // namespace vyr
