#pragma once
// A plain HTTP/1.1 GET with deadlines.
#include "platform/core/Errors.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace vyr {

// Connect, read or status failure of HttpGet. Status() is the HTTP status of
// an answer outside 200..299, 0 for other failures.
class EHttpError : public EVyrError {
  public:
    EHttpError(const std::string& message, int status = 0) : EVyrError(message), FStatus(status) {}
    int Status() const { return FStatus; }

  private:
    int FStatus;
};

// GETs http://host:port/path and returns the body. Throws EHttpError on a
// refused or broken connection, a deadline that passed, a non-2xx status, or
// a stop requested through `stop` (which cuts a connect or read short).
std::string HttpGet(const std::string& host, std::uint16_t port, const std::string& path,
                    std::chrono::milliseconds connectTimeout, std::chrono::milliseconds readTimeout,
                    std::stop_token stop = {});

} // namespace vyr
