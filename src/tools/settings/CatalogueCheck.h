#pragma once
// check-monitors: the catalogue (monitorlist.json) as a table in the user's
// words, what the services will make of odd entries, and the placeholders of
// the web folder beside it that name monitors it does not have.
#include <string>

namespace vyr {

// Raises EToolFailure when the catalogue cannot be read or gives no monitors.
int CheckMonitors(const std::string& File);

} // namespace vyr
