#pragma once
// The boiler controller's text messages ("IM" frames: faults, warnings,
// changes of state) as both services hold them, and the document in which
// the com service serves them and the data service reads them:
//
//   {"Messages":[{"Nr":7,"Time":"2026-12-16T19:20:01+01:00","UnixMs":1797448801123,"Text":"..."}]}
//
// oldest first. Nr counts the messages of one run of the com service from 1;
// UnixMs is the arrival in milliseconds since 1970 (UTC), Time the same
// moment as local time with its offset, for people. Text is what the
// controller sent, made safe to show (see ControllerMessageText).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

struct TControllerMessage {
    std::int64_t Nr = 0;
    std::int64_t UnixMs = 0;
    std::string Text;

    bool operator==(const TControllerMessage&) const = default;
};

// A message frame is at most a kilobyte on the line; what is kept and shown
// of it is cut to this many bytes of UTF-8.
inline constexpr std::size_t cMaxMessageTextBytes = 240;
// The com service keeps this many of the latest messages; a document brings
// no more.
inline constexpr std::size_t cMaxKeptMessages = 100;

// The text of a message frame's bytes after its code, as it is kept and
// shown: valid UTF-8 stays as it is, other bytes are read as Windows-1252
// (the controller's code page); line breaks and tabs become blanks, every
// other control character U+FFFD; blanks at either end are dropped; a text
// longer than cMaxMessageTextBytes is cut at a character and ends in "…".
// The result is valid UTF-8 without control characters.
std::string ControllerMessageText(std::string_view Bytes);

// "2026-12-16T19:20:01+01:00": the moment in the process's time zone.
std::string LocalIsoTime(std::int64_t UnixMs);

// The document above, compact, for the messages in the given order.
std::string ControllerMessagesToJSON(const std::vector<TControllerMessage>& Messages);

// The messages of a document, in its order. Raises EJSONError naming what is
// wrong: text that is no JSON, larger than 1 MB or nested deeper than 8
// levels, a root without a "Messages" array, an entry without an integer
// "Nr" and "UnixMs" or a string "Text". Texts are made safe again
// (ControllerMessageText); of more than cMaxKeptMessages entries only the
// last cMaxKeptMessages are returned.
std::vector<TControllerMessage> ParseControllerMessages(std::string_view Document);

} // namespace vyr
