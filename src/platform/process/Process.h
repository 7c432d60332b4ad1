#pragma once
// Runs a program with an argument vector (never through a shell) and collects
// what it writes.
#include <chrono>
#include <string>
#include <vector>

namespace vyr {

struct TRunResult {
    bool Started = false;  // the program could be started
    bool TimedOut = false; // killed because the time limit passed
    int ExitStatus = -1;   // exit code; 128 + signal number when a signal ended it
};

// argv[0] is the program (a path, or a name looked up in PATH). The child runs
// in workingDir (empty: ours), with stdin on /dev/null and stdout/stderr on
// pipes that are drained together. After timeLimit the child is killed with
// SIGKILL; it is always reaped before this returns.
TRunResult RunAndCapture(const std::vector<std::string>& argv, const std::string& workingDir,
                         std::chrono::milliseconds timeLimit, std::string& out, std::string& err);

} // namespace vyr
