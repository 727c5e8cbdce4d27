#include "sim/scs/core_debug.h"

namespace trellow::sim {
namespace {

// VC_CORERESET, VC_MMERR .. VC_HARDERR, MON_EN .. MON_REQ, TRCENA.
constexpr std::uint32_t kDemcrWritable = 0x010F'07F1;
constexpr Register kRegisters[] = {
    {.offset = CoreDebug::DHCSR, .name = "DHCSR", .widths = W32, .reset = 0, .writable = 0, .holds = 0},
    {.offset = CoreDebug::DCRSR, .name = "DCRSR", .widths = W32, .reset = 0, .writable = 0x0001'007F,
     .holds = 0x0001'007F},
    {.offset = CoreDebug::DCRDR, .name = "DCRDR", .widths = W32, .reset = 0, .writable = ~0u},
    {.offset = CoreDebug::DEMCR, .name = "DEMCR", .widths = W32, .reset = 0, .writable = kDemcrWritable,
     .holds = kDemcrWritable},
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
    reset_seen_ = true;
    trcena.set(false);
}

std::uint32_t CoreDebug::peek(const Register& r) const
{
    if (r.offset == DHCSR) return kSRetireSt | (reset_seen_ ? kSResetSt : 0);
    return stored(r);
}

void CoreDebug::on_read(const Register& r, std::uint32_t)
{
    if (r.offset == DHCSR) reset_seen_ = false;
}

void CoreDebug::write_register(const Register& r, std::uint32_t value)
{
    if (r.offset == DHCSR) {
        if ((value >> 16) != kDhcsrKey)
            guest_error(r.offset, "DHCSR write of " + hex(value) + " without the key 0xA05F ignored");
        return; // software cannot set C_DEBUGEN, and the other controls need it
    }
    store(r, value);
    if (r.offset == DEMCR) trcena.set(trace_enabled());
}

void CoreDebug::on_preset(const Register& r)
{
    if (r.offset == DEMCR) trcena.set(trace_enabled());
}

} // namespace trellow::sim
