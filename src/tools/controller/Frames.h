#pragma once
// The frames of the controller's serial service interface, as the emulator
// reads and writes them.
//
// Frames on the line: "{" code ... "}". The receiving side cuts a frame at the
// first "}", so no byte inside a frame that we can choose ever equals 0x7D; we
// keep 0x7B away from those bytes too, so that a frame that does get cut cannot
// start a false one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::controller {

using TBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t cFrameStart = 0x7B;  // "{"
constexpr std::uint8_t cFrameStop = 0x7D;   // "}"
constexpr std::uint8_t cEntryMarker = 0x08; // opens every monitor entry
constexpr std::uint8_t cSubscribeHead = 0x0A;
constexpr std::size_t cDataEntrySize = 5;
constexpr std::size_t cMaxDataLength = 250; // largest multiple of 5 in one byte

bool IsBraceByte(std::uint8_t byte);
// True when the high or the low byte of the raw value is a brace.
bool HasBraceByte(std::uint16_t raw);
// Moves each byte of the raw value that is a brace up by one (7B -> 7C, 7D -> 7E).
std::uint16_t NudgeAwayFromBraces(std::uint16_t raw);

// The sum of the bytes modulo 256.
std::uint8_t ChecksumOf(TBytes::const_iterator first, TBytes::const_iterator last);

// The frame's code: the two bytes after "{", or "" for a frame of fewer than four bytes.
std::string FrameCode(const TBytes& frame);

struct TSubscribeRequest {
    std::vector<std::uint8_t> Indices;
    std::string Fault; // empty when the frame is well formed
};

// Reads "{" "MC" len chk 0A (08 00 idx)* "}", braces included. A frame whose
// length, checksum or entries are wrong yields a Fault and no indices: a
// controller ignores it.
TSubscribeRequest ParseSubscribeFrame(const TBytes& frame);

// True only for exactly 7B 4D 45 00 00 7D.
bool IsUnsubscribeFrame(const TBytes& frame);

struct TMonitorValue {
    std::uint8_t Index;
    std::uint16_t Raw;
    bool Adjustable; // a default-curve value, which may be moved by a tenth
};

// A checksum equal to "{" or "}" would cut the frame at the receiver: moves the
// last adjustable value up by the smallest step (at most 7) that avoids it
// without putting a brace into the value itself. Without an adjustable value,
// or when no step helps, the values stay as they are.
void KeepChecksumAwayFromBraces(std::vector<TMonitorValue>& values);

// "{" "MD" len chk (08 00 idx hi lo)* "}". len counts the entry bytes, but
// never more than 250 (the byte cannot count more than 50 monitors).
TBytes BuildDataFrame(const std::vector<TMonitorValue>& values);

// "{" "IM" text "}": a text message (a fault, a warning, a change of state),
// the text as the controller's bytes (Windows-1252). A brace in the text
// would end or restart the frame at the receiver: "{" is sent as "(" and
// "}" as ")".
TBytes BuildMessageFrame(std::string_view Text);

// True when a byte between the braces equals "}", so the receiver loses part of the frame.
bool FrameWillBeCut(const TBytes& frame);

} // namespace vyr::controller
