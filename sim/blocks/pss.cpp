/*
 * Keeps the supply settings behind a key: a write to KEY sets or clears unlocked_, which decides
 * both what KEY reads back and whether CTL0 takes a write. IE is stored whatever the lock says,
 * and the interrupt output is declared but never driven here.
 */
#include "sim/blocks/pss.h"

namespace trellow::sim {

namespace {

// Together 0x34FF: bits 8, 9 and 11 and those above 13 belong to no field and are not writable.
constexpr std::uint32_t kCtl0Bits = Pss::Ctl0::SVSMHOFF.mask() | Pss::Ctl0::SVSMHLP.mask() | Pss::Ctl0::SVSMHS.mask() |
                                    Pss::Ctl0::SVSMHTH.mask() | Pss::Ctl0::SVMHOE.mask() |
                                    Pss::Ctl0::SVMHOUTPOLAL.mask() | Pss::Ctl0::DCDC_FORCE.mask() |
                                    Pss::Ctl0::VCORETRAN.mask();

// KEY shows the lock, not what was written; IFG never rises (the supply
// never fails).
constexpr Register kRegisters[] = {
    {.offset = Pss::KEY, .name = "KEY", .widths = W16 | W32, .reset = Pss::kLocked, .writable = 0xFFFF, .holds = 0},
    {.offset = Pss::CTL0, .name = "CTL0", .widths = W8 | W16 | W32, .reset = Pss::Ctl0::VCORETRAN.place(1),
     .writable = kCtl0Bits},
    {.offset = Pss::IE, .name = "IE", .widths = W8 | W16 | W32, .writable = Pss::Flags::SVSMH.mask()},
    {.offset = Pss::IFG, .name = "IFG", .widths = W8 | W16 | W32, .access = Access::ReadOnly},
    {.offset = Pss::CLRIFG, .name = "CLRIFG", .widths = W8 | W16 | W32, .writable = Pss::Flags::SVSMH.mask(), .holds = 0},
};
static_assert(well_formed(kRegisters));

} // namespace

Pss::Pss(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    declare_output(irq_);
    reset();
}

void Pss::reset()
{
    Peripheral::reset();
    // The lock lives outside the register table, so the base reset does not restore it.
    unlocked_ = false;
}

std::uint32_t Pss::peek(const Register& r) const
{
    if (r.offset == KEY) return unlocked_ ? 0 : kLocked;
    return stored(r);
}

void Pss::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    // Only the low halfword counts: 0x0001695A unlocks as 0x695A does, and any other low half
    // locks again.
    case KEY: unlocked_ = (value & 0xFFFF) == kKey; return;
    case CTL0:
        if (!unlocked_) {
            // Returning before store leaves the earlier settings whole.
            guest_error(r.offset, "CTL0 write of " + hex(value) + " while KEY is locked ignored");
            return;
        }
        store(r, value);
        return;
    case CLRIFG: return; // nothing ever rises to clear
    default: store(r, value); return;
    }
}

} // namespace trellow::sim
