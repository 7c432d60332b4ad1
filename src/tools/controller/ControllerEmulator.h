#pragma once
#include "tools/controller/Options.h"

namespace vyr::controller {

// Opens the serial end (and the link), prints "serial: PATH" as the first line
// of standard output and answers frames until SIGTERM, SIGINT or SIGHUP. A
// failure of the line or of the system raises an exception.
void RunController(const TOptions& options);

} // namespace vyr::controller
