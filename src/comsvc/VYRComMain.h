#pragma once
// The com service's host: the service's names, and one worker that runs
// while the service runs (stopped on stop and pause, started anew on
// continue). A destroyed service leaves its worker alone.
#include "comsvc/uVYRComWebserver.h"
#include "platform/service/WorkerServiceHost.h"

namespace vyr {

// The "name" switch gives an instance name: the service becomes
// VYRMonCom_<name>, displayed as VYR-Mon-Com(<name>). Workers forgotten while
// still finishing are sending their unsubscribe frame and closing the port.
class TVYRMonCom : public TWorkerServiceHost<TVYRComWebserver> {
  public:
    TVYRMonCom();
};

} // namespace vyr
