#pragma once
#include <string>

namespace vyr::controller {

// A symbolic link to the serial end for the lifetime of the program. An
// existing link is replaced (atomically, by rename); any other file is refused.
// At exit (and on a hang-up) the link is removed only while it still points to
// our serial end, so a link that someone has since taken over stays.
class TSerialLink {
  public:
    TSerialLink(std::string path, std::string target);
    TSerialLink(const TSerialLink&) = delete;
    TSerialLink& operator=(const TSerialLink&) = delete;
    ~TSerialLink() { Remove(); }

    const std::string& Path() const { return FPath; }

    void Remove();
    void PointTo(std::string target);

  private:
    bool PointsToTarget() const;

    std::string FPath;
    std::string FTarget;
};

} // namespace vyr::controller
