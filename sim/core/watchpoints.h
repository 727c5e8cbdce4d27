// The data watchpoints a debugger sets, as the core's DWT comparators hold
// them: four, each an address range and the kind of access it matches.
// The board asks the engine to report accesses to a comparator's range only
// while one is set, so a run without watchpoints does no work for them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace trellow::sim {

enum class WatchKind { Write, Read, Access };

struct Watchpoint {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    WatchKind kind = WatchKind::Write;
    bool operator==(const Watchpoint&) const = default;
};

// A watchpoint an access hit: which one, and the first watched byte it touched.
struct WatchHit {
    Watchpoint watchpoint;
    std::uint32_t address = 0;
};

class Watchpoints {
public:
    static constexpr unsigned kComparators = 4;
    // The widest range one comparator covers (its mask field reaches 2^15).
    static constexpr std::uint32_t kMaxLength = 0x8000;

    // The comparator taken, or nullopt when all four are in use or the
    // range is empty, too long or wraps past the top of the address space.
    std::optional<unsigned> add(const Watchpoint& w);
    // The comparator freed, or nullopt when no comparator holds `w`.
    std::optional<unsigned> remove(const Watchpoint& w);
    bool empty() const { return used_ == 0; }
    void clear() { used_ = 0; }
    const Watchpoint& at(unsigned comparator) const { return slots_[comparator]; }

    // The first comparator an access of `size` bytes at `address` hits: a
    // write comparator matches stores, a read one loads, an access one both.
    std::optional<WatchHit> match(std::uint32_t address, unsigned size, bool write) const;

private:
    std::array<Watchpoint, kComparators> slots_{};
    unsigned used_ = 0; // bit n: comparator n holds slots_[n]
};

} // namespace trellow::sim
