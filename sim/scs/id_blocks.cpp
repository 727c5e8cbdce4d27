#include "sim/scs/id_blocks.h"

#include <array>

#include "sim/scs/coresight_ids.h"

namespace trellow::sim {
namespace {

constexpr Register entry(std::uint32_t offset, const char* name, std::uint32_t value)
{
    return {.offset = offset, .name = name, .widths = W32, .reset = value, .access = Access::ReadOnly, .holds = 0};
}

// Where the core puts the table and its components.
constexpr std::uint32_t kRomTableBase = 0xE00F'F000;
constexpr std::uint32_t kScsBase = 0xE000'E000, kItmBase = 0xE000'0000, kDwtBase = 0xE000'1000,
                        kFpbBase = 0xE000'2000, kTpiuBase = 0xE004'0000, kEtmBase = 0xE004'1000;

// The table's entry for the component at `base`.
constexpr Register component(std::uint32_t offset, const char* name, std::uint32_t base, bool present)
{
    using Entry = RomTable::Entry;
    return entry(offset, name,
                 Entry::ADDRESS_OFFSET.place((base - kRomTableBase) / 0x1000) | Entry::FORMAT.mask() |
                     Entry::PRESENT.place(present));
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

// The TPIU and the ETM are listed but marked absent; a zero entry ends the list.
constexpr std::array<Register, 8> kEntries = {
    component(RomTable::SCS, "SCS", kScsBase, true),     component(RomTable::DWT, "DWT", kDwtBase, true),
    component(RomTable::FPB, "FPB", kFpbBase, true),     component(RomTable::ITM, "ITM", kItmBase, true),
    component(RomTable::TPIU, "TPIU", kTpiuBase, false), component(RomTable::ETM, "ETM", kEtmBase, false),
    entry(RomTable::END, "END", 0),
    entry(RomTable::MEMTYPE, "MEMTYPE", RomTable::Memtype::SYSMEM.mask()),
};
constexpr auto kRomTable =
    with_ids(kEntries, {.pid = {0xC4, 0xB4, 0x0B, 0x00, 0x04, 0, 0, 0}, .cid = {0x0D, 0x10, 0x05, 0xB1}});
static_assert(well_formed(kRomTable));

} // namespace

ScsIds::ScsIds(const BlockContext& ctx) : Peripheral(ctx, kScsIds) { reset(); }
RomTable::RomTable(const BlockContext& ctx) : Peripheral(ctx, kRomTable) { reset(); }

} // namespace trellow::sim
