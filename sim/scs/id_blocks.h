// Two blocks that only identify the core's debug components: the system
// control space's CoreSight ID registers (0xE000EFD0-0xE000EFFF) and the
// ROM table (0xE00FF000, window 0x1000) that lists the components (SCS,
// DWT, FPB, ITM, TPIU, ETM) by offset, with its MEMTYPE and IDs. A debugger
// walks them to find what the core has; firmware rarely reads them, but
// one that does gets the values the architecture prescribes rather than a
// bus fault. Everything is read-only.
//
// The IDs are the Cortex-M4's own; the ROM table's entries mark the TPIU
// and the ETM as not present, as the board models neither.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class ScsIds : public Peripheral {
public:
    explicit ScsIds(const BlockContext& ctx);
};

class RomTable : public Peripheral {
public:
    enum Reg : std::uint32_t { SCS = 0x000, DWT = 0x004, FPB = 0x008, ITM = 0x00C, TPIU = 0x010, ETM = 0x014,
                               END = 0x018, MEMTYPE = 0xFCC };
    // Fields, by register. An entry says where a component is, from the
    // table, and whether it is there.
    struct Entry {
        static constexpr Field PRESENT = bit(0);
        static constexpr Field FORMAT = bit(1);        // 32-bit entries
        static constexpr Field ADDRESS_OFFSET{12, 20}; // in 4 KB, two's complement
    };
    struct Memtype {
        static constexpr Field SYSMEM = bit(0); // system memory on the bus
    };

    explicit RomTable(const BlockContext& ctx);
};

} // namespace trellow::sim
