#pragma once
// The data service's host: the service's names, and one worker that runs
// while the service runs (stopped on stop, pause, shutdown and destroy,
// started anew on continue).
#include "datasvc/uVYRDataWebserver.h"
#include "platform/service/WorkerServiceHost.h"

namespace vyr {

// The "name" switch gives an instance name: the service becomes
// VYRMonData_<name>, displayed as VYR-Mon-Data(<name>). Workers forgotten
// while still finishing are answering running requests and ending their log
// thread.
class TVYRMonData : public TWorkerServiceHost<TVYRDataWebserver> {
  public:
    TVYRMonData();

    // Stops the worker like a stop does.
    void ServiceDestroy() override;
};

} // namespace vyr
