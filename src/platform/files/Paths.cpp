#include "platform/files/Paths.h"

#include <filesystem>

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

} // namespace vyr
