// VYRMonComSvc: the com service. Serial line to the boiler controller, the
// received values on HTTP port 9997.
#include "comsvc/VYRComMain.h"

#include <chrono>
#include <clocale>

namespace {

// A worker still finishing after the service stopped is given this long to
// send its unsubscribe frame and close the port before the process exits.
constexpr std::chrono::seconds cExitWait{5};

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    vyr::TVYRMonCom service;
    const int exitCode = vyr::RunServiceApplication(service, argc, argv);
    return service.JoinAtExit(exitCode, cExitWait);
}
