/*
 * Caps lines per time window: Admit opens windows and counts, the other two report the surplus.
 */
#include "comsvc/uVYRComLogBound.h"

#include <utility>

namespace vyr {

bool TLogBound::Admit(Clock::time_point Now) {
    if (Now >= FWindowEnd) {
        FWindowEnd = Now + FWindow;
        // FHeldBack is kept: a surplus not yet taken now waits for the new window's end.
        FWritten = 0;
    }
    if (FWritten < FMaxLines) {
        ++FWritten;
        return true;
    }
    ++FHeldBack;
    return false;
}

int TLogBound::TakeHeldBack(Clock::time_point Now) {
    if (FHeldBack == 0 || Now < FWindowEnd)
        return 0;
    return std::exchange(FHeldBack, 0);
}

TLogBound::Clock::time_point TLogBound::HeldBackDue() const {
    return FHeldBack == 0 ? Clock::time_point::max() : FWindowEnd;
}

} // namespace vyr
