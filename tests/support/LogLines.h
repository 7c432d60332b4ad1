#pragma once
// What a service wrote to standard error, line by line: tests check which
// lines it wrote, how many of each, and that there is nothing else.
#include <string>
#include <vector>

namespace vyr::test {

std::vector<std::string> LinesOf(const std::string& Text);
// The lines that contain Fragment.
int LinesWith(const std::string& Text, const std::string& Fragment);
// The lines that contain none of Fragments.
std::vector<std::string> LinesWithNoneOf(const std::string& Text, const std::vector<std::string>& Fragments);

// The warning of a stop whose worker needed longer than the host waits for
// it. The service still stops cleanly; on a loaded machine (a build beside
// the tests) the worker's last writes can take that long, so a test that
// checks for nothing but expected lines lets this one pass.
inline const std::string cSlowStopLine = "worker still finishing after ";

} // namespace vyr::test
