#include "sim/core/stack_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "sim/chip/memory_map.h"

namespace trellow::sim {

StackUsage scan_stack(const ElfImage& image, const std::uint8_t* sram_bytes, std::uint32_t pattern)
{
    const Region& sram = region("SRAM");
    std::uint32_t statics_end = sram.base;
    std::optional<Section> stack;
    for (const Section& sec : image.sections()) {
        if (!sram.contains(sec.address)) continue;
        if (sec.name == ".stack") stack = sec;
        else statics_end = std::max(statics_end, sec.address + sec.size);
    }
    statics_end = (statics_end + 3) & ~3u;
    // Without a stack section, all SRAM above the statics is the stack's.
    StackUsage u;
    u.base = stack ? stack->address : statics_end;
    u.end = stack ? stack->address + stack->size : sram.end();
    // The lowest word below the stack's end that no longer holds the
    // power-up pattern; static storage below it is left out.
    u.lowest = u.end;
    for (std::uint32_t a = statics_end; a + 4 <= u.end; a += 4) {
        std::uint32_t w;
        std::memcpy(&w, sram_bytes + (a - sram.base), 4);
        if (w != pattern) {
            u.lowest = a;
            break;
        }
    }
    return u;
}

} // namespace trellow::sim
