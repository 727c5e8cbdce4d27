// The identification registers at the top of each 4 KB debug component
// (PID4-PID7 at 0xFD0, PID0-PID3 at 0xFE0, CID0-CID3 at 0xFF0), as the
// CoreSight architecture lays them out: one byte each in a word, read-only.
// Debuggers walk the ROM table and read these to find the components.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/model/peripheral.h"

namespace trellow::sim {

struct CoreSightIds {
    std::array<std::uint8_t, 8> pid; // PID0 .. PID7
    std::array<std::uint8_t, 4> cid; // CID0 .. CID3
};

// `registers` followed by the twelve ID registers.
template <std::size_t N>
constexpr std::array<Register, N + 12> with_ids(const std::array<Register, N>& registers, const CoreSightIds& ids)
{
    constexpr const char* kNames[12] = {"PID4", "PID5", "PID6", "PID7", "PID0", "PID1",
                                        "PID2", "PID3", "CID0", "CID1", "CID2", "CID3"};
    std::array<Register, N + 12> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = registers[i];
    for (std::size_t i = 0; i < 12; ++i) {
        const std::uint8_t value = i < 4 ? ids.pid[4 + i] : i < 8 ? ids.pid[i - 4] : ids.cid[i - 8];
        out[N + i] = {.offset = static_cast<std::uint32_t>(0xFD0 + 4 * i), .name = kNames[i], .widths = W32,
                      .reset = value, .writable = 0, .access = Access::ReadOnly, .holds = 0};
    }
    return out;
}

} // namespace trellow::sim
