// Failures told once per cause: the cause is the system's reason at the end
// of a message, so messages that differ only in the file they name are one.
#include "datasvc/history/uSaveFailureLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyr {
namespace {

TEST(CauseOf, TheReasonAfterTheLastColon) {
    EXPECT_EQ(CauseOf("Cannot create folder \"/a: b/Log/Messages\": Permission denied"), "Permission denied");
    EXPECT_EQ(CauseOf("the test file cannot be replaced"), "the test file cannot be replaced");
}

// What a thing saved again and again tells: a beginning, a change of cause,
// an end; nothing for the same cause again, nothing for a save that works.
TEST(FailureCause, ToldWhenItBeginsChangesItsCauseAndEnds) {
    struct TStep {
        const char* Failure; // nullptr: the save works
        bool Told;
        bool Failing;
    };
    const std::vector<TStep> steps = {
        {nullptr, false, false},
        {"Cannot create file \"/x/Log/Messages/2026_12_14_Messages.jsonl\": Permission denied", true, true},
        {"Cannot create file \"/x/Log/Messages/2026_12_15_Messages.jsonl\": Permission denied", false, true},
        {"Cannot write file \"/x/Log/Messages/2026_12_15_Messages.jsonl\": No space left on device", true,
         true},
        {nullptr, true, false},
        {nullptr, false, false},
        {"Cannot create folder \"/x/Log/Messages\": Permission denied", true, true},
    };
    TFailureCause failure;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        const bool told = step.Failure ? failure.Failed(step.Failure) : failure.Succeeded();
        EXPECT_EQ(told, step.Told) << "step " << i;
        EXPECT_EQ(failure.Failing(), step.Failing) << "step " << i;
    }
}

} // namespace
} // namespace vyr
