/*
 * Turns errno values into exception text; EOSError also keeps the number itself, so a catcher can
 * branch on it.
 */
#include "platform/core/Errors.h"

#include <cerrno>
#include <cstring>

namespace vyr {

std::string ErrnoMessage(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

EOSError::EOSError(const std::string& what, int err) : EVyrError(ErrnoMessage(what, err)), FCode(err) {}

void RaiseLastOSError(const std::string& what) {
    throw EOSError(what, errno);
}

} // namespace vyr
