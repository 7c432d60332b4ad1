/*
 * Keeps a symbolic link pointing at the current serial end and takes it away again if it is still
 * its own.
 */
#include "tools/controller/SerialLink.h"

#include "platform/core/Errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

namespace vyr::controller {

TSerialLink::TSerialLink(std::string path, std::string target) : FPath(std::move(path)) {
    struct stat existing {};
    // lstat looks at the link itself, so even a dangling link counts as replaceable.
    if (::lstat(FPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw EOSError("--link " + FPath + " exists and is not a symbolic link", EEXIST);
    PointTo(std::move(target));
}

void TSerialLink::Remove() {
    if (PointsToTarget())
        ::unlink(FPath.c_str());
}

// Builds the link under a name carrying the process id and renames it over FPath, so clients see
// the old or the new link, never none.
void TSerialLink::PointTo(std::string target) {
    FTarget = std::move(target);
    std::string temporary = FPath + ".tmp" + std::to_string(::getpid());
    if (::symlink(FTarget.c_str(), temporary.c_str()) != 0)
        RaiseLastOSError("symlink " + temporary);
    if (::rename(temporary.c_str(), FPath.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        int error = errno;
        ::unlink(temporary.c_str());
        throw EOSError("rename " + temporary + " to " + FPath, error);
    }
}

// False if someone has redirected the link meanwhile, so Remove() leaves it alone.
bool TSerialLink::PointsToTarget() const {
    char target[4096];
    ssize_t length = ::readlink(FPath.c_str(), target, sizeof target);
    // readlink adds no terminator, hence the explicit length.
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == FTarget;
}

} // namespace vyr::controller
