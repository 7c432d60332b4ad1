#pragma once
// A 64-bit fingerprint of a sequence of texts and numbers (FNV-1a): the same
// sequence gives the same value in every process and build, a different one
// almost surely another. Not for secrets: anyone can make two inputs collide
// on purpose.
#include <cstdint>
#include <string_view>

namespace vyr {

class TFingerprint {
  public:
    // Each text is followed by its length, so ("ab", "c") and ("a", "bc")
    // differ.
    TFingerprint& Add(std::string_view text) {
        for (const char c : text)
            AddByte(static_cast<unsigned char>(c));
        return Add(static_cast<uint64_t>(text.size()));
    }
    TFingerprint& Add(uint64_t value) {
        for (int shift = 0; shift < 64; shift += 8)
            AddByte(static_cast<unsigned char>(value >> shift));
        return *this;
    }
    TFingerprint& Add(int64_t value) { return Add(static_cast<uint64_t>(value)); }
    uint64_t Value() const { return FValue; }

  private:
    void AddByte(unsigned char byte) {
        FValue ^= byte;
        FValue *= 0x100000001B3ULL;
    }
    uint64_t FValue = 0xCBF29CE484222325ULL;
};

} // namespace vyr
