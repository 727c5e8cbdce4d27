/*
 * Shows the level of one selected port pin as a status bit in the control register. Nothing is
 * latched: peek() works the bit out from the stored selection and the port's levels at that
 * moment.
 */
#include "sim/blocks/captio.h"

#include "sim/blocks/dio.h"

namespace trellow::sim {

namespace {

using Ctl = Captio::Ctl;

constexpr std::uint32_t kSelects = Ctl::CAPTIOPISELx.mask() | Ctl::CAPTIOPOSELx.mask() | Ctl::CAPTIOEN.mask();

constexpr Register kRegisters[] = {
    // Disabled, PJ.0 selected. CAPTIOSTATE follows the pin.
    {.offset = Captio::CTL, .name = "CAPTIOCTL", .widths = W8 | W16, .writable = kSelects, .holds = kSelects},
};
static_assert(well_formed(kRegisters));

} // namespace

Captio::Captio(const BlockContext& ctx, const Dio& dio) : Peripheral(ctx, kRegisters), dio_(dio) { reset(); }

std::uint32_t Captio::peek(const Register& r) const { return stored(r) | Ctl::CAPTIOSTATE.place(state()); }

bool Captio::state() const
{
    const std::uint32_t ctl = stored(CTL);
    if (!Ctl::CAPTIOEN.any(ctl)) return false;
    const unsigned select = Ctl::CAPTIOPOSELx.get(ctl);
    const unsigned pin = Ctl::CAPTIOPISELx.get(ctl);
    if (select > 10) return false;
    // P10 and PJ read 0 at the pins they lack.
    const unsigned port = select == 0 ? Dio::kPortJ : select;
    // With CTL at 0x0126 the block is enabled with port 2 and pin 3, so bit 3 of P2's levels
    // decides.
    return bit(pin).any(dio_.levels(port));
}

} // namespace trellow::sim
