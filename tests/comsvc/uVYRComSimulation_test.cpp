// The simulated value cycle: the values of chosen steps, where the derived
// monitors follow the table monitors of the same step, and the list order.
#include "comsvc/uVYRComWebserver.h"

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <stdexcept>
#include <vector>

namespace vyr {
namespace {

// The sixteen monitor indices in the order ApplySimulationStep appends them to an empty list. They
// are not sorted by index, and the tests compare the whole vector, so a moved entry fails just as
// a missing one does.
const std::vector<int> cMonitorOrder = {3, 8, 10, 11, 12, 15, 75, 102, 27, 16, 28, 17, 22, 23, 7, 40};

// Keeps the list's own order and any duplicate index, so a comparison with the result checks
// positions and the number of entries as well.
std::vector<int> IndicesOf(const TKesselDataList& list) {
    std::vector<int> indices;
    for (const auto& entry : list)
        indices.push_back(entry->MIndex());
    return indices;
}

// Gives up the list order for lookup by monitor index. Should an index occur twice, the later
// entry's value wins and the map is smaller than the list.
std::map<int, double> ValuesOf(const TKesselDataList& list) {
    std::map<int, double> values;
    for (const auto& entry : list)
        values[entry->MIndex()] = entry->Wert();
    return values;
}

// One step and the values expected after it, keyed by monitor index. The order of the pairs in the
// table below has no effect, since the map sorts them.
struct TStepCase {
    int Step;
    std::map<int, double> Expected;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TStepCase; a failing case is then reported as "step 6" and not as a dump of its bytes.
void PrintTo(const TStepCase& c, std::ostream* os) {
    *os << "step " << c.Step;
}

class SimulationStepTest : public ::testing::TestWithParam<TStepCase> {};

// Each step runs on a list that already holds the values of the step
// before, as in the running service; a step must not depend on them.
TEST_P(SimulationStepTest, SetsTheSixteenValuesOfTheStep) {
    const TStepCase& c = GetParam();
    TKesselDataList list;
    // Adding the count before taking the remainder keeps the step before 0 inside the cycle: it
    // becomes the last step. Plain 0 - 1 would stay -1 in C++, which ApplySimulationStep refuses
    // with out_of_range.
    ApplySimulationStep(list, (c.Step + SimulationStepCount - 1) % SimulationStepCount);
    ApplySimulationStep(list, c.Step);
    const std::map<int, double> values = ValuesOf(list);
    // Sixteen distinct indices after two steps: the second step added no monitor that the first
    // had not. The loop below looks only at monitors named in Expected, so this line is what
    // notices an extra one.
    ASSERT_EQ(values.size(), 16u);
    for (const auto& [index, expected] : c.Expected)
        EXPECT_DOUBLE_EQ(values.at(index), expected) << "monitor " << index << " at step " << c.Step;
}

// Steps 6 and 7 lie on either side of a limit: monitor 8 goes from 69 to 72, and monitors 102, 22
// and 23 go from 0 to 1 with it. At 69 they must still be 0, so a comparison that let the limit
// itself through would fail at step 6.
INSTANTIATE_TEST_SUITE_P(
    ChosenSteps, SimulationStepTest,
    ::testing::Values(TStepCase{0,
                                {{3, 1},
                                 {8, 50},
                                 {10, 35},
                                 {11, 35},
                                 {12, 35},
                                 {15, 50},
                                 {75, 0},
                                 {102, 0},
                                 {27, 0},
                                 {16, 0},
                                 {28, 100},
                                 {17, 100},
                                 {22, 0},
                                 {23, 0},
                                 {7, 270},
                                 {40, 36}}},
                      // Monitor 8 is 69: not above 69, but above 60; monitor 15 is above 200.
                      TStepCase{6,
                                {{3, 0},
                                 {8, 69},
                                 {10, 35},
                                 {11, 51},
                                 {12, 74},
                                 {15, 212},
                                 {75, 1.5},
                                 {102, 0},
                                 {27, 100},
                                 {16, 100},
                                 {28, 0},
                                 {17, 0},
                                 {22, 0},
                                 {23, 0},
                                 {7, 270},
                                 {40, 6}}},
                      TStepCase{7,
                                {{3, 0},
                                 {8, 72},
                                 {10, 35},
                                 {11, 65},
                                 {12, 81},
                                 {15, 224},
                                 {75, 2.1},
                                 {102, 1},
                                 {27, 100},
                                 {16, 100},
                                 {28, 0},
                                 {17, 0},
                                 {22, 1},
                                 {23, 1},
                                 {7, 270},
                                 {40, 6}}},
                      // The one step of the cycle in which monitor 7 is 0.
                      TStepCase{16,
                                {{3, 0},
                                 {8, 59},
                                 {10, 65},
                                 {11, 65},
                                 {12, 65},
                                 {15, 83},
                                 {75, 7.0},
                                 {102, 0},
                                 {27, 0},
                                 {16, 0},
                                 {28, 100},
                                 {17, 100},
                                 {22, 0},
                                 {23, 0},
                                 {7, 0},
                                 {40, 36}}}),
    [](const ::testing::TestParamInfo<TStepCase>& info) { return "Step" + std::to_string(info.param.Step); });

TEST(SimulationTest, MonitorSevenIsZeroOnlyAtStepSixteen) {
    TKesselDataList list;
    for (int step = 0; step < SimulationStepCount; ++step) {
        ApplySimulationStep(list, step);
        // Comparing two truth values checks both directions: 0 at step 16, and not 0 at each other
        // step. As the list is reused, the step after 16 also has to set monitor 7 back from 0.
        EXPECT_EQ(list.KesselDataOfIndex(7)->Wert() == 0, step == 16) << "step " << step;
    }
}

TEST(SimulationTest, FirstStepAppendsInGeneratorOrderAndLaterStepsKeepIt) {
    TKesselDataList list;
    ApplySimulationStep(list, 0);
    EXPECT_EQ(IndicesOf(list), cMonitorOrder);
    for (int step = 1; step < SimulationStepCount; ++step)
        ApplySimulationStep(list, step);
    // Back to step 0 after the rest of the cycle, as when the cycle starts over. Entries must have
    // been updated in place, and their values must be those of step 0 again, for example 50 for
    // monitor 8.
    ApplySimulationStep(list, 0);
    EXPECT_EQ(IndicesOf(list), cMonitorOrder);
    EXPECT_EQ(list.toJSON(),
              "{\"Data\":[{\"Index\":3,\"Wert\":1},{\"Index\":8,\"Wert\":50},"
              "{\"Index\":10,\"Wert\":35},{\"Index\":11,\"Wert\":35},{\"Index\":12,\"Wert\":35},"
              "{\"Index\":15,\"Wert\":50},{\"Index\":75,\"Wert\":0},{\"Index\":102,\"Wert\":0},"
              "{\"Index\":27,\"Wert\":0},{\"Index\":16,\"Wert\":0},{\"Index\":28,\"Wert\":100},"
              "{\"Index\":17,\"Wert\":100},{\"Index\":22,\"Wert\":0},{\"Index\":23,\"Wert\":0},"
              "{\"Index\":7,\"Wert\":270},{\"Index\":40,\"Wert\":36}]}");
}

// Entries that were there before (not possible in the service, where nothing
// else writes the list in simulation mode) keep their place; the simulated
// ones are updated in place or appended.
TEST(SimulationTest, UpdatesExistingEntriesInPlace) {
    TKesselDataList list;
    // The explicit length of 14 is needed because the frame contains zero bytes; built from the
    // literal alone, the string would end before the first of them.
    list.SetBytes(std::string("MD\x0A\x00\x08\x00\x08\x00\xD7\x08\x00\xC8\x00\x01", 14));
    // The position checks below rest on this start: monitor 8, which the simulation also writes,
    // and monitor 200, which it does not.
    ASSERT_EQ(IndicesOf(list), (std::vector<int>{8, 200}));
    ApplySimulationStep(list, 7);
    const std::vector<int> indices = IndicesOf(list);
    // Sixteen simulated monitors plus 200 make 17, as monitor 8 is shared and must not be appended
    // a second time. The check is fatal because the lines below index into the vector.
    ASSERT_EQ(indices.size(), 17u);
    EXPECT_EQ(indices[0], 8);
    EXPECT_EQ(indices[1], 200);
    // Monitor 3 comes first in the generator's order and was not in the list, so it is the first
    // one appended, behind the two existing entries.
    EXPECT_EQ(indices[2], 3);
    EXPECT_DOUBLE_EQ(list.KesselDataOfIndex(8)->Wert(), 72);
    // Still the value the frame brought: a step leaves monitors outside its sixteen alone.
    EXPECT_DOUBLE_EQ(list.KesselDataOfIndex(200)->Wert(), 0.1);
}

TEST(SimulationTest, StepOutsideTheCycleIsRefused) {
    TKesselDataList list;
    // The 20 is written out and not taken from SimulationStepCount, so lengthening the cycle to
    // include step 20 fails here.
    EXPECT_THROW(ApplySimulationStep(list, 20), std::out_of_range);
    EXPECT_THROW(ApplySimulationStep(list, -1), std::out_of_range);
    // The refusal must come before the first entry is added; a step outside the cycle leaves the
    // list as it was.
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
} // namespace vyr
