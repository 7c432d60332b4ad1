#pragma once
// A history for a service folder, as if the data service had logged this
// emulator for days: the demo starts with a week of curves instead of an
// empty graph. The day files are written by the data service's own day-file
// lists (datasvc/history), so their format is the service's by construction.
#include "tools/controller/ValueSource.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vyr::controller {

struct THistoryWritten {
    int Monitors = 0;
    int Files = 0;
    std::int64_t Samples = 0;
    std::string Folder; // the day files' folder
};

// Writes, into ServiceFolder/Log/Monitor/, the samples the data service of
// ServiceFolder would have logged from Values: for every monitor of its
// MonitorListe (settings.dat) that its catalogue (monitorlist.json) has, in
// the catalogue's order as the com service subscribes them, one sample every
// 10 s of the received value (raw / 10) x Faktor, stamped with the local time,
// from local midnight Days - 1 days before the day of Now up to Now. Values
// must start no later than that midnight. Before anything is written:
// EConvertError when the folder does not exist or no monitor is to be
// written, EWriteError when a day file of those days exists (a history is
// never overwritten). Failed writes raise the day-file lists' errors.
THistoryWritten WriteHistory(const std::string& ServiceFolder, int Days, TValueSource& Values,
                             std::chrono::system_clock::time_point Now);

} // namespace vyr::controller
