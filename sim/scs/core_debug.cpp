/*
 * Models the core's debug registers as the firmware sees them with halting debug off. DHCSR is
 * computed when read and ignores writes, while DCRSR, DCRDR and DEMCR are plain storage limited by
 * their masks. The trace enable in DEMCR also drives the trcena output, which is refreshed on
 * reset, write and preset so that it follows the register.
 */
#include "sim/scs/core_debug.h"

namespace trellow::sim {
namespace {

using Dcrsr = CoreDebug::Dcrsr;
using Demcr = CoreDebug::Demcr;

// What a debugger's transfer request and DEMCR's vector catches, monitor
// bits and TRCENA hold.
constexpr std::uint32_t kDcrsrBits = Dcrsr::REGSEL.mask() | Dcrsr::REGWnR.mask();
constexpr std::uint32_t kDemcrBits = Demcr::VC_CORERESET.mask() | Demcr::VC_MMERR.mask() | Demcr::VC_NOCPERR.mask() |
                                     Demcr::VC_CHKERR.mask() | Demcr::VC_STATERR.mask() | Demcr::VC_BUSERR.mask() |
                                     Demcr::VC_INTERR.mask() | Demcr::VC_HARDERR.mask() | Demcr::MON_EN.mask() |
                                     Demcr::MON_PEND.mask() | Demcr::MON_STEP.mask() | Demcr::MON_REQ.mask() |
                                     Demcr::TRCENA.mask();
constexpr Register kRegisters[] = {
    {.offset = CoreDebug::DHCSR, .name = "DHCSR", .widths = W32, .holds = 0},
    {.offset = CoreDebug::DCRSR, .name = "DCRSR", .widths = W32, .writable = kDcrsrBits, .holds = kDcrsrBits},
    {.offset = CoreDebug::DCRDR, .name = "DCRDR", .widths = W32, .writable = ~0u},
    {.offset = CoreDebug::DEMCR, .name = "DEMCR", .widths = W32, .writable = kDemcrBits, .holds = kDemcrBits},
};
static_assert(well_formed(kRegisters));

} // namespace

CoreDebug::CoreDebug(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    declare_output(trcena);
    reset();
}

void CoreDebug::reset()
{
    Peripheral::reset();
    // The first DHCSR read after a reset reports S_RESET_ST; later reads show only S_RETIRE_ST
    // until the next reset.
    reset_seen_ = true;
    trcena.set(false);
}

std::uint32_t CoreDebug::peek(const Register& r) const
{
    if (r.offset == DHCSR) return Dhcsr::S_RETIRE_ST.mask() | Dhcsr::S_RESET_ST.place(reset_seen_);
    return stored(r);
}

void CoreDebug::on_read(const Register& r, std::uint32_t)
{
    // Cleared here rather than in peek(), which is const and leaves the sticky flag alone.
    if (r.offset == DHCSR) reset_seen_ = false;
}

void CoreDebug::write_register(const Register& r, std::uint32_t value)
{
    if (r.offset == DHCSR) {
        // The key is the upper halfword: 0xA05F0001 passes without a message, 0x00000001 is
        // reported, and neither changes any state.
        if (Dhcsr::DBGKEY.get(value) != kDhcsrKey)
            guest_error(r.offset, "DHCSR write of " + hex(value) + " without the key 0xA05F ignored");
        return; // software cannot set C_DEBUGEN, and the other controls need it
    }
    store(r, value);
    // trace_enabled() is not given the new value, so the store has to come first.
    if (r.offset == DEMCR) trcena.set(trace_enabled());
}

void CoreDebug::on_preset(const Register& r)
{
    // A preset does not pass through write_register() here, so the output is brought into line
    // separately.
    if (r.offset == DEMCR) trcena.set(trace_enabled());
}

} // namespace trellow::sim
