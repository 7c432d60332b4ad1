/*
 * Answers questions about paths from their text alone.
 */
#include "platform/files/Paths.h"

#include <filesystem>
#include <string_view>

namespace vyr {

std::string FolderOf(const std::string& filename) {
    const std::string folder = std::filesystem::path(filename).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

bool IsBelow(const std::string& file, const std::string& folder) {
    // Without its slashes "/a" matches "/a/b" but not "/ab", because a '/' must follow the prefix;
    // "/" shrinks to "" and still matches "/x".
    std::string_view d(folder);
    while (!d.empty() && d.back() == '/')
        d.remove_suffix(1);
    return file.size() > d.size() + 1 && file.compare(0, d.size(), d) == 0 && file[d.size()] == '/';
}

} // namespace vyr
