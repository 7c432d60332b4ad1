#pragma once
// How vyrmon-settings fails: one message on standard error, naming the file
// and the problem, and an exit status that tells the two kinds apart.
#include <stdexcept>
#include <string>

namespace vyr {

// What cannot be done: a file that is missing or damaged, a command line
// that is wrong, a value that is not of its property's kind.
inline constexpr int ExitFailure = 1;
// A value of the right kind that the services cannot use (a port above
// 65535, an index above 255, 1.5 stop bits); the message gives the valid range.
inline constexpr int ExitRefused = 2;

class EToolFailure : public std::runtime_error {
  public:
    EToolFailure(const std::string& Message, int ExitCode)
        : std::runtime_error(Message), FExitCode(ExitCode) {}
    int ExitCode() const { return FExitCode; }

  private:
    int FExitCode;
};

[[noreturn]] inline void Fail(const std::string& Message, int ExitCode = ExitFailure) {
    throw EToolFailure(Message, ExitCode);
}

} // namespace vyr
