#pragma once
// The data service's host: the service's names, and one worker that runs
// while the service runs (stopped on stop, pause, shutdown and destroy,
// started anew on continue).
#include "datasvc/uVYRDataWebserver.h"
#include "platform/ServiceApp.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

class TVYRMonData : public TService {
  public:
    static constexpr std::chrono::milliseconds StopWait{500};

    TVYRMonData();

    // The "name" switch gives an instance name: the service becomes
    // VYRMonData_<name>, displayed as VYR-Mon-Data(<name>).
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
    const std::shared_ptr<TVYRDataWebserver>& Webserver() const { return FVYRDataWebserver; }

    // Waits, at most `timeout` in all, for workers that were forgotten while
    // still finishing (running requests, the log thread's end). Called at
    // process exit, after the service has stopped. True when none is left.
    bool WaitForForgottenWorkers(std::chrono::milliseconds timeout);

  private:
    void StartWebserver();
    void StopWebserver();

    std::string FName;
    std::string FExefile;
    std::shared_ptr<TVYRDataWebserver> FVYRDataWebserver;
    std::vector<std::weak_ptr<TVYRDataWebserver>> FForgottenWorkers;
};

} // namespace vyr
