/*
 * Checks the text and the JSON document of controller messages. ControllerMessageText turns raw
 * bytes into valid, trimmed and limited UTF-8. ControllerMessagesToJSON and
 * ParseControllerMessages are tested as a pair that must return equal messages, and the parser is
 * also given malformed documents and one with too many messages.
 */
#include "shared/uControllerMessages.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vyr {
namespace {

struct TTextCase {
    const char* Name;
    // A std::string and not a char pointer, since one case holds a NUL in the middle.
    std::string Bytes;
    std::string Shown;
};

TEST(ControllerMessageTextTest, ShowsTheBytesSafely) {
    // Bytes that are not valid UTF-8 are read as Windows-1252, so F6 gives the o umlaut and 80 the
    // euro sign. Each line break byte becomes one blank, hence two blanks for CR LF.
    const std::vector<TTextCase> cases = {
        {"plain", "F 21 Flamme aus", "F 21 Flamme aus"},
        {"utf-8 kept", "St\xC3\xB6rung", "St\xC3\xB6rung"},
        {"windows-1252 read", "St\xF6rung \x80", "St\xC3\xB6rung \xE2\x82\xAC"},
        {"breaks become blanks, ends trimmed", "\r\n Zeile 1\r\nZeile 2\t\r\n", "Zeile 1  Zeile 2"},
        {"other controls replaced", std::string("a\0b\x1B[2Jc\x7F", 9),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD[2Jc\xEF\xBF\xBD"},
        {"C1 control of valid utf-8 replaced", "x\xC2\x85y", "x\xEF\xBF\xBDy"},
        {"only blanks", " \r\n\t ", ""},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(ControllerMessageText(c.Bytes), c.Shown) << c.Name;
}

TEST(ControllerMessageTextTest, LongTextIsCutAtACharacterAndMarked) {
    // 300 umlauts of two bytes each: the cut must not split one.
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += "\xC3\xBC";
    const std::string shown = ControllerMessageText(bytes);
    EXPECT_LE(shown.size(), cMaxMessageTextBytes);
    // The cut may give up a few bytes for the three-byte ellipsis and a split character, but no
    // more.
    EXPECT_GT(shown.size(), cMaxMessageTextBytes - 5);
    EXPECT_TRUE(IsValidUtf8(shown));
    EXPECT_TRUE(shown.ends_with("\xC3\xBC\xE2\x80\xA6")) << shown;
    EXPECT_EQ(ControllerMessageText(std::string(cMaxMessageTextBytes, 'a')).size(), cMaxMessageTextBytes)
        << "a text that fits is not cut";
}

TEST(ControllerMessagesDocumentTest, WritesAndReadsTheSameMessages) {
    // Fixes the zone so that the offsets do not depend on the machine: +01:00 in December, +02:00
    // in July.
    test::TScopedTimeZone berlin("Europe/Berlin");
    const std::vector<TControllerMessage> messages = {
        {1, 1797448801123, "St\xC3\xB6rung F 21 \"Flamme\" / aus"},
        {2, 1784000000000, "Ende"},
    };
    const std::string document = ControllerMessagesToJSON(messages);
    EXPECT_NE(document.find(R"("Time":"2026-12-16T20:20:01+01:00")"), std::string::npos) << document;
    EXPECT_NE(document.find(R"("Time":"2026-07-14T05:33:20+02:00")"), std::string::npos) << document;
    // Time shows whole seconds, yet the 123 ms of the first message must come back as well.
    EXPECT_EQ(ParseControllerMessages(document), messages);
    EXPECT_EQ(ControllerMessagesToJSON({}), R"({"Messages":[]})");
}

TEST(ControllerMessagesDocumentTest, RefusesWhatIsNoMessagesDocument) {
    // Among these are a number as a string, a fraction, a value beyond signed 64 bits, deep
    // nesting, and a document one byte over 1 MiB.
    const std::vector<std::string> refused = {
        "",
        "not json",
        R"({"Data":[]})",
        R"({"Messages":{}})",
        R"([])",
        R"({"Messages":[1]})",
        R"({"Messages":[{"Nr":1,"UnixMs":2}]})",
        R"({"Messages":[{"Nr":"1","UnixMs":2,"Text":"x"}]})",
        R"({"Messages":[{"Nr":1,"UnixMs":2.5,"Text":"x"}]})",
        R"({"Messages":[{"Nr":1,"UnixMs":18446744073709551615,"Text":"x"}]})",
        R"({"Messages":[{"Nr":1,"UnixMs":2,"Text":[[[[[[[[[[[[1]]]]]]]]]]]]}]})",
        std::string(1024 * 1024 + 1, ' '),
    };
    for (const std::string& document : refused)
        EXPECT_THROW(ParseControllerMessages(document), EJSONError) << document.substr(0, 80);
}

TEST(ControllerMessagesDocumentTest, ReadsTextsSafelyAndOnlyTheLastHundred) {
    std::string document = R"({"Messages":[)";
    for (int nr = 1; nr <= 150; ++nr)
        document += (nr > 1 ? "," : "") + std::string(R"({"Nr":)") + std::to_string(nr) +
                    R"(,"UnixMs":1,"Text":"a\u001bb"})";
    document += "]}";
    const std::vector<TControllerMessage> messages = ParseControllerMessages(document);
    ASSERT_EQ(messages.size(), cMaxKeptMessages);
    // Of 150 messages the first 50 are dropped, so the oldest one left is 51.
    EXPECT_EQ(messages.front().Nr, 51);
    EXPECT_EQ(messages.back().Nr, 150);
    // An escaped control character in the JSON is replaced on reading as well.
    EXPECT_EQ(messages.back().Text, "a\xEF\xBF\xBD"
                                    "b");
}

} // namespace
} // namespace vyr
