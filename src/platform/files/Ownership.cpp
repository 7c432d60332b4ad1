/*
 * Looks up the account first, so an unknown user changes nothing on disk, then creates the folder
 * and changes the owner of the top folder and of each entry the walk below it finds.
 */
#include "platform/files/Ownership.h"

#include "platform/core/Errors.h"
#include "platform/files/Files.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vyr {

namespace {

void ChangeOwner(const std::string& path, uid_t uid, gid_t gid) {
    // lchown: a link inside the folder must not hand its target over.
    if (::lchown(path.c_str(), uid, gid) != 0)
        RaiseLastOSError("Cannot change the owner of \"" + path + "\"");
}

} // namespace

void GiveFolderToUser(const std::string& folder, const std::string& top, const std::string& user) {
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr)
        throw EOSError("the user " + user + " does not exist", ENOENT);
    FileSystem().RequireFolder(folder);
    ChangeOwner(top, account->pw_uid, account->pw_gid);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ChangeOwner(it->path().string(), account->pw_uid, account->pw_gid);
    // A listing error turns the iterator into the end iterator, so only ec tells a broken walk
    // from a finished one.
    if (ec)
        throw EOSError("Cannot list the folder \"" + top + "\": " + ec.message(), ec.value());
}

} // namespace vyr
