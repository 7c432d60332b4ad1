#include "comsvc/uVYRComValueAges.h"

#include <memory>

namespace vyr {

void TValueAges::Received(const TKesselDataList& Brought, Clock::time_point At) {
    for (const auto& entry : Brought)
        FReceived[entry->MIndex()] = At;
}

// The current entries are copied into a list of their own, so the layout
// stays the one toJSON writes.
std::string TValueAges::CurrentJSON(const TKesselDataList& List, Clock::time_point Now) const {
    TKesselDataList current;
    for (const auto& entry : List) {
        const auto received = FReceived.find(entry->MIndex());
        if (received == FReceived.end() || Now - received->second > FMaxAge)
            continue;
        auto copy = std::make_unique<TKesselData>();
        copy->SetMIndex(entry->MIndex());
        copy->SetWert(entry->Wert());
        current.Add(std::move(copy));
    }
    return current.toJSON();
}

} // namespace vyr
