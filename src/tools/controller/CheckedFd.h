#pragma once
#include "platform/core/Errors.h"
#include "platform/core/FileDescriptor.h"

#include <string>

namespace vyr::controller {

// Takes the result of a call that returns a descriptor; a failure (fd < 0)
// raises EOSError with errno and `what`.
inline TFileDescriptor CheckedFd(int fd, const std::string& what) {
    if (fd < 0)
        RaiseLastOSError(what);
    return TFileDescriptor(fd);
}

} // namespace vyr::controller
