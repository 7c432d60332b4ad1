#pragma once
// A pseudo terminal opened by a test, to stand in for the boiler controller's
// serial line byte for byte: the program under test opens SlavePath(); the
// test writes to and collects from the master side. Everything received is
// kept, in order, for the life of the object (also across the far end closing
// and opening the line again).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <atomic>
#include <thread>

namespace vyr::test {

class TPseudoTerminal {
  public:
    // Opens the master, unlocks the slave and puts the line into raw mode (no
    // echo, no translation), so bytes written before the far end sets its own
    // line settings are not echoed back.
    TPseudoTerminal();
    ~TPseudoTerminal();
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }

    // Writes all bytes towards the far end; throws std::runtime_error when
    // they cannot be written within `timeout`.
    void Write(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Everything received so far.
    std::string Received() const;
    // Waits until `done(received so far)` is true; false when `timeout` passes first.
    bool WaitForReceived(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds timeout) const;
    // Waits until `bytes` occur in what was received at or after `from`.
    bool WaitForBytes(std::string_view bytes, std::chrono::milliseconds timeout, std::size_t from = 0) const;

  private:
    void ReadLoop();

    int FMaster = -1;
    int FWake = -1;
    std::string FSlavePath;
    std::thread FReader;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::string FReceived;
};

// Bytes written as "7B 4D 43" (for failure messages).
std::string HexBytes(std::string_view bytes);

} // namespace vyr::test
