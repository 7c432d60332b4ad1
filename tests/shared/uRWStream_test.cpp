/*
 * Pins the byte layout of the primitive writers and the error behaviour of the readers, first on a
 * stream in memory and then on real files. Writing and reading move the same stream position, so a
 * test that fills a memory stream and reads it back has to set the position to 0 in between. Data
 * that ends too early, or has an impossible string count, must raise EReadError; complete data
 * without a valid meaning must raise EConvertError. The file tests add open modes, locking and
 * seeking, each in a directory of its own.
 */
#include "shared/uRWStream.h"

#include "platform/core/Errors.h"
#include "platform/core/Regional.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace vyr {
namespace {

// The cast to unsigned char matters because plain char may be signed: byte FF would otherwise
// become -1 and index outside the digits. The bytes 0D 27 come out as "0D 27", with a space
// between pairs but none at the ends.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Runs the writer on a fresh stream, so the text holds exactly the bytes of that one call.
template <typename TWrite> std::string BytesOf(TWrite&& write) {
    TMemoryStream st;
    write(st);
    return Hex(st.Bytes());
}

TEST(Primitives, ByteForms) {
    // 9997 is 0x270D, stored in four bytes with the lowest first.
    EXPECT_EQ(BytesOf([](TStream& s) { WriteInteger(s, 9997); }), "0D 27 00 00");
    EXPECT_EQ(BytesOf([](TStream& s) { WriteInteger(s, -1); }), "FF FF FF FF");
    EXPECT_EQ(BytesOf([](TStream& s) { WriteInteger(s, INT32_MIN); }), "00 00 00 80");
    // True is stored as the integer -1, hence four FF bytes, not a single 1.
    EXPECT_EQ(BytesOf([](TStream& s) { WriteBoolean(s, true); }), "FF FF FF FF");
    EXPECT_EQ(BytesOf([](TStream& s) { WriteBoolean(s, false); }), "00 00 00 00");
    // A string is a four-byte count followed by its bytes, without a terminator.
    EXPECT_EQ(BytesOf([](TStream& s) { WriteString(s, "COM1"); }), "04 00 00 00 43 4F 4D 31");
    EXPECT_EQ(BytesOf([](TStream& s) { WriteString(s, ""); }), "00 00 00 00");
    // Seven integers in the order year, month, day, hour, minute, second, millisecond: 07EA is
    // 2026, 2F is 47 and FA is 250.
    EXPECT_EQ(
        BytesOf([](TStream& s) { WriteDateTime(s, EncodeDate(2026, 12, 14) + EncodeTime(14, 47, 7, 250)); }),
        "EA 07 00 00 0C 00 00 00 0E 00 00 00 0E 00 00 00 2F 00 00 00 07 00 00 00 FA 00 00 00");
}

TEST(Primitives, FloatTextFollowsTheRegionalSeparator) {
    {
        TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
        // 2C is the comma. The count of 4 covers the whole text "21,5", so the separator changes
        // the bytes but not the length.
        EXPECT_EQ(BytesOf([](TStream& s) { WriteFloat(s, 21.5); }), "04 00 00 00 32 31 2C 35");
        // A whole number is written without separator or decimals, so the locale leaves no trace
        // in it.
        EXPECT_EQ(BytesOf([](TStream& s) { WriteFloat(s, 20); }), "02 00 00 00 32 30");
    }
    TScopedRegionalOverride regional(TRegionalSettings{'.', ':', '/', "mm/dd/yyyy"});
    EXPECT_EQ(BytesOf([](TStream& s) { WriteFloat(s, 21.5); }), "04 00 00 00 32 31 2E 35");
}

TEST(Primitives, ReadFloatAcceptsEitherSeparator) {
    // A day file written under a "," locale stays readable under a "." locale and back.
    for (const char sep : {'.', ','}) {
        TScopedRegionalOverride regional(TRegionalSettings{sep, ':', '/', "mm/dd/yyyy"});
        for (const char* text : {"21,5", "21.5"}) {
            TMemoryStream st;
            WriteString(st, text);
            st.SetPosition(0);
            EXPECT_EQ(ReadFloat(st), 21.5) << text << " under " << sep;
        }
    }
}

TEST(Primitives, ReadFloatOfNonNumberIsAConversionError) {
    // Each text is a well-formed string record, so the read itself succeeds and the failure comes
    // from the conversion. "1.5.5" shows that accepting both separators does not mean accepting
    // two of them.
    for (const char* text : {"", "abc", "21;5", "1.5.5"}) {
        TMemoryStream st;
        WriteString(st, text);
        st.SetPosition(0);
        EXPECT_THROW(ReadFloat(st), EConvertError) << text;
    }
}

TEST(Primitives, ValuesReadBack) {
    TMemoryStream st;
    const TDateTime stamp = EncodeDate(1999, 2, 28) + EncodeTime(23, 59, 59, 999);
    WriteInteger(st, -123456);
    WriteBoolean(st, true);
    // The explicit length is needed: built from the bare literal, the string would stop at the
    // leading NUL and be empty.
    WriteString(st, std::string("\0\xFF", 2));
    WriteFloat(st, 6548.6);
    WriteDate(st, stamp);
    WriteTime(st, stamp);
    WriteDateTime(st, stamp);
    st.SetPosition(0);
    EXPECT_EQ(ReadInteger(st), -123456);
    EXPECT_TRUE(ReadBoolean(st));
    EXPECT_EQ(ReadString(st), std::string("\0\xFF", 2));
    EXPECT_EQ(ReadFloat(st), 6548.6);
    // WriteDate and WriteTime were both given the full stamp, and each stores only its own half.
    EXPECT_EQ(ReadDate(st), EncodeDate(1999, 2, 28));
    EXPECT_DOUBLE_EQ(ReadTime(st), EncodeTime(23, 59, 59, 999));
    EXPECT_DOUBLE_EQ(ReadDateTime(st), stamp);
    // Nothing left over means the readers together consumed exactly what the writers produced.
    EXPECT_EQ(st.Remaining(), 0);
}

TEST(Primitives, AnyNonZeroIntegerIsTrue) {
    // INT32_MIN has a lowest byte of zero, so a reader that tested only that byte would wrongly
    // return false.
    for (const int32_t i : {1, -1, 2, INT32_MIN}) {
        TMemoryStream st;
        WriteInteger(st, i);
        st.SetPosition(0);
        EXPECT_TRUE(ReadBoolean(st)) << i;
        EXPECT_TRUE(IntToBool(i));
    }
    EXPECT_FALSE(IntToBool(0));
    EXPECT_EQ(BoolToInt(true), -1);
    EXPECT_EQ(BoolToInt(false), 0);
}

TEST(Primitives, DateTimeJustBeforeMidnightIsWrittenAsTheNextDay) {
    // Date and time are rounded together, never "day D at 24:00:00.000".
    TMemoryStream st;
    // This is 0.2 ms before midnight. Rounded to whole milliseconds it reaches 24:00:00.000, which
    // has to carry through day, month and year to 1 January 2027.
    WriteDateTime(st, EncodeDate(2026, 12, 31) + (MSecsPerDay - 0.2) / MSecsPerDay);
    st.SetPosition(0);
    EXPECT_EQ(ReadDateTime(st), EncodeDate(2027, 1, 1));
}

// One row of the table below: the raw bytes, the reader that must fail on them, and the kind of
// exception expected.
struct TBadStream {
    const char* Name;
    std::string Bytes;
    enum { Read, Convert } Error;
    std::function<void(TStream&)> Reader;
};

// Packs values as consecutive integers, so a damaged record can be spelled out by its fields.
std::string Ints(std::initializer_list<int32_t> values) {
    TMemoryStream st;
    for (const int32_t v : values)
        WriteInteger(st, v);
    return st.Bytes();
}

class BadStreams : public ::testing::TestWithParam<TBadStream> {};

TEST_P(BadStreams, RaiseTheRightError) {
    TMemoryStream st(GetParam().Bytes);
    if (GetParam().Error == TBadStream::Read)
        EXPECT_THROW(GetParam().Reader(st), EReadError);
    else
        EXPECT_THROW(GetParam().Reader(st), EConvertError);
}

// The string counts are wrong in three ways: larger than the bytes left, negative, and the largest
// possible. TimeCut holds a valid date but only two of the four time integers, so it fails as a
// short read. Name becomes part of the test name and must stay unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStreams,
    ::testing::Values(
        TBadStream{"ShortInteger", "\x01\x02\x03", TBadStream::Read, [](TStream& s) { ReadInteger(s); }},
        TBadStream{"StringCountBeyondEnd", Ints({10}) + "abc", TBadStream::Read,
                   [](TStream& s) { ReadString(s); }},
        TBadStream{"NegativeStringCount", Ints({-1}) + "abc", TBadStream::Read,
                   [](TStream& s) { ReadString(s); }},
        TBadStream{"HugeStringCount", Ints({INT32_MAX}), TBadStream::Read, [](TStream& s) { ReadString(s); }},
        TBadStream{"MonthThirteen", Ints({2026, 13, 1}), TBadStream::Convert,
                   [](TStream& s) { ReadDate(s); }},
        TBadStream{"FebruaryThirtieth", Ints({2026, 2, 30}), TBadStream::Convert,
                   [](TStream& s) { ReadDate(s); }},
        TBadStream{"YearZero", Ints({0, 1, 1}), TBadStream::Convert, [](TStream& s) { ReadDate(s); }},
        TBadStream{"Hour24", Ints({24, 0, 0, 0}), TBadStream::Convert, [](TStream& s) { ReadTime(s); }},
        TBadStream{"Msec1000", Ints({0, 0, 0, 1000}), TBadStream::Convert, [](TStream& s) { ReadTime(s); }},
        TBadStream{"TimeCut", Ints({2026, 1, 1, 12, 0}), TBadStream::Read,
                   [](TStream& s) { ReadDateTime(s); }}),
    [](const auto& info) { return std::string(info.param.Name); });

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vyrrwXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Path(const char* name) const { return FDir + "/" + name; }
    std::string FDir;
};

using FileStream = TempDir;

TEST_F(FileStream, WritesReadsAndSeeks) {
    {
        // The inner block closes the writer before the file is opened for reading.
        TFileStream out(Path("a.bin"), TFileMode::fmCreate);
        WriteString(out, "hello");
        WriteInteger(out, 7);
        out.Sync();
        // 4 bytes of count, 5 of "hello" and 4 of the integer.
        EXPECT_EQ(out.Size(), 13);
    }
    TFileStream in(Path("a.bin"), TFileMode::fmOpenRead);
    // Position 9 skips the count and text of "hello" (4 + 5) and lands on the integer.
    in.SetPosition(9);
    EXPECT_EQ(ReadInteger(in), 7);
    in.SetPosition(0);
    EXPECT_EQ(ReadString(in), "hello");
    EXPECT_EQ(ReadInteger(in), 7);
    EXPECT_THROW(ReadInteger(in), EReadError);
}

TEST_F(FileStream, CreateEmptiesAndOpenOrCreateKeeps) {
    {
        TFileStream out(Path("a.bin"), TFileMode::fmCreate);
        WriteInteger(out, 1);
        WriteInteger(out, 2);
    }
    {
        TFileStream keep(Path("a.bin"), TFileMode::fmOpenOrCreate);
        EXPECT_EQ(keep.Size(), 8);
    }
    // fmCreate empties a file that already exists, whereas fmOpenOrCreate above kept both
    // integers.
    TFileStream again(Path("a.bin"), TFileMode::fmCreate);
    EXPECT_EQ(again.Size(), 0);
}

TEST_F(FileStream, MissingFileAndExclusiveLockFailAtOnce) {
    EXPECT_THROW(TFileStream(Path("missing"), TFileMode::fmOpenRead), EOSError);
    // The last argument asks for exclusive use. The holder lives to the end of the test, so the
    // attempts below all meet a held file.
    TFileStream holder(Path("held"), TFileMode::fmCreate, true);
    WriteInteger(holder, 42);
    EXPECT_THROW(TFileStream(Path("held"), TFileMode::fmOpenRead, true), EOSError);
    // An exclusive create of a held file must not have emptied it either.
    EXPECT_THROW(TFileStream(Path("held"), TFileMode::fmCreate, true), EOSError);
    EXPECT_EQ(holder.Size(), 4);
    // Without asking for exclusivity the file opens.
    TFileStream shared(Path("held"), TFileMode::fmOpenRead);
    EXPECT_EQ(ReadInteger(shared), 42);
}

TEST_F(FileStream, WriteToReadOnlyStreamIsAnError) {
    { TFileStream create(Path("ro"), TFileMode::fmCreate); }
    // Opening succeeds; the error is due only at the first write.
    TFileStream in(Path("ro"), TFileMode::fmOpenRead);
    EXPECT_THROW(WriteInteger(in, 1), EWriteError);
}

} // namespace
} // namespace vyr
