#pragma once
// The com service's host: the service's names, and one worker that runs
// while the service runs (stopped on stop and pause, started anew on
// continue).
#include "comsvc/uVYRComWebserver.h"
#include "platform/ServiceApp.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

class TVYRMonCom : public TService {
  public:
    TVYRMonCom();

    // The "name" switch gives an instance name: the service becomes
    // VYRMonCom_<name>, displayed as VYR-Mon-Com(<name>).
    void ServiceCreate() override;
    void ServiceDestroy() override;
    void ServiceAfterInstall() override;
    void ServiceStart() override;
    void ServiceStop() override;
    void ServicePause() override;
    void ServiceContinue() override;
    void ServiceShutdown() override;

    const std::string& InstanceName() const { return FName; }
    const std::string& Exefile() const { return FExefile; }
    // The running worker, or none.
    const std::shared_ptr<TVYRComWebserver>& Webserver() const { return FVYRComWebserver; }

    // Waits, at most `timeout` in all, for workers that were forgotten while
    // still finishing (their unsubscribe frame, the port's close). Called at
    // process exit, after the service has stopped. True when none is left.
    bool WaitForForgottenWorkers(std::chrono::milliseconds timeout);

  private:
    void StartWebserver();
    void StopWebserver();

    std::string FName;
    std::string FExefile;
    std::shared_ptr<TVYRComWebserver> FVYRComWebserver;
    std::vector<std::weak_ptr<TVYRComWebserver>> FForgottenWorkers;
};

} // namespace vyr
