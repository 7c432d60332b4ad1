#pragma once
// Handing folders to the system user a service runs as (at install time,
// as root).
#include <string>

namespace vyr {

// Creates `folder` (and the levels above it) and makes `top` and everything
// below it owned by `user` and its primary group. EOSError naming the path
// when the user does not exist or a change fails.
void GiveFolderToUser(const std::string& folder, const std::string& top, const std::string& user);

} // namespace vyr
