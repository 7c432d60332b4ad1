#pragma once
// Polls that fail are told once: an error line when a row of failed polls
// begins, an info line when a poll is good again, nothing for the polls in
// between. A service that polls every ten seconds would otherwise fill the
// journal with the same line and bury the one that matters.
#include <mutex>
#include <string>

namespace vyr {

// The polls of the com service at one address: one error line for a row of
// failed polls, whatever their causes (the first one is named), and one info
// line when a poll is good again. Safe on any thread.
class TPollFailureLog {
  public:
    explicit TPollFailureLog(std::string ComSvrAddress);

    void Failed(const std::string& Cause);
    void Succeeded();
    bool Failing() const;

  private:
    const std::string FAddress;
    mutable std::mutex FLock;
    bool FFailing = false;
};

} // namespace vyr
