// Only values a frame brought within the limit are served, in the order and
// the layout of the received-values list.
#include "comsvc/uVYRComValueAges.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Put(TKesselDataList& list, int index, double value) {
    auto entry = std::make_unique<TKesselData>();
    entry->SetMIndex(index);
    entry->SetWert(value);
    list.Add(std::move(entry));
}

struct TAgeCase {
    const char* Title;
    std::chrono::milliseconds Elapsed; // since the second batch (8 and 12); 3 came 200 s earlier
    std::string Expected;
};

TEST(ValueAgesTest, LeavesOutWhatIsOlderThanTheLimit) {
    const auto t0 = Clock::now();
    TKesselDataList list; // as served: 3 first, then 8 and 12
    Put(list, 3, 20);
    Put(list, 8, 21.5);
    Put(list, 12, 30);
    TKesselDataList first;
    Put(first, 3, 20);
    TKesselDataList second;
    Put(second, 8, 21.5);
    Put(second, 12, 30);
    TValueAges ages(300s);
    ages.Received(first, t0);
    ages.Received(second, t0 + 200s);

    const std::vector<TAgeCase> cases = {
        {"all current", 0s, list.toJSON()},
        {"exactly at the limit", 100s, list.toJSON()},
        {"the oldest just over it", 100s + 1ms,
         R"({"Data":[{"Index":8,"Wert":21.5},{"Index":12,"Wert":30}]})"},
        {"all over it", 300s + 1ms, R"({"Data":[]})"},
    };
    for (const TAgeCase& c : cases) {
        SCOPED_TRACE(c.Title);
        EXPECT_EQ(ages.CurrentJSON(list, t0 + 200s + c.Elapsed), c.Expected);
    }
}

// An entry no frame ever brought (one the list got otherwise) is not live.
TEST(ValueAgesTest, NeverReceivedIsNotServed) {
    TKesselDataList list;
    Put(list, 7, 1);
    TValueAges ages(300s);
    EXPECT_EQ(ages.CurrentJSON(list, Clock::now()), R"({"Data":[]})");
}

// A new frame refreshes the age of a value that had gone stale.
TEST(ValueAgesTest, ANewFrameMakesAValueCurrentAgain) {
    const auto t0 = Clock::now();
    TKesselDataList list;
    Put(list, 8, 21.5);
    TValueAges ages(5s);
    ages.Received(list, t0);
    EXPECT_EQ(ages.CurrentJSON(list, t0 + 6s), R"({"Data":[]})");
    ages.Received(list, t0 + 6s);
    EXPECT_EQ(ages.CurrentJSON(list, t0 + 6s), R"({"Data":[{"Index":8,"Wert":21.5}]})");
}

} // namespace
} // namespace vyr
