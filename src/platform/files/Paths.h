#pragma once
// Names of files and folders as text: no file system access.
#include <string>

namespace vyr {

// The folder part of a file name, without a trailing '/'; "." when there is none.
std::string FolderOf(const std::string& filename);
// The folder with exactly one '/' at its end ("" stays "/").
std::string WithTrailingSlash(std::string folder);

// True when the path `file` lies below `folder` (both absolute and
// normalised, as std::filesystem::canonical gives them); the folder itself
// is not below itself.
bool IsBelow(const std::string& file, const std::string& folder);

} // namespace vyr
