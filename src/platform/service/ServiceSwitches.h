#pragma once
// The command-line switches of a service ("-name X", "/DIR:x", ...) and the
// folders they lead to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// Value of a switch: "/NAME:x" or "-name:x" or "-namex" give the text after
// the name (one ':' right after it skipped); exactly "-name" takes the next
// argument unless it is missing or starts with '-' or '/'. Only the first
// argument that matches counts; std::nullopt when none matches, "" when the
// switch is there without a value. A following argument that starts with one
// of `refusedValueStarts` is another switch, not the value; the folder switch
// "dir" passes "-" so that an absolute path can follow it.
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, std::string_view switchName,
                                           std::string_view refusedValueStarts = "-/");

// True when an argument is exactly the switch ("-install", "/INSTALL").
bool HasSwitch(const std::vector<std::string>& args, std::string_view switchName);

std::string ExecutablePath();   // /proc/self/exe
std::string ExecutableFolder(); // with trailing '/'

// The folder used by services for these arguments (see TService::Folder).
std::string ServiceFolder(const std::vector<std::string>& args);

// The instance name of "-name", "" without one.
std::string InstanceSwitchValue(const std::vector<std::string>& args);
// The "-dir" value: an absolute path may follow the switch.
std::optional<std::string> DirSwitchValue(const std::vector<std::string>& args);

} // namespace vyr
