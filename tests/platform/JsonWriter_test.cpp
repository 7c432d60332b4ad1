/*
 * Checks the JSON text output at two levels: the functions that append a string or a number to an
 * existing buffer, and the value tree that is built with Add and printed either indented or
 * compact. Expected texts are compared byte for byte, except for control characters, which
 * nlohmann's parser reads back.
 */
#include "platform/core/JsonWriter.h"

#include "platform/core/Regional.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <limits>

namespace vyr {
namespace {

TEST(JsonString, EscapesTheEightCharactersByName) {
    std::string out;
    AppendJsonString(out, "a\"b\\c/d\be\tf\ng\fh\ri");
    EXPECT_EQ(out, R"("a\"b\\c\/d\be\tf\ng\fh\ri")");
    // The append functions add to what is already in the buffer, so it is emptied between the two
    // checks.
    out.clear();
    // Other control characters as \u00XX; DEL and non-ASCII text stay as they are.
    AppendJsonString(out, std::string("\x01\x1F\x7F\u00E4\u20AC", 3 + 2 + 3));
    EXPECT_EQ(out, std::string("\"\\u0001\\u001F\x7F\u00E4\u20AC\"", 12 + 1 + 2 + 3 + 2));
}

// Every one of the 32 control characters, read back by a real JSON parser.
TEST(JsonString, EveryControlCharacterGivesValidJson) {
    for (int c = 0; c < 0x20; ++c) {
        // Built by concatenation so that character 0 stays inside the text instead of ending it.
        // The parser rejects raw control characters, and the comparison catches a wrong escape.
        const std::string text = std::string("x") + static_cast<char>(c) + "y";
        std::string out;
        AppendJsonString(out, text);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(out)) << "character " << c << ": " << out;
        EXPECT_EQ(parsed.get<std::string>(), text) << "character " << c;
    }
}

TEST(JsonFloat, IgnoresTheRegionalSeparator) {
    // JSON allows only a point in numbers; a comma would read as the separator between two values.
    // Infinity has no JSON form and is expected as null.
    TScopedRegionalOverride regional(TRegionalSettings{',', ':', '.', "dd.mm.yyyy"});
    std::string out;
    AppendJsonFloat(out, 21.5);
    out += ' ';
    AppendJsonFloat(out, 1e-6);
    out += ' ';
    AppendJsonFloat(out, std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "21.5 1E-6 null");
}

TJsonValue Monitor(int index, const char* name) {
    TJsonValue m = TJsonValue::Object();
    m.Add("Index", TJsonValue::Integer(index));
    m.Add("Name", TJsonValue::String(name));
    // A whole-numbered float is expected without a fraction, as 1 and not 1.0.
    m.Add("Faktor", TJsonValue::Float(1));
    m.Add("Einheit", TJsonValue::Integer(1));
    return m;
}

TEST(JsonPretty, NestedLayoutWithCrLfAndFourBlanks) {
    TJsonValue root = TJsonValue::Object();
    // Add returns a reference to the value just stored, so the second Add fills the array inside
    // root.
    root.Add("SH", TJsonValue::Array()).Add(Monitor(8, "Kessel"));
    EXPECT_EQ(root.ToPretty(4), "{\r\n"
                                "    \"SH\": [\r\n"
                                "        {\r\n"
                                "            \"Index\": 8,\r\n"
                                "            \"Name\": \"Kessel\",\r\n"
                                "            \"Faktor\": 1,\r\n"
                                "            \"Einheit\": 1\r\n"
                                "        }\r\n"
                                "    ]\r\n"
                                "}");
}

TEST(JsonPretty, EmptyArrayAndScalarElements) {
    TJsonValue root = TJsonValue::Object();
    // An empty array still gets a line break between its brackets in the pretty form.
    root.Add("SH", TJsonValue::Array());
    TJsonValue& list = root.Add("L", TJsonValue::Array());
    list.Add(TJsonValue::Integer(-3));
    list.Add(TJsonValue::Boolean(true));
    list.Add(TJsonValue());
    EXPECT_EQ(root.ToPretty(4),
              "{\r\n    \"SH\": [\r\n    ],\r\n    \"L\": [\r\n        -3,\r\n        true,\r\n"
              "        null\r\n    ]\r\n}");
}

TEST(JsonCompact, NoBlanksNoLineBreaks) {
    TJsonValue root = TJsonValue::Object();
    TJsonValue& data = root.Add("Data", TJsonValue::Array());
    // e is filled completely before data grows again, so nothing here depends on the reference
    // outlasting the next Add.
    TJsonValue& e = data.Add(TJsonValue::Object());
    e.Add("Index", TJsonValue::Integer(8));
    e.Add("Wert", TJsonValue::Float(21.5));
    data.Add(TJsonValue::String("a b"));
    EXPECT_EQ(root.ToCompact(), R"({"Data":[{"Index":8,"Wert":21.5},"a b"]})");
    EXPECT_EQ(TJsonValue::Object().ToCompact(), "{}");
}

TEST(JsonValue, AddOnTheWrongKindIsAProgrammingError) {
    // The Add with a key belongs to objects, the one without to arrays; mixing them up must throw.
    TJsonValue array = TJsonValue::Array();
    EXPECT_THROW(array.Add("key", TJsonValue()), std::logic_error);
    TJsonValue object = TJsonValue::Object();
    EXPECT_THROW(object.Add(TJsonValue()), std::logic_error);
}

} // namespace
} // namespace vyr
