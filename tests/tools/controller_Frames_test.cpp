// The emulator's frames against the com service's own encoder and decoder:
// subscribe and unsubscribe frames as TMonitorList writes them, data frames as
// TPacketSplitter and TKesselDataList read them, message frames as the
// splitter, TMonitorList and ControllerMessageText read them.
#include "tools/controller/Frames.h"

#include "platform/serial/PacketSplitter.h"
#include "shared/uControllerMessages.h"
#include "shared/uMonitorData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyr::controller {
namespace {

// Copies each char into a byte by iterator, so a 00 byte inside the text does not end the copy, as
// it would with a C string.
TBytes ToBytes(const std::string& text) {
    return TBytes(text.begin(), text.end());
}

// Recomputes a data frame's checksum independently of ChecksumOf. Entries start at offset 5, after
// the brace, two code bytes, length byte and checksum; the closing brace is left out. Writing the
// bound as i + 1 < size avoids the unsigned wrap that size - 1 would give on an empty frame.
unsigned SumOfEntryBytes(const TBytes& frame) {
    unsigned sum = 0;
    for (std::size_t i = 5; i + 1 < frame.size(); ++i)
        sum += frame[i];
    return sum % 256;
}

// ---- checksum ---------------------------------------------------------------

struct TChecksumCase {
    // Becomes the suffix of the GoogleTest test name, so it must be unique within its table and
    // made of letters and digits, without spaces or hyphens.
    const char* Name;
    TBytes Bytes;
    std::uint8_t Checksum;
};

class ControllerChecksums : public ::testing::TestWithParam<TChecksumCase> {};

TEST_P(ControllerChecksums, AreTheByteSumModulo256) {
    const TChecksumCase& c = GetParam();
    EXPECT_EQ(ChecksumOf(c.Bytes.begin(), c.Bytes.end()), c.Checksum);
}

// Worked sums: 0A+08+00+08+08+00+0C = 2E, and FF+02+80+80 = 201 hex, of which the low byte 01
// remains. An empty range gives 0.
INSTANTIATE_TEST_SUITE_P(Table, ControllerChecksums,
                         ::testing::Values(TChecksumCase{"Nothing", {}, 0x00},
                                           TChecksumCase{"SubscribePayload8And12",
                                                         {0x0A, 0x08, 0x00, 0x08, 0x08, 0x00, 0x0C},
                                                         0x2E},
                                           TChecksumCase{"Wraps", {0xFF, 0x02, 0x80, 0x80}, 0x01}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- subscribe frames -------------------------------------------------------

struct TSubscribeCase {
    const char* Name;
    TBytes Frame;
    std::vector<std::uint8_t> Indices;
    // Empty when the frame is accepted. The rows with a fault expect no indices, so a rejected
    // frame must not yield part of its list.
    std::string Fault;
};

class ControllerSubscribeFrames : public ::testing::TestWithParam<TSubscribeCase> {};

TEST_P(ControllerSubscribeFrames, YieldTheIndicesOrAFault) {
    const TSubscribeCase& c = GetParam();
    TSubscribeRequest request = ParseSubscribeFrame(c.Frame);
    EXPECT_EQ(request.Indices, c.Indices);
    EXPECT_EQ(request.Fault, c.Fault);
}

// The length byte counts the payload from 0A on: 1 + 3 per monitor, hence 7 for two monitors and 1
// for none. The rows for length, entry marker and payload head carry a correct checksum
// (0A+08+00+0C = 1E, for example), so that the expected fault is the one reached. PartOfAnEntry
// has a length byte equal to its 3 payload bytes, but 3 is not 1 + 3n.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerSubscribeFrames,
    ::testing::Values(
        TSubscribeCase{"TwoMonitors",
                       {0x7B, 0x4D, 0x43, 0x07, 0x2E, 0x0A, 0x08, 0x00, 0x08, 0x08, 0x00, 0x0C, 0x7D},
                       {8, 12},
                       ""},
        TSubscribeCase{"NoMonitor", {0x7B, 0x4D, 0x43, 0x01, 0x0A, 0x0A, 0x7D}, {}, ""},
        TSubscribeCase{"WrongChecksum",
                       {0x7B, 0x4D, 0x43, 0x04, 0x00, 0x0A, 0x08, 0x00, 0x08, 0x7D},
                       {},
                       "wrong checksum"},
        TSubscribeCase{"LengthBeyondThePayload",
                       {0x7B, 0x4D, 0x43, 0x07, 0x1E, 0x0A, 0x08, 0x00, 0x0C, 0x7D},
                       {},
                       "length byte does not match the payload"},
        TSubscribeCase{"PartOfAnEntry",
                       {0x7B, 0x4D, 0x43, 0x03, 0x12, 0x0A, 0x08, 0x00, 0x7D},
                       {},
                       "length byte does not match the payload"},
        TSubscribeCase{"EntryWithoutMarker",
                       {0x7B, 0x4D, 0x43, 0x04, 0x1B, 0x0A, 0x09, 0x00, 0x08, 0x7D},
                       {},
                       "monitor entry is not 08 00 INDEX"},
        TSubscribeCase{"OtherPayloadHead",
                       {0x7B, 0x4D, 0x43, 0x04, 0x1F, 0x0B, 0x08, 0x00, 0x0C, 0x7D},
                       {},
                       "payload does not start with 0A"},
        TSubscribeCase{"TooShort", {0x7B, 0x4D, 0x43, 0x7D}, {}, "payload does not start with 0A"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ControllerSubscribeFrames, AsTheComServiceWritesThemYieldItsSubscribedMonitors) {
    TMonitorList catalogue;
    // Monitor 5 is not subscribed and must be missing from the frame; 255 is the highest index
    // that fits the single index byte. The indices are deliberately unsorted, because the check
    // below expects catalogue order: 8, 255, 12.
    for (auto [index, subscribed] : {std::pair{8, true}, {5, false}, {255, true}, {12, true}}) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(index);
        monitor->SetAbonement(subscribed);
        catalogue.Add(std::move(monitor));
    }
    TSubscribeRequest request = ParseSubscribeFrame(ToBytes(catalogue.GetOrderString()));
    EXPECT_EQ(request.Fault, "");
    EXPECT_EQ(request.Indices, (std::vector<std::uint8_t>{8, 255, 12}));

    // With nothing to subscribe, the com service still writes a well-formed frame. It must parse
    // as an empty request without a fault, as opposed to a rejected frame, which also has no
    // indices.
    TMonitorList empty;
    request = ParseSubscribeFrame(ToBytes(empty.GetOrderString()));
    EXPECT_EQ(request.Fault, "");
    EXPECT_TRUE(request.Indices.empty());
}

// ---- unsubscribe frames and frame codes ----------------------------------------

struct TCodeCase {
    const char* Name;
    TBytes Frame;
    std::string Code;
    bool Unsubscribe;
};

class ControllerFrameCodes : public ::testing::TestWithParam<TCodeCase> {};

// FrameCode looks at the two bytes after the opening brace and ignores what follows, so several
// rows yield "ME" although IsUnsubscribeFrame rejects them. Code handling must therefore not take
// "ME" alone as an unsubscribe.
TEST_P(ControllerFrameCodes, NameTheFrameAndOnlyTheExactUnsubscribeFrameCounts) {
    const TCodeCase& c = GetParam();
    EXPECT_EQ(FrameCode(c.Frame), c.Code);
    EXPECT_EQ(IsUnsubscribeFrame(c.Frame), c.Unsubscribe);
}

// The accepted frame is taken from TMonitorList itself, which ties the emulator's exact comparison
// to what the com service sends. With fewer than two bytes between the braces the code is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerFrameCodes,
    ::testing::Values(
        TCodeCase{"Unsubscribe", ToBytes(TMonitorList().GetDisorderString()), "ME", true},
        TCodeCase{"UnsubscribeWithOtherBytes", {0x7B, 0x4D, 0x45, 0x00, 0x01, 0x7D}, "ME", false},
        TCodeCase{"UnsubscribeTooLong", {0x7B, 0x4D, 0x45, 0x00, 0x00, 0x00, 0x7D}, "ME", false},
        TCodeCase{"SubscribeBytes", {0x7B, 0x4D, 0x43, 0x00, 0x00, 0x7D}, "MC", false},
        TCodeCase{"CodeWithoutBody", {0x7B, 0x4D, 0x45, 0x7D}, "ME", false},
        TCodeCase{"TooShortForACode", {0x7B, 0x4D, 0x7D}, "", false},
        TCodeCase{"Empty", {0x7B, 0x7D}, "", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- data frames --------------------------------------------------------------

struct TDataCase {
    const char* Name;
    std::vector<TMonitorValue> Values;
    // Five bytes per entry, capped: 1 monitor gives 5, 3 give 15, and 51 would give 255 but are
    // written as 250.
    std::uint8_t LengthByte;
};

// For the 51 entries used below, the indices run from 0 to 32 hex and the raw values from 012C to
// 015E hex. None of these bytes is a brace, so the splitter passes the frame on in one piece.
std::vector<TMonitorValue> CountingValues(std::size_t count) {
    std::vector<TMonitorValue> values;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint16_t>(300 + i), false});
    return values;
}

class ControllerDataFrames : public ::testing::TestWithParam<TDataCase> {};

TEST_P(ControllerDataFrames, AreReadBackByTheComServicesDecoder) {
    const TDataCase& c = GetParam();
    const TBytes frame = BuildDataFrame(c.Values);
    // Six bytes surround the entries: brace, two code bytes, length, checksum, brace. This is an
    // ASSERT because the fixed offsets read below need a frame of at least that size.
    ASSERT_EQ(frame.size(), 6 + 5 * c.Values.size());
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 3), (TBytes{0x7B, 0x4D, 0x44}));
    EXPECT_EQ(frame[3], c.LengthByte);
    EXPECT_EQ(frame[4], SumOfEntryBytes(frame));
    EXPECT_EQ(frame.back(), 0x7D);

    TKesselDataList received;
    // The frame goes through the real splitter, so the decoder gets it without braces, as in the
    // com service. A 7D among the entry bytes would end the packet early, which is why the table's
    // indices, values and checksums avoid it.
    TPacketSplitter splitter([&](const std::string& packet) { received.SetBytes(packet); });
    splitter.Feed(std::string(frame.begin(), frame.end()));
    // Stops the test on a wrong count, before Items is called with positions that may not exist.
    ASSERT_EQ(received.Count(), static_cast<int>(c.Values.size()));
    for (std::size_t i = 0; i < c.Values.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(received.Items(static_cast<int>(i))->MIndex(), c.Values[i].Index);
        // Raw values are tenths: 215 is read back as 21.5.
        EXPECT_DOUBLE_EQ(received.Items(static_cast<int>(i))->Wert(), c.Values[i].Raw / 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerDataFrames,
    ::testing::Values(TDataCase{"OneMonitor", {{8, 215, false}}, 5},
                      TDataCase{"TwoMonitors", {{8, 215, true}, {12, 300, false}}, 10},
                      TDataCase{"HighAndLowValues", {{0, 0, false}, {255, 65535, false}, {9, 256, true}}, 15},
                      // The length byte stops at 250; the decoder reads every entry all the same.
                      TDataCase{"FiftyOneMonitors", CountingValues(51), 250}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- bytes kept away from the braces ------------------------------------------------

struct TNudgeCase {
    std::uint16_t Raw;
    std::uint16_t Nudged;
};

// Both bytes of the value are treated separately, so 7D7B becomes 7E7C. One step is enough, since
// 7B goes to 7C and 7D to 7E, neither of which is a brace. 7C itself stays as it is.
TEST(ControllerBraceBytes, AreNudgedUpByOne) {
    const TNudgeCase cases[] = {{215, 215},       {0x007B, 0x007C}, {0x007D, 0x007E}, {0x7B00, 0x7C00},
                                {0x7D7B, 0x7E7C}, {0x017C, 0x017C}, {0x7A7A, 0x7A7A}};
    for (const TNudgeCase& c : cases) {
        SCOPED_TRACE(c.Raw);
        EXPECT_EQ(HasBraceByte(c.Raw), c.Raw != c.Nudged);
        EXPECT_EQ(NudgeAwayFromBraces(c.Raw), c.Nudged);
        EXPECT_FALSE(HasBraceByte(NudgeAwayFromBraces(c.Raw)));
    }
}

struct TChecksumBraceCase {
    const char* Name;
    std::vector<TMonitorValue> Values;
    // Expected raw values in entry order, including those that must stay unchanged.
    std::vector<std::uint16_t> RawsAfter;
    bool ChecksumIsBrace;
};

class ControllerChecksumBraces : public ::testing::TestWithParam<TChecksumBraceCase> {};

// Traced for StepsOverBraces: 08+F9+7A gives checksum 7B, so the value must rise. 7B is itself a
// brace and becomes 7C, but then the checksum is 7D; the next value 7D becomes 7E, and the
// checksum 7F is free. When no value is adjustable, nothing moves and the checksum remains a
// brace.
TEST_P(ControllerChecksumBraces, MoveTheLastAdjustableValue) {
    const TChecksumBraceCase& c = GetParam();
    std::vector<TMonitorValue> values = c.Values;
    KeepChecksumAwayFromBraces(values);
    std::vector<std::uint16_t> raws;
    std::transform(values.begin(), values.end(), std::back_inserter(raws), [](auto& v) { return v.Raw; });
    EXPECT_EQ(raws, c.RawsAfter);
    // Offset 4 is the checksum. The frame is rebuilt from the moved values, so this checks the
    // byte that would really be sent.
    EXPECT_EQ(IsBraceByte(BuildDataFrame(values)[4]), c.ChecksumIsBrace);
}

// Each entry adds 08 + index + both value bytes to the checksum.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerChecksumBraces,
    ::testing::Values(
        TChecksumBraceCase{"NoBraceNoChange", {{8, 215, true}}, {215}, false},
        TChecksumBraceCase{"OneStep", {{0, 0x0073, true}}, {0x0074}, false},            // sum 7B
        TChecksumBraceCase{"StepsOverBraces", {{0xF9, 0x007A, true}}, {0x007E}, false}, // 7B, then 7B/7D
        TChecksumBraceCase{"OnlyAdjustableMoves", {{0, 0x006C, true}, {1, 0, false}}, {0x006D, 0}, false},
        TChecksumBraceCase{"LastAdjustableMoves", {{0, 0x006C, true}, {1, 0, true}}, {0x006C, 1}, false},
        TChecksumBraceCase{"FixedValuesStay", {{0, 0x0073, false}}, {0x0073}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TCutCase {
    const char* Name;
    std::vector<TMonitorValue> Values;
    bool Cut;
};

class ControllerCutFrames : public ::testing::TestWithParam<TCutCase> {};

// The splitter ends a frame at the first 7D after its start, wherever that byte stands. 125 is 7D
// and cuts, as does index 7D; 123 is 7B, which an open frame keeps as data.
TEST_P(ControllerCutFrames, AreThoseWithAStopByteInside) {
    EXPECT_EQ(FrameWillBeCut(BuildDataFrame(GetParam().Values)), GetParam().Cut);
}

INSTANTIATE_TEST_SUITE_P(Table, ControllerCutFrames,
                         ::testing::Values(TCutCase{"PlainValues", {{8, 215, false}}, false},
                                           TCutCase{"ValueWithStopByte", {{8, 125, false}}, true},
                                           TCutCase{"IndexIsStopByte", {{0x7D, 215, false}}, true},
                                           TCutCase{"StartByteDoesNotCut", {{8, 123, false}}, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- message frames -------------------------------------------------------------

struct TMessageCase {
    const char* Name;
    // One byte per character, so the frame is exactly four bytes longer than this text: brace,
    // "IM", brace.
    std::string Text;  // as the emulator sends it, Windows-1252
    std::string Shown; // as the com service keeps it, UTF-8
};

class ControllerMessageFrames : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(ControllerMessageFrames, AreReadBackByTheComServicesDecoder) {
    const TMessageCase& c = GetParam();
    const TBytes frame = BuildMessageFrame(c.Text);
    ASSERT_EQ(frame.size(), c.Text.size() + 4);
    EXPECT_EQ(TBytes(frame.begin(), frame.begin() + 3), (TBytes{0x7B, 0x49, 0x4D}));
    EXPECT_EQ(frame.back(), 0x7D);
    // Holds for the row with braces too, because BuildMessageFrame replaces them one for one; the
    // length check above would fail if it dropped or escaped them.
    EXPECT_FALSE(FrameWillBeCut(frame));

    std::vector<std::string> messages;
    TMonitorList catalogue;
    catalogue.SetOnIMMessage([&](const std::string& msg) { messages.push_back(msg); });
    TPacketSplitter splitter([&](const std::string& packet) { catalogue.SetBytes(packet); });
    splitter.Feed(std::string(frame.begin(), frame.end()));
    ASSERT_EQ(messages.size(), 1u);
    // The callback's message has one byte ahead of the text, which substr(1) skips. For the empty
    // text that byte is all there is, and the result is an empty view. The conversion turns F6
    // into the UTF-8 pair C3 B6.
    EXPECT_EQ(ControllerMessageText(std::string_view(messages[0]).substr(1)), c.Shown);
}

// A \x escape takes in all hex digits that follow it. The literals work because "r" comes after F6
// and B6; before a letter from a to f the string would have to be split.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerMessageFrames,
    ::testing::Values(TMessageCase{"Fault", "St\xF6rung F 21: keine Flammenbildung",
                                   "St\xC3\xB6rung F 21: keine Flammenbildung"},
                      TMessageCase{"EndOfFault", "St\xF6rung F 21 behoben", "St\xC3\xB6rung F 21 behoben"},
                      // A brace would end the frame early or start a false one.
                      TMessageCase{"BracesBecomeParentheses", "Wert {7}} zu hoch", "Wert (7)) zu hoch"},
                      TMessageCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vyr::controller
