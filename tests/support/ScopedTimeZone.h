#pragma once
// The process's time zone (TZ) for a scope: local days, offsets and times
// of a test do not depend on the machine it runs on.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vyr::test {

class TScopedTimeZone {
  public:
    explicit TScopedTimeZone(const char* Zone) {
        if (const char* old = std::getenv("TZ"))
            FOld = old;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~TScopedTimeZone() {
        if (FOld)
            ::setenv("TZ", FOld->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TScopedTimeZone(const TScopedTimeZone&) = delete;
    TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

  private:
    std::optional<std::string> FOld;
};

} // namespace vyr::test
