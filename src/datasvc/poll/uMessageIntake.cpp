/*
 * Filters each served batch against the newest message taken so far, then moves that mark forward.
 */
#include "datasvc/poll/uMessageIntake.h"

namespace vyr {

bool TMessageIntake::IsNew(const TControllerMessage& Message) const {
    if (!FNewest)
        return true;
    if (Message.UnixMs != FNewest->UnixMs)
        return Message.UnixMs > FNewest->UnixMs;
    return Message.Nr > FNewest->Nr;
}

std::vector<TControllerMessage> TMessageIntake::TakeNew(const std::vector<TControllerMessage>& Served) {
    std::vector<TControllerMessage> fresh;
    for (const TControllerMessage& message : Served) {
        if (IsNew(message))
            fresh.push_back(message);
    }
    // The mark moves only now: moved while filtering, a batch served newest first would lose all
    // but its first message.
    for (const TControllerMessage& message : fresh) {
        if (IsNew(message))
            FNewest = message;
    }
    return fresh;
}

} // namespace vyr
