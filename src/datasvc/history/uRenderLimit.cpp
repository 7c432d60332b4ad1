/*
 * Ends a render by exception, naming the stop first when the deadline has passed too.
 */
#include "datasvc/history/uRenderLimit.h"

namespace vyr {

void CheckLimit(const TRenderLimit& Limit) {
    if (Limit.Stop.stop_requested())
        throw ERenderCut("the service stops");
    if (std::chrono::steady_clock::now() >= Limit.Deadline)
        throw ERenderCut("past its deadline");
}

} // namespace vyr
