/*
 * Closes owned descriptors: Reset drops the error of close, while Close gives up ownership first
 * and returns it.
 */
#include "platform/core/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace vyr {

void TFileDescriptor::Reset(int fd) {
    if (FFd >= 0 && FFd != fd)
        ::close(FFd);
    FFd = fd;
}

int TFileDescriptor::Close() {
    const int fd = Release();
    if (fd < 0)
        return 0;
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace vyr
