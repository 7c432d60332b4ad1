#pragma once
// Which of the messages the com service serves are new to the data service.
// The com service serves its latest messages with every poll; a message is
// new when it arrived after the newest one taken (by arrival time, then by
// its number), so a message is taken once although many polls see it, and
// one kept before a restart of the data service is not taken again.
#include "shared/uControllerMessages.h"

#include <optional>
#include <vector>

namespace vyr {

class TMessageIntake {
  public:
    // NewestKept: the newest message kept before (from the history), if any.
    explicit TMessageIntake(std::optional<TControllerMessage> NewestKept = std::nullopt)
        : FNewest(std::move(NewestKept)) {}

    // The messages of Served that are new, in their order; the newest of them
    // is remembered as taken.
    std::vector<TControllerMessage> TakeNew(const std::vector<TControllerMessage>& Served);
    const std::optional<TControllerMessage>& Newest() const { return FNewest; }

  private:
    bool IsNew(const TControllerMessage& Message) const;

    std::optional<TControllerMessage> FNewest;
};

} // namespace vyr
