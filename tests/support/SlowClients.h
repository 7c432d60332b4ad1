#pragma once
// Many connections from one loopback address that each send the start of a
// request head and then nothing: a client that means to hold every
// connection a server will give it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyr::test {

class TSlowClients {
  public:
    // Connects `count` times from `from` to 127.0.0.1:port. Raises this
    // process's soft limit of open files towards the hard one as far as
    // needed; throws std::runtime_error when that is not enough or a
    // connection fails outright.
    TSlowClients(std::uint16_t port, std::size_t count, const std::string& from = "127.0.0.1");
    ~TSlowClients(); // closes them all
    TSlowClients(const TSlowClients&) = delete;
    TSlowClients& operator=(const TSlowClients&) = delete;

    // How many of them the server still holds open (neither closed nor refused).
    std::size_t StillOpen() const;
    // StillOpen once the server is done refusing: it refuses at its own pace
    // (slowly on a busy machine), so the count is taken when it has stood
    // still for half a second at `atMost` or below, or after ten seconds.
    std::size_t HeldOnceSettled(std::size_t atMost) const;

  private:
    std::vector<int> FFds;
};

// True when the open-files limit can be raised to hold `count` more descriptors.
bool CanOpenMoreFiles(std::size_t count);

} // namespace vyr::test
