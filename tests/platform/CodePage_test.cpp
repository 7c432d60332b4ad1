/*
 * Converts text between Windows-1252 and UTF-8 and decodes whole files of unknown encoding.
 * Parameterized tables run each sample through the conversions, and a sweep over all 256 byte
 * values shows that nothing is lost on the way to UTF-8 and back. The file decoder is checked for
 * its text as well as for the encoding it reports.
 */
#include "platform/core/CodePage.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

struct TCp1252Case {
    std::string Bytes; // Windows-1252
    std::string Utf8;
};

class Cp1252RoundTrip : public ::testing::TestWithParam<TCp1252Case> {};

// Both directions are checked on the same pair, so a case fits this table only if its conversion
// can be undone. Lossy input belongs in the question mark test below.
TEST_P(Cp1252RoundTrip, ConvertsBothWays) {
    EXPECT_EQ(Cp1252ToUtf8(GetParam().Bytes), GetParam().Utf8);
    EXPECT_EQ(Utf8ToCp1252(GetParam().Utf8), GetParam().Bytes);
}

// Literals are split after DF and B0 because the e or C that follows is a hex digit and would be
// drawn into the escape. The case with a NUL gives its length, as the string would otherwise end
// at the NUL.
INSTANTIATE_TEST_SUITE_P(Characters, Cp1252RoundTrip,
                         ::testing::Values(TCp1252Case{"Kessel", "Kessel"},
                                           TCp1252Case{"Au\xDF"
                                                       "entemp. \xB0"
                                                       "C",
                                                       "Au\u00DFentemp. \u00B0C"},
                                           TCp1252Case{"\x80 \x8A \x9F", "\u20AC \u0160 \u0178"},
                                           TCp1252Case{"\xE4\xF6\xFC\xFF", "\u00E4\u00F6\u00FC\u00FF"},
                                           // undefined bytes survive as C1 controls
                                           TCp1252Case{"\x81\x8D\x8F\x90\x9D",
                                                       "\u0081\u008D\u008F\u0090\u009D"},
                                           TCp1252Case{std::string("a\0b", 3), std::string("a\0b", 3)}));

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
    std::string all;
    // The counter is an int because an 8-bit char cannot reach 256, and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(Cp1252, UnrepresentableAndMalformedBecomeQuestionMarks) {
    // A valid character the code page lacks becomes one question mark however many bytes it takes:
    // U+1F600 has four. Malformed input gets one per byte, as the two for C0 AF show.
    EXPECT_EQ(Utf8ToCp1252("\u4E2D x \U0001F600"), "? x ?");
    EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");    // truncated sequence
    EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"), "??"); // overlong '/'
    // Byte 80 is the euro sign in Windows-1252, so U+0080 cannot use it. U+0081 can keep its value
    // because byte 81 is undefined there.
    EXPECT_EQ(Utf8ToCp1252("\u0080"), "?");    // C1 control that has no byte of its own
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("plain ASCII"));
    EXPECT_TRUE(IsValidUtf8("\u00E4\u20AC\U0001F600"));
    EXPECT_FALSE(IsValidUtf8("\xE4"));             // Latin-1 a-umlaut alone
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));         // overlong NUL
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));         // cut short
}

struct TDecodeCase {
    const char* Name;
    std::string Bytes;
    std::string Expected;
};

class DecodeTextFile : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeTextFile, GivesUtf8) {
    EXPECT_EQ(DecodeTextFileBytes(GetParam().Bytes), GetParam().Expected);
}

// The UTF-16 samples contain NUL bytes and so pass their length. The surrogate pair D83D DE00
// decodes as 10000 + (3D << 10) + 200 = 1F600, all in hex. Name becomes part of the test name,
// where gtest accepts only letters, digits and underscores, and it must be unique in the table.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeTextFile,
    ::testing::Values(TDecodeCase{"Utf8Kept",
                                  "T\xC3\xBC"
                                  "r",
                                  "T\u00FCr"},
                      TDecodeCase{"Utf8BomSkipped", "\xEF\xBB\xBFT\xC3\xBCr", "T\u00FCr"},
                      TDecodeCase{"Cp1252Fallback", "T\xFCr \x80", "T\u00FCr \u20AC"},
                      TDecodeCase{"Utf16Le", std::string("\xFF\xFET\0\xFC\0r\0", 8), "T\u00FCr"},
                      TDecodeCase{"Utf16Be", std::string("\xFE\xFF\0T\0\xFC\0r", 8), "T\u00FCr"},
                      TDecodeCase{"Utf16LeSurrogatePair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6),
                                  "\U0001F600"},
                      TDecodeCase{"Utf16LoneSurrogate", std::string("\xFF\xFE\x3D\xD8", 4), "\uFFFD"},
                      TDecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Which encoding a file was read in is told to the user, who then knows what
// to save it as; plain ASCII is all of them at once.
TEST(DecodeTextFile, TellsWhichEncodingItTook) {
    struct TCase {
        std::string Bytes;
        TTextEncoding Taken;
    };
    // A UTF-8 mark alone does not settle the encoding: when the bytes after it are not valid
    // UTF-8, as with the lone FC, the file is taken as Windows-1252. With a mark, even plain ASCII
    // content is reported as teUtf8Bom.
    for (const TCase& c :
         {TCase{"Kessel", TTextEncoding::teAscii}, TCase{"", TTextEncoding::teAscii},
          TCase{"T\xC3\xBCr", TTextEncoding::teUtf8},
          TCase{"\xEF\xBB\xBFT\xC3\xBCr", TTextEncoding::teUtf8Bom},
          TCase{"\xEF\xBB\xBFKessel", TTextEncoding::teUtf8Bom},
          TCase{"\xEF\xBB\xBFT\xFCr", TTextEncoding::teCp1252}, TCase{"T\xFCr", TTextEncoding::teCp1252},
          TCase{std::string("\xFF\xFET\0", 4), TTextEncoding::teUtf16Le},
          TCase{std::string("\xFE\xFF\0T", 4), TTextEncoding::teUtf16Be}}) {
        TTextEncoding taken = TTextEncoding::teAscii;
        const std::string text = DecodeTextFileBytes(c.Bytes, taken);
        EXPECT_EQ(taken, c.Taken) << c.Bytes;
        // The overload without the second argument must give the same text, so callers may choose
        // either one.
        EXPECT_EQ(text, DecodeTextFileBytes(c.Bytes)) << c.Bytes;
    }
    EXPECT_STREQ(TextEncodingName(TTextEncoding::teCp1252), "Windows-1252");
    EXPECT_STREQ(TextEncodingName(TTextEncoding::teUtf8Bom), "UTF-8 with byte order mark");
}

} // namespace
} // namespace vyr
