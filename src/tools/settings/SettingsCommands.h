#pragma once
// The commands of vyrmon-settings on settings.dat: show and set. Both raise
// EToolFailure (ToolFailure.h) for what they cannot do.
#include <string>
#include <vector>

namespace vyr {

// Every property of FILE as a table in the user's words (values aligned,
// with what they mean where that is not plain), or with Json the JSON
// object of the property names and their member names that scripts read.
// Values the services cannot use are warned about on standard error.
int ShowSettings(const std::string& File, bool Json);

// Loads FILE (the defaults when it does not exist), assigns the Name=Value
// assignments and saves it in format version 3; nothing is written unless
// every assignment is valid.
int SetSettings(const std::string& File, const std::vector<std::string>& Assignments);

} // namespace vyr
