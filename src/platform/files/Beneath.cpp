/*
 * Reads a whole regular file named by a path relative to a folder. The folder is opened first and
 * the kernel resolves the path from that descriptor, with a plain open as the fallback. Absent or
 * refused paths give an empty optional, while other system failures and oversized files throw.
 */
#include "platform/files/Beneath.h"

#include "platform/core/Errors.h"
#include "platform/core/FileDescriptor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vyr {

namespace {

// Kernels before 5.6 have no openat2: the last component at least is not
// followed when it is a link.
int OpenWithoutFinalLink(const std::string& Folder, const std::string& RelPath) {
    return ::open((Folder + "/" + RelPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
}

// The resolve flags make the kernel itself refuse ".." steps that leave the folder and symbolic
// links in any component. Returns -1 with errno set on failure, which the caller sorts.
int OpenBeneath(int folderFd, const std::string& Folder, const std::string& RelPath) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folderFd, RelPath.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS)
        return OpenWithoutFinalLink(Folder, RelPath);
    return static_cast<int>(fd);
}

// EXDEV reports a path that leaves the folder, ELOOP a refused link.
bool IsMissingOrOutside(int err) {
    return err == ENOENT || err == ENOTDIR || err == EXDEV || err == ELOOP || err == EISDIR || err == ENXIO;
}

} // namespace

std::optional<std::string> ReadFileBeneath(const std::string& Folder, const std::string& RelPath) {
    std::string rel = RelPath;
    // "/a/b" is taken as "a/b": RESOLVE_BENEATH rejects absolute paths.
    while (!rel.empty() && rel.front() == '/')
        rel.erase(0, 1);
    // c_str() would end at an embedded zero, and a different, shorter name would be opened.
    if (rel.empty() || rel.find('\0') != std::string::npos)
        return std::nullopt;
    TFileDescriptor folder(::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        if (IsMissingOrOutside(errno))
            return std::nullopt;
        RaiseLastOSError("Cannot open folder \"" + Folder + "\"");
    }
    TFileDescriptor file(OpenBeneath(folder.Get(), Folder, rel));
    if (!file.Valid()) {
        if (IsMissingOrOutside(errno))
            return std::nullopt;
        RaiseLastOSError("Cannot open file \"" + rel + "\" in \"" + Folder + "\"");
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        RaiseLastOSError("Cannot read the size of \"" + rel + "\"");
    // Opening a directory for reading succeeds, so the type is checked on the open descriptor,
    // which is also the one read below.
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    if (static_cast<std::size_t>(st.st_size) > MaxFileBeneathSize)
        throw EOSError("File \"" + rel + "\" is larger than " + std::to_string(MaxFileBeneathSize) + " bytes",
                       EFBIG);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    // read may return fewer bytes than asked for. Bytes appended after the fstat are not read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Cannot read file \"" + rel + "\"");
        if (n == 0)
            break; // shorter than it was a moment ago
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace vyr
