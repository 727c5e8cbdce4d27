/*
 * Searches kMemoryMap by device or by address; a missing device throws, while an address outside
 * every region gives null.
 */
#include "sim/memory_map.h"

#include <stdexcept>

namespace trellow::sim {

const Region& region(Device device)
{
    for (const Region& r : kMemoryMap)
        if (r.device == device) return r;
    throw std::logic_error("device missing from the memory map");
}

const Region* region_at(std::uint32_t address)
{
    for (const Region& r : kMemoryMap)
        if (r.contains(address)) return &r;
    return nullptr;
}

} // namespace trellow::sim
