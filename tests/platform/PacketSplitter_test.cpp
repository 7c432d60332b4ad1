/*
 * Checks how a byte stream that arrives in arbitrary batches is cut into packets between a start
 * and a stop string. A table feeds batches to a splitter, then compares the packets handed on and
 * the number of bytes still buffered. Separate tests cover a handler that throws and framing
 * strings longer than one character.
 */
#include "platform/serial/PacketSplitter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vyr {
namespace {

struct TSplitCase {
    const char* Name;
    std::vector<std::string> Batches;
    std::vector<std::string> Packets;
    // Bytes still held after the last batch, the start mark included: "{A}{B" leaves "{B", which
    // is 2.
    std::size_t LeftInBuffer;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

class PacketSplitterCases : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(PacketSplitterCases, HandsOnThePacketsInOrder) {
    const TSplitCase& c = GetParam();
    std::vector<std::string> packets;
    TPacketSplitter splitter([&](const std::string& p) { packets.push_back(p); });
    for (const std::string& batch : c.Batches)
        splitter.Feed(batch);
    EXPECT_EQ(packets, c.Packets);
    EXPECT_EQ(splitter.Buffered(), c.LeftInBuffer);
}

// A packet ends at the first stop, and a start inside it is plain data: "{a{b}c}" gives "a{b" and
// leaves "c}", 2 bytes. Complete packets are taken out before the size is checked, so 1100 bytes
// of garbage followed by "{A}" still yield "A".
INSTANTIATE_TEST_SUITE_P(
    Table, PacketSplitterCases,
    ::testing::Values(
        TSplitCase{"OneFrame", {"{MDabc}"}, {"MDabc"}, 0},
        TSplitCase{"SplitFrameIsJoined", {"{MD", "a", "bc}"}, {"MDabc"}, 0},
        TSplitCase{"TwoFramesInOneBatch", {"{A}{B}"}, {"A", "B"}, 0},
        TSplitCase{"GarbageBeforeStartDropped", {"xx{A}"}, {"A"}, 0},
        TSplitCase{"StopWithoutStartDropped", {"x}y{A}"}, {"A"}, 0},
        TSplitCase{"GarbageKeptUntilStartArrives", {"abc"}, {}, 3},
        TSplitCase{"EmptyPacketHandedOn", {"{}{B}"}, {"", "B"}, 0},
        TSplitCase{"StartInsidePacketKept", {"{a{b}c}"}, {"a{b"}, 2},
        TSplitCase{"RestWaitsForStop", {"{A}{B"}, {"A"}, 2},
        TSplitCase{"BinaryBytesPassUnchanged",
                   {std::string("{\0\xff\x7b", 4) + "}"},
                   {std::string("\0\xff{", 3)},
                   0},
        TSplitCase{"CaseSensitiveNothingSpecialAboutLetters", {"{ab}{AB}"}, {"ab", "AB"}, 0},
        // The limit is checked after each batch: 1 + 1022 bytes stay, 1 + 1023 are dropped.
        TSplitCase{"OpenPacketJustUnderLimitKept", {"{" + Repeat('a', 1022), "}"}, {Repeat('a', 1022)}, 0},
        TSplitCase{"OpenPacketAtLimitDropped", {"{" + Repeat('a', 1023), "}{B}"}, {"B"}, 0},
        TSplitCase{"GarbageAtLimitDropped", {Repeat('x', 1024), "{B}"}, {"B"}, 0},
        TSplitCase{
            "LongBatchOfCompletePacketsNotDropped", {"{" + Repeat('a', 2000) + "}"}, {Repeat('a', 2000)}, 0},
        TSplitCase{"LimitCheckedAfterPassNotPerByte", {Repeat('x', 1100) + "{A}"}, {"A"}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TPacketSplitter, HandlerErrorDoesNotLoseLaterPackets) {
    std::vector<std::string> packets;
    TPacketSplitter splitter([&](const std::string& p) {
        packets.push_back(p);
        if (p == "bad")
            throw std::runtime_error("decoder failed");
    });
    // The error reaches the caller of Feed after "good" has been delivered too. The trailing "{"
    // stays buffered, so the "next}" fed below completes a packet.
    EXPECT_THROW(splitter.Feed("{bad}{good}{"), std::runtime_error);
    EXPECT_EQ(packets, (std::vector<std::string>{"bad", "good"}));
    splitter.Feed("next}");
    EXPECT_EQ(packets.back(), "next");
}

TEST(TPacketSplitter, OtherFramingStrings) {
    std::vector<std::string> packets;
    TPacketSplitter splitter([&](const std::string& p) { packets.push_back(p); }, "<<", ">>", 16);
    // The single ">" is data, since the stop needs both characters, and the "z" before the start
    // is dropped.
    splitter.Feed("z<<a>b>>");
    EXPECT_EQ(packets, (std::vector<std::string>{"a>b"}));
}

} // namespace
} // namespace vyr
