#include "sim/scs/id_blocks.h"

#include <array>

#include "sim/scs/coresight_ids.h"

namespace trellow::sim {
namespace {

constexpr Register entry(std::uint32_t offset, const char* name, std::uint32_t value)
{
    return {.offset = offset, .name = name, .widths = W32, .reset = value, .access = Access::ReadOnly, .holds = 0};
}

// The ID registers sit at the top of the SCS's last 4 KB: offset 0 here is 0xE000EFD0.
constexpr auto kScsIdsAtTop = with_ids(std::array<Register, 0>{},
                                       {.pid = {0x0C, 0xB0, 0x0B, 0x00, 0x04, 0, 0, 0}, .cid = {0x0D, 0xE0, 0x05, 0xB1}});
constexpr std::array<Register, 12> kScsIds = [] {
    std::array<Register, 12> t = kScsIdsAtTop;
    for (Register& r : t) r.offset -= 0xFD0;
    return t;
}();
static_assert(well_formed(kScsIds));

// Each entry: the component's offset from the table (two's complement),
// format 32-bit (bit 1), present (bit 0).
constexpr std::array<Register, 8> kEntries = {
    entry(RomTable::SCS, "SCS", 0xFFF0'F003), entry(RomTable::DWT, "DWT", 0xFFF0'2003),
    entry(RomTable::FPB, "FPB", 0xFFF0'3003), entry(RomTable::ITM, "ITM", 0xFFF0'1003),
    entry(RomTable::TPIU, "TPIU", 0xFFF4'1002), entry(RomTable::ETM, "ETM", 0xFFF4'2002),
    entry(RomTable::END, "END", 0), entry(RomTable::MEMTYPE, "MEMTYPE", 0x1), // system memory on the bus
};
constexpr auto kRomTable =
    with_ids(kEntries, {.pid = {0xC4, 0xB4, 0x0B, 0x00, 0x04, 0, 0, 0}, .cid = {0x0D, 0x10, 0x05, 0xB1}});
static_assert(well_formed(kRomTable));

} // namespace

ScsIds::ScsIds(const BlockContext& ctx) : Peripheral(ctx, kScsIds) { reset(); }
RomTable::RomTable(const BlockContext& ctx) : Peripheral(ctx, kRomTable) { reset(); }

} // namespace trellow::sim
