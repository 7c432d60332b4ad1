#include "datasvc/poll/uMessageIntake.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

std::vector<int64_t> Numbers(const std::vector<TControllerMessage>& Messages) {
    std::vector<int64_t> numbers;
    for (const TControllerMessage& message : Messages)
        numbers.push_back(message.Nr);
    return numbers;
}

// The com service serves its latest messages with every poll: each is taken
// once, also across a restart of either service.
TEST(MessageIntake, TakesEachMessageOnce) {
    TMessageIntake intake;
    EXPECT_EQ(Numbers(intake.TakeNew({{1, 1000, "a"}, {2, 2000, "b"}})), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(intake.TakeNew({{1, 1000, "a"}, {2, 2000, "b"}}).empty()) << "the next poll sees them again";
    EXPECT_EQ(Numbers(intake.TakeNew({{2, 2000, "b"}, {3, 2000, "c"}, {4, 2500, "d"}})),
              (std::vector<int64_t>{3, 4}))
        << "two messages of one millisecond are told apart by their number";
    // The com service restarted: its numbers begin again, its times go on.
    EXPECT_EQ(Numbers(intake.TakeNew({{1, 9000, "e"}})), (std::vector<int64_t>{1}));
    EXPECT_EQ(intake.Newest()->Text, "e");

    // The data service restarted with the newest message of its history.
    TMessageIntake restarted(TControllerMessage{4, 2500, "d"});
    EXPECT_EQ(Numbers(restarted.TakeNew({{2, 2000, "b"}, {3, 2000, "c"}, {4, 2500, "d"}, {1, 9000, "e"}})),
              (std::vector<int64_t>{1}));
}

} // namespace
} // namespace vyr
