/*
 * Finds an address's region by linear scan; the first match wins.
 */
#include "sim/chip/memory_map.h"

namespace trellow::sim {

const Region* region_at(std::uint32_t address)
{
    for (const Region& r : kMemoryMap)
        if (r.contains(address)) return &r;
    return nullptr;
}

} // namespace trellow::sim
