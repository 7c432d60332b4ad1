#pragma once
// When each monitor's value last arrived, so that the HTTP answer serves only
// what is current: a value no frame (or simulation step) has brought for
// longer than the limit is left out, never shown as live.
#include "shared/uMonitorData.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace vyr {

// How long a received value is served without a frame refreshing it.
inline constexpr std::chrono::seconds DefaultMaxValueAge{300};

class TValueAges {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TValueAges(std::chrono::milliseconds MaxAge) : FMaxAge(MaxAge) {}

    std::chrono::milliseconds MaxAge() const { return FMaxAge; }

    // Every entry of `Brought` has just arrived.
    void Received(const TKesselDataList& Brought, Clock::time_point At);

    // The document of TKesselDataList::toJSON with only the entries of `List`
    // received within MaxAge before `Now`, in their order: {"Data":[]} when
    // none is. Entries are at most one per index a frame can carry (256).
    std::string CurrentJSON(const TKesselDataList& List, Clock::time_point Now) const;

  private:
    std::chrono::milliseconds FMaxAge;
    std::map<std::int32_t, Clock::time_point> FReceived;
};

} // namespace vyr
