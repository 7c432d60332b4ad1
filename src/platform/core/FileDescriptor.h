#pragma once
// Ownership of one POSIX file descriptor: closed when the holder goes, so that
// no error path leaks one. Moves hand the descriptor on; copies do not exist.
#include <utility>

namespace vyr {

class TFileDescriptor {
  public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() { Reset(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    // Closes the descriptor held (its error is not reported) and takes fd.
    void Reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(FFd, -1); }
    // Closes now and returns the errno of close, 0 on success: for writers,
    // where a failing close can mean lost data.
    int Close();

  private:
    int FFd = -1;
};

} // namespace vyr
