/*
 * Keeps a fixed table of slots beside a bit mask that alone says which are live. Adding fills the
 * lowest free slot, removing clears just its bit, and matching scans the live slots in index
 * order.
 */
#include "sim/core/watchpoints.h"

#include <algorithm>

namespace trellow::sim {

std::optional<unsigned> Watchpoints::add(const Watchpoint& w)
{
    // Subtracting from UINT32_MAX keeps the test from overflowing: at 0xFFFFFFFC a length of 4
    // passes and 5 is refused. Zero is ruled out first, as length - 1 would wrap.
    if (w.length == 0 || w.length > kMaxLength || w.address > UINT32_MAX - (w.length - 1)) return std::nullopt;
    for (unsigned n = 0; n < kComparators; ++n) {
        if (used_ & (1u << n)) continue;
        slots_[n] = w;
        used_ |= 1u << n;
        return n;
    }
    return std::nullopt;
}

std::optional<unsigned> Watchpoints::remove(const Watchpoint& w)
{
    for (unsigned n = 0; n < kComparators; ++n) {
        // Equal watchpoints each hold a slot, so one call frees only the lowest.
        if (!(used_ & (1u << n)) || !(slots_[n] == w)) continue;
        used_ &= ~(1u << n);
        return n;
    }
    return std::nullopt;
}

std::optional<WatchHit> Watchpoints::match(std::uint32_t address, unsigned size, bool write) const
{
    // Inclusive ends, so that a range ending at the top of memory does not wrap.
    const std::uint64_t last = static_cast<std::uint64_t>(address) + size - 1;
    for (unsigned n = 0; n < kComparators; ++n) {
        if (!(used_ & (1u << n))) continue;
        const Watchpoint& w = slots_[n];
        if (w.kind == WatchKind::Write && !write) continue;
        if (w.kind == WatchKind::Read && write) continue;
        const std::uint64_t w_last = static_cast<std::uint64_t>(w.address) + w.length - 1;
        // A 4-byte access at 0x1000 overlaps a one-byte watch at 0x1002 and reports 0x1002, the
        // larger start.
        if (address <= w_last && w.address <= last) return WatchHit{w, std::max(address, w.address)};
    }
    return std::nullopt;
}

} // namespace trellow::sim
