// VYRMonDataSvc: the data service. Polls the com service, logs the monitor
// values into day files and serves the web site with live values and graphs.
// "VYRMonDataSvc -help" lists the switches.
#include "datasvc/VYRMonDataMain.h"

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>

namespace {

// A worker still finishing after the service stopped (a request that is
// still being answered) is given this long before the process exits.
constexpr std::chrono::seconds cExitWait{5};

} // namespace

int main(int argc, char** argv) {
    // Decimal separator and date format of pages and graphs follow the locale.
    std::setlocale(LC_ALL, "");
    vyr::TVYRMonData service;
    const int exitCode = vyr::RunServiceApplication(service, argc, argv);
    if (!service.WaitForForgottenWorkers(cExitWait)) {
        // Static objects must not be destroyed under a thread that still runs.
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
