#pragma once
// The limit under which the history is read for an answer: a deadline and
// the service's stop, looked at before every day file, so that no graph, no
// summary and no download outlives its request or the service.
#include "platform/core/Errors.h"

#include <chrono>
#include <stop_token>

namespace vyr {

// How long a render may go on: until the deadline, and not after a stop
// has been requested. Looked at before every day file.
struct TRenderLimit {
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    std::stop_token Stop;
};

// A render that gave up at its limit; the message says which.
class ERenderCut : public EVyrError {
  public:
    using EVyrError::EVyrError;
};

// Raises ERenderCut when the limit is reached.
void CheckLimit(const TRenderLimit& Limit);

} // namespace vyr
