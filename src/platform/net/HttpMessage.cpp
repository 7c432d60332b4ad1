/*
 * Helpers for the text of HTTP messages: header look-up, decoding of URL parameters, dates in both
 * directions and cleaning of header values. They share no changing state, just the month table
 * that HttpDate and ParseHttpDate both use.
 */
#include "platform/net/HttpMessage.h"

#include "platform/core/Text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace vyr {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string THttpRequest::Header(std::string_view name) const {
    // The first match wins. A missing header and one with an empty value both give an empty
    // string.
    for (const auto& [key, value] : Headers) {
        if (EqualsNoCase(key, name))
            return value;
    }
    return {};
}

std::string UrlDecode(std::string_view text, bool plusAsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape without two hex digits behind it is kept as it stands, so "100%" stays "100%".
        // "%41" gives 4 * 16 + 1 = 65, an "A". Decoded text is not looked at again: "%2541"
        // becomes "%41".
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusAsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool AppendParams(std::string_view query, std::vector<std::string>& params) {
    while (!query.empty()) {
        // The limit counts what params held before the call too. On false, the pieces added so far
        // stay in it.
        if (params.size() >= MaxRequestParams)
            return false;
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty())
            params.push_back(UrlDecode(piece, true));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return true;
}

std::string HttpDate(std::chrono::system_clock::time_point When) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(When);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    // The names come from the tables and not from strftime, whose names follow the locale.
    // Fractions of a second are lost, so a time read back with ParseHttpDate may differ from the
    // original.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                  utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view Text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions, English names.
    if (Text.size() != 29 || Text.substr(3, 2) != ", " || Text.substr(25) != " GMT")
        return std::nullopt;
    // Takes digits alone; a general number parser would also let through signs or leading blanks,
    // such as " 6".
    const auto number = [&Text](std::size_t at, std::size_t length, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (Text[i] < '0' || Text[i] > '9')
                return false;
            value = value * 10 + (Text[i] - '0');
        }
        return true;
    };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!number(5, 2, day) || Text[7] != ' ' || Text[11] != ' ' || !number(12, 4, year) || Text[16] != ' ' ||
        !number(17, 2, hour) || Text[19] != ':' || !number(20, 2, minute) || Text[22] != ':' ||
        !number(23, 2, second))
        return std::nullopt;
    const auto month = std::find(std::begin(kMonths), std::end(kMonths), Text.substr(8, 3));
    // Second 60 allows for a leap second. The sum below carries it over, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (month == std::end(kMonths) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{unsigned(month - std::begin(kMonths) + 1)},
                                           std::chrono::day{unsigned(day)}};
    // Catches days the month does not have, such as 00 or 30 Feb.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

std::string SanitizeHeaderText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // dropped; as it is, UTF-8 text passes through.
        const auto byte = static_cast<unsigned char>(c);
        // Carriage return and line feed are dropped here, so the result cannot end its header line
        // early.
        if (byte == '\t' || (byte >= 0x20 && byte != 0x7F))
            out.push_back(c);
    }
    return out;
}

} // namespace vyr
