#pragma once
// Exception types of the whole system. Errors are exceptions; a caller that
// must tell two kinds of failure apart catches the more specific type.
#include <stdexcept>
#include <string>

namespace vyr {

// Base of every error raised by our own code.
class EVyrError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A stream or file ended before a value was complete, or a count read from a
// file does not fit the bytes that are left.
class EReadError : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// A stream or file could not take all bytes of a value.
class EWriteError : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// A text or number could not be turned into the value asked for.
class EConvertError : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// JSON content that is valid JSON but not of the expected shape.
class EJSONError : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// A failed operating-system call; the message carries strerror(errno).
class EOSError : public EVyrError {
  public:
    EOSError(const std::string& what, int err);
    int Code() const { return FCode; }

  private:
    int FCode;
};

// "what: strerror(err)"; the one place where errno becomes text.
std::string ErrnoMessage(const std::string& what, int err);

// Throws EOSError for the current errno.
[[noreturn]] void RaiseLastOSError(const std::string& what);

} // namespace vyr
