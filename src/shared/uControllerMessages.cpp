/*
 * Turns the raw bytes of a controller message into displayable UTF-8 and carries lists of messages
 * through a compact JSON document and back. Incoming bytes are decoded, then rid of control
 * characters, then cut to length. The writer takes each text as it stands in the message, while
 * the reader sends it through the same three steps again. Malformed documents are refused with
 * EJSONError.
 */
#include "shared/uControllerMessages.h"

#include "platform/core/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace vyr {

namespace {

using json = nlohmann::json;

constexpr std::size_t cMaxDocumentSize = 1024 * 1024;
constexpr int cMaxNesting = 8;
constexpr std::string_view cReplacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view cEllipsis = "\xE2\x80\xA6";    // U+2026

// The code point of a well-formed sequence of `length` bytes at `at`.
char32_t CodePointAt(std::string_view Text, std::size_t At, std::size_t Length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[At + i]); };
    // The lead byte gives its low bits and each further byte six: C3 B6 becomes (0x03 << 6) | 0x36
    // = 0xF6, the letter ö.
    switch (Length) {
    case 1:
        return byte(0);
    case 2:
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
               (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool IsControl(char32_t c) {
    // Tested on code points, not bytes: 0x80 to 0x9F are controls as code points but ordinary
    // continuation bytes inside characters such as Ö (C3 96).
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
bool IsBlankingControl(char32_t c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Valid UTF-8 in, controls replaced, and blanks at the ends dropped.
std::string WithoutControls(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t length = Utf8SequenceLength(Text, i);
        const char32_t c = CodePointAt(Text, i, length);
        if (!IsControl(c))
            out.append(Text.substr(i, length));
        else if (IsBlankingControl(c))
            out += ' ';
        else
            out += cReplacement;
        i += length;
    }
    // Tabs and line breaks are blanks by now, so they are trimmed here as well; a text of nothing
    // else comes out empty.
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// At most cMaxMessageTextBytes, cut at the start of a character.
std::string CutToLimit(std::string Text) {
    if (Text.size() <= cMaxMessageTextBytes)
        return Text;
    // Room for the three bytes of the ellipsis is held back: of 300 ASCII letters 237 stay and the
    // result has 240 bytes. A two-byte character starting at offset 236 would end at 238 and is
    // dropped whole.
    std::size_t end = 0;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t next = i + Utf8SequenceLength(Text, i);
        if (next + cEllipsis.size() > cMaxMessageTextBytes)
            break;
        end = i = next;
    }
    Text.resize(end);
    return Text + std::string(cEllipsis);
}

std::int64_t IntegerMember(const json& Entry, const char* Name) {
    const auto it = Entry.find(Name);
    // A literal such as 7.0 counts as a float and is refused. Values above INT64_MAX are stored
    // unsigned and would turn negative in the conversion below.
    if (it == Entry.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        throw EJSONError(std::string("a message has no integer \"") + Name + "\"");
    return it->get<std::int64_t>();
}

TControllerMessage MessageOf(const json& Entry) {
    if (!Entry.is_object())
        throw EJSONError("a message is no object");
    const auto text = Entry.find("Text");
    if (text == Entry.end() || !text->is_string())
        throw EJSONError("a message has no string \"Text\"");
    return {IntegerMember(Entry, "Nr"), IntegerMember(Entry, "UnixMs"),
            ControllerMessageText(text->get_ref<const std::string&>())};
}

json ParseBounded(std::string_view Document) {
    if (Document.size() > cMaxDocumentSize)
        throw EJSONError("the messages document is larger than " + std::to_string(cMaxDocumentSize) +
                         " bytes");
    // Called while parsing, so too deep a document stops before it is built up. The root has depth
    // 0; the members of a message sit at depth 3.
    const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
        if (depth > cMaxNesting)
            throw EJSONError("the messages document nests deeper than " + std::to_string(cMaxNesting) +
                             " levels");
        return true;
    };
    try {
        return json::parse(Document, depthLimit);
    } catch (const json::exception&) {
        throw EJSONError("the messages document is no JSON");
    }
}

} // namespace

std::string ControllerMessageText(std::string_view Bytes) {
    // One invalid byte makes the whole text Windows-1252; the two encodings are not mixed. The cut
    // comes last because a one-byte control can grow to three bytes as U+FFFD.
    const std::string text = IsValidUtf8(Bytes) ? std::string(Bytes) : Cp1252ToUtf8(Bytes);
    return CutToLimit(WithoutControls(text));
}

std::string LocalIsoTime(std::int64_t UnixMs) {
    // Rounds down before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain division would
    // give 0, a second too late.
    const std::time_t seconds = static_cast<std::time_t>(UnixMs >= 0 ? UnixMs / 1000 : (UnixMs - 999) / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return {};
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    if (length < 5)
        return {};
    // strftime's "+0100" as ISO 8601 writes it, "+01:00".
    std::string iso(text, length);
    iso.insert(iso.size() - 2, ":");
    return iso;
}

std::string ControllerMessagesToJSON(const std::vector<TControllerMessage>& Messages) {
    TJsonValue list = TJsonValue::Array();
    for (const TControllerMessage& message : Messages) {
        TJsonValue& entry = list.Add(TJsonValue::Object());
        entry.Add("Nr", TJsonValue::Integer(message.Nr));
        entry.Add("Time", TJsonValue::String(LocalIsoTime(message.UnixMs)));
        entry.Add("UnixMs", TJsonValue::Integer(message.UnixMs));
        entry.Add("Text", TJsonValue::String(message.Text));
    }
    TJsonValue document = TJsonValue::Object();
    document.Add("Messages", std::move(list));
    return document.ToCompact();
}

std::vector<TControllerMessage> ParseControllerMessages(std::string_view Document) {
    const json doc = ParseBounded(Document);
    const auto list = doc.is_object() ? doc.find("Messages") : doc.end();
    if (!doc.is_object() || list == doc.end() || !list->is_array())
        throw EJSONError("the messages document has no \"Messages\" array");
    // Of 103 entries the first 3 are skipped, and unchecked: a faulty one among them raises
    // nothing.
    const std::size_t skip = list->size() > cMaxKeptMessages ? list->size() - cMaxKeptMessages : 0;
    std::vector<TControllerMessage> messages;
    for (std::size_t i = skip; i < list->size(); ++i)
        messages.push_back(MessageOf((*list)[i]));
    return messages;
}

} // namespace vyr
