// How deep the stack has grown, from what SRAM still holds of its power-up
// pattern.
#pragma once

#include <cstdint>

#include "sim/core/elf_image.h"

namespace trellow::sim {

struct StackUsage {
    std::uint32_t base = 0;    // lowest address of the stack section
    std::uint32_t end = 0;     // one past its highest (the initial SP)
    std::uint32_t lowest = 0;  // lowest address written (end if none)
    std::uint32_t bytes() const { return end - lowest; }
    bool overflowed() const { return lowest < base; }
};

// The image's .stack section (or, without one, all SRAM above the statics)
// scanned in `sram`, the host bytes of the whole SRAM region, which came up
// filled with `pattern`.
StackUsage scan_stack(const ElfImage& image, const std::uint8_t* sram, std::uint32_t pattern);

} // namespace trellow::sim
