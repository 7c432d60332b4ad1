#pragma once
// Reading a file that a client names, below a folder it must not leave.
//
// The caller resolves the name first (std::filesystem::canonical) and checks
// where it leads; the file is then opened by that link-free name in one step
// by the kernel (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), so a
// link swapped in after the check makes the open fail instead of leading
// outside the folder: what was checked is what is read.
#include <cstddef>
#include <optional>
#include <string>

namespace vyr {

// Largest file served this way; a larger one is an EOSError (EFBIG).
inline constexpr std::size_t MaxFileBeneathSize = 64 * 1024 * 1024;

// The bytes of Folder/RelPath when that is a regular file below Folder whose
// name holds no link; std::nullopt when it is missing, not a regular file, or
// a link stands on its way or ".." leads out. Other failures: EOSError.
std::optional<std::string> ReadFileBeneath(const std::string& Folder, const std::string& RelPath);

} // namespace vyr
