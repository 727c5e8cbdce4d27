// The remote protocol as a test client writes and reads it, independent of
// the stub's own codec: framing, hex numbers, target-order words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/base/hex.h"

namespace trellow::debug_tests {

inline std::string framed(const std::string& payload)
{
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
}

inline std::string hex_text(const std::string& text)
{
    std::string s;
    char b[3];
    for (char c : text) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        s += b;
    }
    return s;
}

// An address as the protocol writes it: lower-case digits, no prefix.
inline std::string hex(std::uint32_t v) { return sim::hex(v, 0, sim::HexCase::Lower).substr(2); }

// Eight hex digits of a target-order word as its value.
inline std::uint32_t le32(const std::string& digits)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16)) << (8 * i);
    return v;
}

} // namespace trellow::debug_tests
