#include "comsvc/VYRComMain.h"

#include <chrono>

namespace vyr {

namespace {

constexpr std::chrono::milliseconds cStopWait{500};

} // namespace

TVYRMonCom::TVYRMonCom() : TService("VYRMonCom", "VYR-Mon-Com") {}

void TVYRMonCom::ServiceCreate() {
    const std::string instance = FindSwitchValue(Args(), "name").value_or("");
    if (!instance.empty()) {
        FName = instance;
        SetDisplayName(DisplayName() + "(" + FName + ")");
        SetName(Name() + "_" + FName);
    }
    FExefile = ExecutablePath();
    FVYRComWebserver.reset();
}

// The worker frees itself; a destroyed service leaves it alone.
void TVYRMonCom::ServiceDestroy() {}

// The unit file written by the install already starts the instance with its
// "-name" switch; nothing is left to record.
void TVYRMonCom::ServiceAfterInstall() {}

void TVYRMonCom::ServiceStart() {
    StartWebserver();
}

void TVYRMonCom::ServiceStop() {
    StopWebserver();
}

void TVYRMonCom::ServicePause() {
    StopWebserver();
}

void TVYRMonCom::ServiceContinue() {
    StartWebserver();
}

void TVYRMonCom::ServiceShutdown() {
    StopWebserver();
}

// The worker reads its files from the service's folder: the executable's,
// unless "-dir" names another.
void TVYRMonCom::StartWebserver() {
    if (FVYRComWebserver)
        return;
    FVYRComWebserver = TThread::Create<TVYRComWebserver>(Folder());
}

// A worker that has ended by itself (a start-up failure) is only forgotten.
// A running one is asked to end and given 500 ms; after that it finishes on
// its own and frees itself.
void TVYRMonCom::StopWebserver() {
    if (!FVYRComWebserver)
        return;
    if (!FVYRComWebserver->Finished()) {
        FVYRComWebserver->Terminate();
        if (!FVYRComWebserver->WaitFor(cStopWait))
            FForgottenWorkers.push_back(FVYRComWebserver);
    }
    FVYRComWebserver.reset();
}

bool TVYRMonCom::WaitForForgottenWorkers(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool allEnded = true;
    for (const auto& forgotten : FForgottenWorkers) {
        const std::shared_ptr<TVYRComWebserver> worker = forgotten.lock();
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
