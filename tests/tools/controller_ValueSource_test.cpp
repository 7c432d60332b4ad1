// The values the emulator reports without --value: within the ranges --help
// promises, and never with a brace byte.
#include "tools/controller/ValueSource.h"

#include <gtest/gtest.h>

#include <set>

namespace vyr::controller {
namespace {

// Checks the generated monitor values for each index a byte can hold: first the two bare curves,
// then the source that picks a fixed value or a curve by index. The curves take the time as an
// argument, so an hour of values needs no waiting.
TEST(ControllerValueCurves, TemperaturesStayBetween350And750) {
    for (unsigned index = 0; index < 256; ++index) {
        for (double seconds = 0; seconds < 3600; seconds += 7.5) {
            std::uint16_t raw = TemperatureCurve(static_cast<std::uint8_t>(index), seconds);
            ASSERT_GE(raw, 350) << "monitor " << index << " at " << seconds << " s";
            ASSERT_LE(raw, 750) << "monitor " << index << " at " << seconds << " s";
        }
    }
}

TEST(ControllerValueCurves, SwitchesAreOffAndOnInTurn) {
    for (unsigned index = 0; index < 256; ++index) {
        std::set<std::uint16_t> seen;
        // The 40 samples, 10 s apart, must meet both states, since the set has to equal 0 and 10
        // exactly.
        for (double seconds = 0; seconds < 400; seconds += 10)
            seen.insert(SwitchCurve(static_cast<std::uint8_t>(index), seconds));
        EXPECT_EQ(seen, (std::set<std::uint16_t>{0, 10})) << "monitor " << index;
    }
}

TEST(ControllerValueSource, FixedValuesAsGivenCurveValuesAdjustableAndFreeOfBraces) {
    TValueSource source({{8, 125}, {9, 215}}, {10});
    for (unsigned index = 0; index < 256; ++index) {
        SCOPED_TRACE("monitor " + std::to_string(index));
        TMonitorValue value = source.ValueOf(static_cast<std::uint8_t>(index));
        EXPECT_EQ(value.Index, index);
        if (index == 8 || index == 9) {
            EXPECT_EQ(value.Raw, index == 8 ? 125 : 215); // 125 keeps its brace byte: the user chose it
            EXPECT_FALSE(value.Adjustable);
            continue;
        }
        EXPECT_TRUE(value.Adjustable);
        // The range from 350 to 750 includes numbers with a brace byte, such as 379 = 0x017B, so
        // the source has to steer round them.
        EXPECT_FALSE(HasBraceByte(value.Raw)) << value.Raw;
        if (index == 10)
            EXPECT_TRUE(value.Raw == 0 || value.Raw == 10) << value.Raw;
        else
            EXPECT_TRUE(value.Raw >= 350 && value.Raw <= 750) << value.Raw;
    }
}

} // namespace
} // namespace vyr::controller
