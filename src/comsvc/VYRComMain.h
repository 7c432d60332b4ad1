#pragma once
// The com service's host: the service's names, and one worker that runs
// while the service runs (stopped on stop and pause, started anew on
// continue). A destroyed service leaves a worker still finishing to the
// join at exit.
#include "comsvc/uVYRComWebserver.h"
#include "platform/service/WorkerServiceHost.h"

#include <string>
#include <vector>

namespace vyr {

// The "name" switch gives an instance name: the service becomes
// VYRMonCom_<name>, displayed as VYR-Mon-Com(<name>). A worker still
// finishing after the stop wait is sending its unsubscribe frame and closing
// the port; it is joined before the next worker opens the port.
//
// "-maxage SECONDS" (1 to 86400, default 300): values no frame has brought
// for longer are not served. A value outside that range refuses the start,
// and so does a "-bind" value that is no numeric address.
class TVYRMonCom : public TWorkerServiceHost<TVYRComWebserver> {
  public:
    TVYRMonCom();
    // Writes nothing; opens its serial line (the one in settings.dat, and
    // any serial adapter, so a replugged adapter with a new name still
    // works) through the group that owns such devices.
    TUnitNeeds UnitNeeds() const override;

    void ServiceCreate() override;
    std::vector<std::string> ExtraValueSwitches() const override;
    std::string ExtraUsage() const override;

    const TComWorkerOptions& WorkerOptions() const { return FWorkerOptions; }

  protected:
    TThread::TPtr<TVYRComWebserver> CreateWorker() override;

  private:
    TComWorkerOptions FWorkerOptions;
};

} // namespace vyr
