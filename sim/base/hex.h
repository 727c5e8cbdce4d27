// Numbers in hex, as every message and output of the board writes them:
// "0x0000695A" for register values in guest errors; addresses in lower
// case, alike in the JSON trace ("0x20000100") and the summary (stop
// reasons, faults, "+0x1c" after a symbol's name).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace trellow::sim {

enum class HexCase { Upper, Lower };

// "0x" and at least `digits` digits, zero-padded; 0 digits: as many as the
// value needs.
inline std::string hex(std::uint32_t value, int digits = 8, HexCase letters = HexCase::Upper)
{
    char text[16];
    std::snprintf(text, sizeof text, letters == HexCase::Upper ? "0x%0*X" : "0x%0*x", digits,
                  static_cast<unsigned>(value));
    return text;
}

} // namespace trellow::sim
