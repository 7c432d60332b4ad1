// VYRMonDataSvc: the data service. Polls the com service, logs the monitor
// values into day files and serves the web site with live values and graphs.
// "VYRMonDataSvc -help" lists the switches.
#include "datasvc/app/VYRMonDataMain.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <thread>

namespace {

// A worker still finishing after the service stopped (a request that is
// still being answered) is given this long before the process exits.
constexpr std::chrono::seconds cExitWait{5};

// A graph of a month holds a few megabytes of samples per curve. Left to the
// defaults, every such buffer is a fresh mapping that the kernel zero-fills
// page by page and takes back on free; keeping them in the heap lets the next
// graph reuse the pages (the memory stays with the service, a few tens of MB).
// Each heap (arena) keeps its own: left to glibc, every thread that once
// rendered (any of the web server's handler threads) would get an arena of
// its own, up to eight per core, each holding the buffers of its last
// render. Renders run one per core, so as many arenas suffice.
void KeepLargeBuffersForReuse() {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

} // namespace

int main(int argc, char** argv) {
    // Decimal separator and date format of pages and graphs follow the locale.
    std::setlocale(LC_ALL, "");
    KeepLargeBuffersForReuse();
    vyr::TVYRMonData service;
    const int exitCode = vyr::RunServiceApplication(service, argc, argv);
    return service.JoinAtExit(exitCode, cExitWait);
}
