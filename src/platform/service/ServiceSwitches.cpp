/*
 * Looks up switches by scanning the argument list afresh on each call, with no cached result. The
 * name and folder lookups rest on one value search, and the service folder falls back to the
 * executable's own location.
 */
#include "platform/service/ServiceSwitches.h"

#include "platform/core/Errors.h"
#include "platform/files/Paths.h"
#include "platform/core/Text.h"

#include <filesystem>

namespace vyr {

namespace {

bool IsSwitchStart(char c) {
    return c == '-' || c == '/';
}

} // namespace

std::string InstanceSwitchValue(const std::vector<std::string>& args) {
    return FindSwitchValue(args, "name").value_or("");
}

// The -dir value: a Linux path may start with '/', so only a following
// argument that starts with '-' is taken for a switch.
std::optional<std::string> DirSwitchValue(const std::vector<std::string>& args) {
    return FindSwitchValue(args, "dir", "-");
}

std::optional<std::string> FindSwitchValue(const std::vector<std::string>& args, std::string_view switchName,
                                           std::string_view refusedValueStarts) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // This is a prefix match, so a new switch must not begin with the name of a value switch:
        // "-dirmode" would read as "dir" with the value "mode".
        if (arg.empty() || !IsSwitchStart(arg[0]) ||
            !StartsWithNoCase(std::string_view(arg).substr(1), switchName))
            continue;
        std::string value = arg.substr(1 + switchName.size());
        // "-name:x" leaves ":x" and gives "x"; "-name:" gives "" without trying the next argument.
        if (!value.empty()) {
            if (value[0] == ':')
                value.erase(0, 1);
            return value;
        }
        const bool nextIsValue =
            i + 1 < args.size() &&
            (args[i + 1].empty() || refusedValueStarts.find(args[i + 1][0]) == std::string_view::npos);
        return nextIsValue ? args[i + 1] : std::string();
    }
    return std::nullopt;
}

bool HasSwitch(const std::vector<std::string>& args, std::string_view switchName) {
    for (const std::string& arg : args) {
        // Equal length turns the prefix test into an exact one: "-install" has 7 + 1 characters,
        // "-installed" fails.
        if (arg.size() == switchName.size() + 1 && IsSwitchStart(arg[0]) &&
            StartsWithNoCase(std::string_view(arg).substr(1), switchName))
            return true;
    }
    return false;
}

std::string ExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw EOSError("Unable to find the executable", ec.value());
    return path.string();
}

std::string ExecutableFolder() {
    return WithTrailingSlash(std::filesystem::path(ExecutablePath()).parent_path().string());
}

std::string ServiceFolder(const std::vector<std::string>& args) {
    const std::string dir = DirSwitchValue(args).value_or("");
    if (dir.empty())
        return ExecutableFolder();
    // A relative folder depends on the working directory at the call: from /srv/app, "../data"
    // gives "/srv/data/". The ".." is resolved as text, without following symlinks.
    return WithTrailingSlash(std::filesystem::absolute(dir).lexically_normal().string());
}

} // namespace vyr
