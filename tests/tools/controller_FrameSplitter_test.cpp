// The emulator cuts received frames with its own splitter because it reports
// the bytes outside a frame at once; the frames it cuts must be the ones the
// com service's TPacketSplitter cuts from the same stream, limit included.
#include "platform/serial/PacketSplitter.h"
#include "tools/controller/FrameSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyr::controller {
namespace {

struct TStreamCase {
    const char* Name;
    std::vector<std::string> Batches;
    std::vector<std::string> Frames;  // braces stripped, as TPacketSplitter hands them on
    std::vector<std::string> Garbage; // what the emulator logs as "rx garbage", in order
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

std::string WithoutBraces(const TBytes& frame) {
    return std::string(frame.begin() + 1, frame.end() - 1);
}

struct TEmulatorCut {
    std::vector<std::string> Frames;
    std::vector<std::string> Garbage;
};

TEmulatorCut CutAsTheEmulator(const std::vector<std::string>& batches) {
    TEmulatorCut cut;
    TFrameSplitter splitter(
        [&](const TBytes& frame) { cut.Frames.push_back(WithoutBraces(frame)); },
        [&](const TBytes& bytes) { cut.Garbage.emplace_back(bytes.begin(), bytes.end()); });
    for (const std::string& batch : batches)
        splitter.Feed(reinterpret_cast<const std::uint8_t*>(batch.data()), batch.size());
    return cut;
}

// The com service's splitter with its defaults: "{", "}" and its buffer limit.
std::vector<std::string> CutAsTheComService(const std::vector<std::string>& batches) {
    std::vector<std::string> packets;
    TPacketSplitter splitter([&](const std::string& packet) { packets.push_back(packet); });
    for (const std::string& batch : batches)
        splitter.Feed(batch);
    return packets;
}

class ControllerFrameSplitterStreams : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(ControllerFrameSplitterStreams, CutTheFramesOfTheComServiceAndReportTheRest) {
    const TStreamCase& c = GetParam();
    TEmulatorCut emulator = CutAsTheEmulator(c.Batches);
    EXPECT_EQ(emulator.Frames, c.Frames);
    EXPECT_EQ(CutAsTheComService(c.Batches), c.Frames);
    EXPECT_EQ(emulator.Garbage, c.Garbage);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerFrameSplitterStreams,
    ::testing::Values(
        TStreamCase{"FrameInTwoPiecesAfterGarbage", {"AB{MC1", "23}xy"}, {"MC123"}, {"AB", "xy"}},
        TStreamCase{"TwoFramesInOneBatch", {"{ME}{MC}"}, {"ME", "MC"}, {}},
        TStreamCase{"StopBeforeStartIsGarbage", {"}{x}"}, {"x"}, {"}"}},
        TStreamCase{"StartInsideAFrameIsKept", {"{a{b}c"}, {"a{b"}, {"c"}},
        TStreamCase{"EmptyFrame", {"{}"}, {""}, {}},
        TStreamCase{"BinaryBytes",
                    {std::string("\0{\0\xff}", 5)},
                    {std::string("\0\xff", 2)},
                    {std::string(1, '\0')}},
        // The limit is checked after each batch: "{" and limit - 2 bytes stay, "{" and limit - 1 go.
        TStreamCase{"OpenFrameJustUnderTheLimitKept",
                    {"{" + Repeat('a', cSplitterLimit - 2), "}"},
                    {Repeat('a', cSplitterLimit - 2)},
                    {}},
        TStreamCase{"OpenFrameAtTheLimitDropped",
                    {"{" + Repeat('a', cSplitterLimit - 1), "}{B}"},
                    {"B"},
                    {"{" + Repeat('a', cSplitterLimit - 1), "}"}},
        TStreamCase{"LongFrameInOneBatchKept", {"{" + Repeat('a', 2000) + "}"}, {Repeat('a', 2000)}, {}},
        TStreamCase{"GarbageOverTheLimitBeforeAFrame",
                    {Repeat('x', cSplitterLimit + 10), "{A}"},
                    {"A"},
                    {Repeat('x', cSplitterLimit + 10)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ControllerFrameSplitter, ClearForgetsAPartlyReceivedFrameSilently) {
    std::vector<TBytes> frames;
    std::vector<TBytes> garbage;
    TFrameSplitter splitter([&](const TBytes& frame) { frames.push_back(frame); },
                            [&](const TBytes& bytes) { garbage.push_back(bytes); });
    const std::string before = "{MC", after = "x}{ME}";
    splitter.Feed(reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
    splitter.Clear();
    splitter.Feed(reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
    EXPECT_EQ(frames, (std::vector<TBytes>{{'{', 'M', 'E', '}'}}));
    EXPECT_EQ(garbage, (std::vector<TBytes>{{'x', '}'}}));
}

} // namespace
} // namespace vyr::controller
