#pragma once
// A temporary folder that is removed with everything in it at the end of a
// test, with helpers to put files and programs into it.
#include <filesystem>
#include <string>
#include <string_view>

namespace vyr::test {

class TTempFolder {
  public:
    explicit TTempFolder(const std::string& prefix = "vyrmon-test");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // Path() / name.
    std::filesystem::path File(const std::string& name) const;
    // The folder with a trailing '/', as the services take their folder.
    std::string FolderWithSlash() const;

    // Writes `bytes` to Path()/name, creating folders on the way.
    std::filesystem::path WriteFile(const std::string& name, std::string_view bytes) const;
    // The whole file; throws std::runtime_error when it cannot be read.
    std::string ReadFile(const std::string& name) const;
    // Copies build/bin/<program> into the folder, keeping it executable.
    std::filesystem::path CopyProgram(const std::string& program) const;

  private:
    std::filesystem::path FPath;
};

// build/bin/<program> of the build that the tests belong to.
std::filesystem::path BuiltProgram(const std::string& program);

} // namespace vyr::test
