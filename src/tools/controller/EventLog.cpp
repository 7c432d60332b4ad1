/*
 * Prefixes each log text with the current local time and writes it to one of the two standard
 * streams, and turns raw bytes into readable text for such lines.
 */
#include "tools/controller/EventLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace vyr::controller {

std::string TimeStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Both parts come from the one clock reading above, so the milliseconds belong to the printed
    // second; the remainder drops the whole seconds.
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string HexBytes(const TBytes& bytes) {
    std::string text;
    char hex[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        if (!text.empty())
            text += ' ';
        text += hex;
    }
    return text;
}

void LogLine(const std::string& text) {
    std::cout << TimeStamp() << ' ' << text << std::endl;
}

void LogWarning(const std::string& text) {
    std::cerr << TimeStamp() << " warning: " << text << std::endl;
}

} // namespace vyr::controller
