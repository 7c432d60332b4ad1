#pragma once
// Our own JSON writer: the exact text of our documents matters (CR LF pretty
// layout, "\/" escapes, 15 significant digits), so parsing is left to
// nlohmann::json and writing is done here.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Appends `text` as a quoted JSON string: " \ / backspace tab LF FF CR are
// escaped, every other byte is copied as it is.
void AppendJsonString(std::string& out, std::string_view text);
// Shortest general form, at most 15 significant digits, "." separator,
// exponent with "E". A value that is not finite is written as null.
void AppendJsonFloat(std::string& out, double v);
void AppendJsonInteger(std::string& out, int64_t v);

// A small JSON value tree. Object members keep the order in which they were added.
class TJsonValue {
  public:
    enum class TKind { jkNull, jkBoolean, jkInteger, jkFloat, jkString, jkArray, jkObject };

    TJsonValue() = default; // null
    static TJsonValue Boolean(bool b);
    static TJsonValue Integer(int64_t v);
    static TJsonValue Float(double v);
    static TJsonValue String(std::string text);
    static TJsonValue Array();
    static TJsonValue Object();

    TKind Kind() const { return FKind; }

    // Appends an element to an array; returns it for filling in.
    TJsonValue& Add(TJsonValue element);
    // Appends a member to an object; returns its value for filling in.
    TJsonValue& Add(std::string key, TJsonValue value);

    // No blanks, no line breaks.
    std::string ToCompact() const;
    // One member or element per line, CR LF line breaks, `indent` blanks per
    // level; ": " after a key; a nested object or array opens on its member's line.
    std::string ToPretty(int indent = 4) const;

  private:
    void WriteCompact(std::string& out) const;
    void WritePretty(std::string& out, int indent, int level) const;
    void WriteScalar(std::string& out) const;

    TKind FKind = TKind::jkNull;
    bool FBoolean = false;
    int64_t FInteger = 0;
    double FFloat = 0.0;
    std::string FString;
    std::vector<TJsonValue> FElements;                        // array elements
    std::vector<std::pair<std::string, TJsonValue>> FMembers; // object members
};

} // namespace vyr
