/*
 * Builds a JSON tree in memory and renders it as text by recursion. Add grows arrays and objects
 * in place; ToCompact and ToPretty start from an empty string that the two recursive writers
 * append to. Both hand a value that is not a container to WriteScalar, so the two layouts differ
 * only in blanks and line breaks. Strings are stored raw in the tree and escaped while writing.
 */
#include "platform/core/JsonWriter.h"

#include "platform/core/Regional.h"

#include <cmath>
#include <stdexcept>

namespace vyr {

namespace {

const char* EscapeOf(char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '/':
        return "\\/";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        return nullptr;
    }
}

// The blanks are per level: indent 4 at level 2 starts the new line with 8 of them.
void AppendLineBreak(std::string& out, int indent, int level) {
    out += "\r\n";
    out.append(static_cast<std::size_t>(indent * level), ' ');
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (const char* escape = EscapeOf(c)) {
            out += escape;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Any other control character (a name typed with one) would make
            // the whole document invalid JSON.
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u00";
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendJsonFloat(std::string& out, double v) {
    // JSON has no notation for NaN or infinity, and FloatToStrGeneral would return them as bare
    // words.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out += FloatToStrGeneral(v, '.');
}

void AppendJsonInteger(std::string& out, int64_t v) {
    out += std::to_string(v);
}

TJsonValue TJsonValue::Boolean(bool b) {
    TJsonValue v;
    v.FKind = TKind::jkBoolean;
    v.FBoolean = b;
    return v;
}

TJsonValue TJsonValue::Integer(int64_t i) {
    TJsonValue v;
    v.FKind = TKind::jkInteger;
    v.FInteger = i;
    return v;
}

TJsonValue TJsonValue::Float(double f) {
    TJsonValue v;
    v.FKind = TKind::jkFloat;
    v.FFloat = f;
    return v;
}

TJsonValue TJsonValue::String(std::string text) {
    TJsonValue v;
    v.FKind = TKind::jkString;
    v.FString = std::move(text);
    return v;
}

TJsonValue TJsonValue::Array() {
    TJsonValue v;
    v.FKind = TKind::jkArray;
    return v;
}

TJsonValue TJsonValue::Object() {
    TJsonValue v;
    v.FKind = TKind::jkObject;
    return v;
}

// The returned reference points into the vector, so the next Add to the same array may reallocate
// and leave it dangling. Finish filling one element before adding another.
TJsonValue& TJsonValue::Add(TJsonValue element) {
    if (FKind != TKind::jkArray)
        throw std::logic_error("TJsonValue::Add(element) on a value that is not an array");
    FElements.push_back(std::move(element));
    return FElements.back();
}

// Keys are not compared: adding one twice writes both members. The reference lives only as long as
// the one for array elements.
TJsonValue& TJsonValue::Add(std::string key, TJsonValue value) {
    if (FKind != TKind::jkObject)
        throw std::logic_error("TJsonValue::Add(key, value) on a value that is not an object");
    FMembers.emplace_back(std::move(key), std::move(value));
    return FMembers.back().second;
}

std::string TJsonValue::ToCompact() const {
    std::string out;
    WriteCompact(out);
    return out;
}

std::string TJsonValue::ToPretty(int indent) const {
    std::string out;
    WritePretty(out, indent, 0);
    return out;
}

void TJsonValue::WriteScalar(std::string& out) const {
    switch (FKind) {
    case TKind::jkNull:
        out += "null";
        break;
    case TKind::jkBoolean:
        out += FBoolean ? "true" : "false";
        break;
    case TKind::jkInteger:
        AppendJsonInteger(out, FInteger);
        break;
    case TKind::jkFloat:
        AppendJsonFloat(out, FFloat);
        break;
    case TKind::jkString:
        AppendJsonString(out, FString);
        break;
    // Both writers deal with containers before they get here.
    case TKind::jkArray:
    case TKind::jkObject:
        break;
    }
}

void TJsonValue::WriteCompact(std::string& out) const {
    if (FKind == TKind::jkArray) {
        out += '[';
        for (std::size_t i = 0; i < FElements.size(); ++i) {
            if (i > 0)
                out += ',';
            FElements[i].WriteCompact(out);
        }
        out += ']';
    } else if (FKind == TKind::jkObject) {
        out += '{';
        for (std::size_t i = 0; i < FMembers.size(); ++i) {
            if (i > 0)
                out += ',';
            AppendJsonString(out, FMembers[i].first);
            out += ':';
            FMembers[i].second.WriteCompact(out);
        }
        out += '}';
    } else {
        WriteScalar(out);
    }
}

void TJsonValue::WritePretty(std::string& out, int indent, int level) const {
    if (FKind == TKind::jkArray) {
        out += '[';
        for (std::size_t i = 0; i < FElements.size(); ++i) {
            AppendLineBreak(out, indent, level + 1);
            FElements[i].WritePretty(out, indent, level + 1);
            if (i + 1 < FElements.size())
                out += ',';
        }
        // This break does not depend on the loop, so an empty array still puts its closing bracket
        // on a line of its own.
        AppendLineBreak(out, indent, level);
        out += ']';
    } else if (FKind == TKind::jkObject) {
        out += '{';
        for (std::size_t i = 0; i < FMembers.size(); ++i) {
            AppendLineBreak(out, indent, level + 1);
            AppendJsonString(out, FMembers[i].first);
            out += ": ";
            // The value gets the level of its key's line, so a nested container's closing bracket
            // lines up with the key.
            FMembers[i].second.WritePretty(out, indent, level + 1);
            if (i + 1 < FMembers.size())
                out += ',';
        }
        AppendLineBreak(out, indent, level);
        out += '}';
    } else {
        WriteScalar(out);
    }
}

} // namespace vyr
