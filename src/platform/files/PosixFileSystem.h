#pragma once
// The file system of the machine, through POSIX calls.
#include "platform/files/Files.h"

namespace vyr {

// The one instance; FileSystem() returns it unless a test replaced it.
TFileSystem& PosixFileSystem();

} // namespace vyr
