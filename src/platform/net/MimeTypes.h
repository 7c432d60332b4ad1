#pragma once
// Media types by file extension: a built-in table overlaid by a mime.types
// file (a registered type wins); "application/octet-stream" when neither knows.
#include <string>
#include <unordered_map>

namespace vyr {

class TMimeTypes {
  public:
    TMimeTypes(); // built-in table only
    // Built-in table overlaid by the given mime.types file (missing file: built-in only).
    explicit TMimeTypes(const std::string& mimeTypesFile);

    // Type for the lower-case extension of the full file name ("a/b.PNG" -> ".png").
    std::string ContentTypeForFile(const std::string& fileName) const;
    // ext with its dot, any case.
    std::string ContentTypeForExtension(const std::string& ext) const;

    // The built-in table overlaid by /etc/mime.types, read once (thread-safe).
    static const TMimeTypes& System();

  private:
    void LoadFile(const std::string& path);
    std::unordered_map<std::string, std::string> FTypes;
};

// TMimeTypes::System().ContentTypeForFile(fileName)
std::string ContentTypeForFile(const std::string& fileName);

} // namespace vyr
