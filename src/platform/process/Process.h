#pragma once
// Runs a program with an argument vector (never through a shell) and collects
// what it writes.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vyr {

struct TRunResult {
    bool Started = false;        // the program could be started
    bool TimedOut = false;       // killed because the time limit passed
    bool OutputTooLarge = false; // killed because it wrote more than the limit
    int ExitStatus = -1;         // exit code; 128 + signal number when a signal ended it
};

// What a child may take. Programs of outside authorship (a web page's
// interpreter) get all of these; the service's own tools only a time limit.
struct TRunLimits {
    std::chrono::milliseconds TimeLimit{30000};
    // Bytes of standard output and of standard error each; past it the child
    // is killed and OutputTooLarge set.
    std::size_t OutputLimit = static_cast<std::size_t>(-1);
    // The child leads a process group of its own, and the whole group is
    // killed when the child ends or is killed, so nothing it started lives on.
    bool OwnProcessGroup = false;
    // "NAME=value" entries, the child's whole environment; unset: ours.
    std::optional<std::vector<std::string>> Environment;
};

// argv[0] is the program (a path, or a name looked up in PATH). The child runs
// in workingDir (empty: ours), with stdin on /dev/null and stdout/stderr on
// pipes that are drained together. After timeLimit the child is killed with
// SIGKILL; it is always reaped before this returns.
TRunResult RunAndCapture(const std::vector<std::string>& argv, const std::string& workingDir,
                         std::chrono::milliseconds timeLimit, std::string& out, std::string& err);
TRunResult RunAndCapture(const std::vector<std::string>& argv, const std::string& workingDir,
                         const TRunLimits& limits, std::string& out, std::string& err);

} // namespace vyr
