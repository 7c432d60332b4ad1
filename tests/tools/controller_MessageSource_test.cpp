// The messages the emulator sends: faults and their ends in turn, in the
// controller's code page, and when each is due.
#include "tools/controller/MessageSource.h"

#include "platform/core/CodePage.h"
#include "shared/uControllerMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyr::controller {
namespace {

TEST(ControllerMessageSource, SendsEachFaultAndThenItsEndInTurn) {
    TMessageSource source(900);
    std::vector<std::string> texts;
    for (int i = 0; i < 8; ++i)
        texts.push_back(source.Next());
    EXPECT_EQ(texts[0], "St\xF6rung F 21: keine Flammenbildung");
    EXPECT_EQ(texts[1], "St\xF6rung F 21 behoben");
    EXPECT_EQ(texts[2].rfind("St\xF6rung F 33: ", 0), 0u) << texts[2];
    EXPECT_EQ(texts[3], "St\xF6rung F 33 behoben");
    EXPECT_EQ(texts[6], texts[0]) << "the list starts again";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(texts[i].ends_with(" behoben"), i % 2 == 1);
        EXPECT_FALSE(IsValidUtf8(texts[i])) << "the code-page path goes untested";
        EXPECT_EQ(ControllerMessageText(texts[i]), Cp1252ToUtf8(texts[i])) << "the text changes on the way";
    }
}

struct TTimingCase {
    double Every;
    double FirstIn;
    double EndIn;  // after a fault
    double NextIn; // after an end
};

// The end follows its fault after min(120, every / 2); faults are `every` apart.
TEST(ControllerMessageSource, TimesTheEndAndTheNextFault) {
    const TTimingCase cases[] = {{900, 900, 120, 780}, {60, 60, 30, 30}, {0.4, 0.4, 0.2, 0.2}};
    for (const TTimingCase& c : cases) {
        SCOPED_TRACE(c.Every);
        TMessageSource source(c.Every);
        EXPECT_DOUBLE_EQ(source.SecondsToNext(), c.FirstIn);
        for (int round = 0; round < 2; ++round) {
            source.Next();
            EXPECT_DOUBLE_EQ(source.SecondsToNext(), c.EndIn);
            source.Next();
            EXPECT_DOUBLE_EQ(source.SecondsToNext(), c.NextIn);
        }
    }
}

} // namespace
} // namespace vyr::controller
