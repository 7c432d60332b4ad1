#include "datasvc/VYRMonDataMain.h"

namespace vyr {

TVYRMonData::TVYRMonData() : TService("VYRMonData", "VYR-Mon-Data") {}

void TVYRMonData::ServiceCreate() {
    const std::string instance = FindSwitchValue(Args(), "name").value_or("");
    if (!instance.empty()) {
        FName = instance;
        SetDisplayName(DisplayName() + "(" + FName + ")");
        SetName(Name() + "_" + FName);
    }
    FExefile = ExecutablePath();
    FVYRDataWebserver.reset();
}

void TVYRMonData::ServiceDestroy() {
    StopWebserver();
}

// The unit file written by the install already starts the instance with its
// "-name" switch; nothing is left to record.
void TVYRMonData::ServiceAfterInstall() {}

void TVYRMonData::ServiceStart() {
    StartWebserver();
}

void TVYRMonData::ServiceStop() {
    StopWebserver();
}

void TVYRMonData::ServicePause() {
    StopWebserver();
}

void TVYRMonData::ServiceContinue() {
    StartWebserver();
}

void TVYRMonData::ServiceShutdown() {
    StopWebserver();
}

// The worker reads its files from the service's folder: the executable's,
// unless "-dir" names another.
void TVYRMonData::StartWebserver() {
    if (FVYRDataWebserver)
        return;
    FVYRDataWebserver = TThread::Create<TVYRDataWebserver>(Folder());
}

// A worker that has ended by itself (a start-up failure, already reported on
// stderr) is only forgotten. A running one is asked to end and given 500 ms;
// after that it finishes on its own and frees itself.
void TVYRMonData::StopWebserver() {
    if (!FVYRDataWebserver)
        return;
    if (!FVYRDataWebserver->Finished()) {
        FVYRDataWebserver->Terminate();
        if (!FVYRDataWebserver->WaitFor(StopWait))
            FForgottenWorkers.push_back(FVYRDataWebserver);
    }
    FVYRDataWebserver.reset();
}

bool TVYRMonData::WaitForForgottenWorkers(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool allEnded = true;
    for (const auto& forgotten : FForgottenWorkers) {
        const std::shared_ptr<TVYRDataWebserver> worker = forgotten.lock();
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

} // namespace vyr
