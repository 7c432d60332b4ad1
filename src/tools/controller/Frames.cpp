/*
 * Turns monitor values and texts into outgoing frames, and checks and parses incoming ones. Data
 * frames and the checksum adjustment share one entry encoding, so KeepChecksumAwayFromBraces
 * predicts exactly the checksum that BuildDataFrame computes from the same values; it has to run
 * before the frame is built. The functions work on their arguments alone and keep no state between
 * calls.
 */
#include "tools/controller/Frames.h"

#include <algorithm>

namespace vyr::controller {

namespace {

TBytes EntryBytes(const std::vector<TMonitorValue>& values) {
    TBytes entries;
    for (const TMonitorValue& value : values) {
        entries.insert(entries.end(),
                       {cEntryMarker, 0x00, value.Index, static_cast<std::uint8_t>(value.Raw >> 8),
                        static_cast<std::uint8_t>(value.Raw)});
    }
    return entries;
}

// From 51 monitors on the length stays at 250; without the cap, 52 monitors (260 bytes) would wrap
// to a length of 4.
std::uint8_t DataLengthByte(std::size_t monitors) {
    return static_cast<std::uint8_t>(std::min(monitors * cDataEntrySize, cMaxDataLength));
}

} // namespace

bool IsBraceByte(std::uint8_t byte) {
    return byte == cFrameStart || byte == cFrameStop;
}

bool HasBraceByte(std::uint16_t raw) {
    return IsBraceByte(static_cast<std::uint8_t>(raw >> 8)) || IsBraceByte(static_cast<std::uint8_t>(raw));
}

std::uint16_t NudgeAwayFromBraces(std::uint16_t raw) {
    auto high = static_cast<std::uint8_t>(raw >> 8);
    auto low = static_cast<std::uint8_t>(raw);
    if (IsBraceByte(high))
        ++high;
    if (IsBraceByte(low))
        ++low;
    return static_cast<std::uint16_t>(high << 8 | low);
}

std::uint8_t ChecksumOf(TBytes::const_iterator first, TBytes::const_iterator last) {
    unsigned sum = 0;
    for (; first != last; ++first)
        sum += *first;
    return static_cast<std::uint8_t>(sum);
}

std::string FrameCode(const TBytes& frame) {
    if (frame.size() < 4)
        return "";
    return std::string{static_cast<char>(frame[1]), static_cast<char>(frame[2])};
}

TSubscribeRequest ParseSubscribeFrame(const TBytes& frame) {
    TSubscribeRequest request;
    // The shortest accepted frame has seven bytes: brace, two code bytes, length, checksum, head
    // and brace. The size is tested first so that reading frame[5] stays in bounds.
    if (frame.size() < 7 || frame[5] != cSubscribeHead) {
        request.Fault = "payload does not start with 0A";
        return request;
    }
    auto payloadBegin = frame.begin() + 5;
    auto payloadEnd = frame.end() - 1;
    // Two monitors make a payload of 1 + 2 x 3 = 7 bytes. The remainder test guarantees whole
    // entries, which the loop below relies on when it reads entry[2].
    if (frame[3] != payloadEnd - payloadBegin || (frame[3] - 1) % 3 != 0)
        request.Fault = "length byte does not match the payload";
    else if (frame[4] != ChecksumOf(payloadBegin, payloadEnd))
        request.Fault = "wrong checksum";
    for (auto entry = payloadBegin + 1; request.Fault.empty() && entry < payloadEnd; entry += 3) {
        if (entry[0] != cEntryMarker || entry[1] != 0)
            request.Fault = "monitor entry is not 08 00 INDEX";
        else
            request.Indices.push_back(entry[2]);
    }
    // A bad entry can follow good ones that were already collected, so those are discarded here.
    if (!request.Fault.empty())
        request.Indices.clear();
    return request;
}

bool IsUnsubscribeFrame(const TBytes& frame) {
    return frame == TBytes{cFrameStart, 'M', 'E', 0x00, 0x00, cFrameStop};
}

void KeepChecksumAwayFromBraces(std::vector<TMonitorValue>& values) {
    auto adjustable = std::find_if(values.rbegin(), values.rend(), [](auto& v) { return v.Adjustable; });
    if (adjustable == values.rend())
        return;
    std::uint16_t original = adjustable->Raw;
    // Step 0 tests the value as it is. A raw value of 0x0102 with checksum 0x7D moves to 0x0103,
    // which gives 0x7E and ends the search.
    for (std::uint16_t step = 0; step < 8; ++step) {
        adjustable->Raw = static_cast<std::uint16_t>(original + step);
        TBytes entries = EntryBytes(values);
        if (!HasBraceByte(adjustable->Raw) && !IsBraceByte(ChecksumOf(entries.begin(), entries.end())))
            return;
    }
    adjustable->Raw = original;
}

TBytes BuildDataFrame(const std::vector<TMonitorValue>& values) {
    TBytes frame = EntryBytes(values);
    const std::uint8_t checksum = ChecksumOf(frame.begin(), frame.end());
    // The header goes in after the sum is taken, so the checksum covers the entries alone.
    frame.insert(frame.begin(), {cFrameStart, 'M', 'D', DataLengthByte(values.size()), checksum});
    frame.push_back(cFrameStop);
    return frame;
}

TBytes BuildMessageFrame(std::string_view Text) {
    TBytes frame{cFrameStart, 'I', 'M'};
    for (const char c : Text) {
        const auto byte = static_cast<std::uint8_t>(c);
        frame.push_back(byte == cFrameStart ? '(' : byte == cFrameStop ? ')' : byte);
    }
    frame.push_back(cFrameStop);
    return frame;
}

bool FrameWillBeCut(const TBytes& frame) {
    // The search leaves out the opening and closing braces; the frame must hold at least these two
    // bytes.
    return std::find(frame.begin() + 1, frame.end() - 1, cFrameStop) != frame.end() - 1;
}

} // namespace vyr::controller
