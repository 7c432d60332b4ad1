#pragma once
// Where the log thread counts what it does, for whoever reports on the
// service (its /metrics). Any thread may count.
#include <cstdint>

namespace vyr {

class THistoryCounters {
  public:
    virtual ~THistoryCounters() = default;
    virtual void SamplesAppended(std::uint64_t Count) = 0;
    virtual void SaveFailed() = 0;
    // True while saves of the day files fail (a failure told and not over).
    virtual void DayFileSavesFailing(bool Failing) = 0;
    virtual void BytesWritten(std::uint64_t Count) = 0;
};

} // namespace vyr
