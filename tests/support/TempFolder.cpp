/*
 * Creates a uniquely named folder under the system's temporary path and deletes it with the
 * object. The helpers resolve their names through File, so programs and files of one test land
 * side by side.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vyr::test {

namespace fs = std::filesystem;

TTempFolder::TTempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // Replaces the six X in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    FPath = pattern;
}

TTempFolder::~TTempFolder() {
    // The overload with an error code reports a failed removal without throwing, which in a
    // destructor would end the process.
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
}

fs::path TTempFolder::File(const std::string& name) const {
    // An absolute name would replace FPath instead of extending it.
    return FPath / name;
}

std::string TTempFolder::FolderWithSlash() const {
    return FPath.string() + "/";
}

fs::path TTempFolder::WriteFile(const std::string& name, std::string_view bytes) const {
    const fs::path path = File(name);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may reach the disk, and fail, only now.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string TTempFolder::ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + File(name).string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path TTempFolder::CopyProgram(const std::string& program) const {
    const fs::path target = File(program);
    fs::copy_file(BuiltProgram(program), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target;
}

fs::path BuiltProgram(const std::string& program) {
    return fs::path(VYRMON_BIN_DIR) / program;
}

} // namespace vyr::test
