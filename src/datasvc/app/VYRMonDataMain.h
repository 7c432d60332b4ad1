#pragma once
// The data service's host: the service's names, and one worker that runs
// while the service runs (stopped on stop, pause, shutdown and destroy,
// started anew on continue).
#include "datasvc/app/uVYRDataWebserver.h"
#include "platform/service/WorkerServiceHost.h"

#include <string>
#include <vector>

namespace vyr {

// The "name" switch gives an instance name: the service becomes
// VYRMonData_<name>, displayed as VYR-Mon-Data(<name>). A worker still
// finishing after the stop wait is answering running requests and joining
// its log thread and polls; it is joined before the next worker binds the
// socket.
class TVYRMonData : public TWorkerServiceHost<TVYRDataWebserver> {
  public:
    TVYRMonData();

    // Refuses a "-bind" value that is no numeric address, and "-writeout"
    // or "-keepdays" values out of their range.
    void ServiceCreate() override;
    std::vector<std::string> ExtraValueSwitches() const override;
    std::string ExtraUsage() const override;
    // Stops the worker like a stop does.
    void ServiceDestroy() override;
    // The service user must be able to write the day files: the Log folder
    // is created and handed to it, or the install fails saying why.
    void ServiceAfterInstall() override;
    // Writes only its day files; no devices; renders and PHP runs need
    // room (a JIT for PHP's regular expressions included).
    TUnitNeeds UnitNeeds() const override;

  protected:
    TThread::TPtr<TVYRDataWebserver> CreateWorker() override;

  private:
    std::string FBindAddress;
    TVYRDataWebserver::THistoryOptions FHistoryOptions;
};

} // namespace vyr
