/*
 * Moves SPI characters through two stages, pending_ for TXBUF and shifting_ for the shift
 * register. As master, spi_send queues a byte, spi_start schedules one event for the whole
 * character, and spi_end swaps it with the slave and starts the next. As slave there is no event:
 * slave_exchange is called when the outside master clocks. Registers are reached through the
 * offsets in at_, and the derived block supplies the mode, the clock and the interrupt line
 * through virtual methods.
 */
#include "sim/blocks/eusci_spi.h"

#include <algorithm>

namespace trellow::sim {

namespace {
using C = EusciSpi::SpiCtlw0;

// The character in wire order: MSB first, or bit-reversed within `bits`.
std::uint8_t wire_order(std::uint8_t value, unsigned bits, bool msb_first)
{
    // The reversal is its own inverse, so the same call serves for sending and receiving. With 7
    // bits 0x03 becomes 0x60.
    if (msb_first) return value;
    std::uint8_t out = 0;
    for (unsigned i = 0; i < bits; ++i) out = static_cast<std::uint8_t>(out | (((value >> i) & 1u) << (bits - 1 - i)));
    return out;
}

std::uint8_t char_mask(unsigned bits) { return static_cast<std::uint8_t>((1u << bits) - 1); }
} // namespace

SpiFormat EusciSpi::spi_format() const
{
    const std::uint32_t ctlw0 = stored(at_.ctlw0);
    return {.bits = C::UC7BIT.any(ctlw0) ? 7u : 8u, .cpol = C::UCCKPL.any(ctlw0), .cpha = C::UCCKPH.any(ctlw0)};
}

bool EusciSpi::spi_slave() const
{
    const std::uint32_t ctlw0 = stored(at_.ctlw0);
    return spi_mode() && !C::UCMST.any(ctlw0) && !C::UCSWRST.any(ctlw0);
}

// With UCMODEx 0 there is no STE line to drive, whatever UCSTEM says.
bool EusciSpi::drives_ste() const
{
    const std::uint32_t ctlw0 = stored(at_.ctlw0);
    return C::UCMODEx.get(ctlw0) != 0 && C::UCSTEM.any(ctlw0);
}

void EusciSpi::spi_send(std::uint8_t byte)
{
    if (spi_slave()) {
        if (pending_)
            guest_error(at_.txbuf, "TXBUF written before the shift register took byte " + hex(*pending_, 2) + ", which is lost");
        // The newer byte replaces the waiting one. The flag is cleared first, because slave_load
        // sets it again if the shift register was free.
        pending_ = byte;
        stored(at_.ifg) &= ~kSpiTxIfg;
        if (!shifting_) slave_load();
        update_line();
        return;
    }
    // A byte that cannot be shifted is reported and not queued. This also keeps a 0 Hz clock from
    // reaching spi_start.
    const std::string why = C::UCSWRST.any(stored(at_.ctlw0)) ? "while " + std::string(name()) + " is held in software reset"
                            : brclk_hz() == 0 ? "while UCSSEL selects the external clock, which nothing drives"
                                              : "";
    if (!why.empty()) {
        guest_error(at_.txbuf, "byte " + hex(byte, 2) + " written to TXBUF " + why + ": not sent");
        return;
    }
    if (pending_)
        guest_error(at_.txbuf, "TXBUF written before the transmitter took byte " + hex(*pending_, 2) + ", which is lost");
    pending_ = byte;
    stored(at_.ifg) &= ~kSpiTxIfg;
    // If a character is under way, spi_end finds the byte in pending_ and goes on with it.
    if (!shifting_) spi_start();
    update_line();
}

void EusciSpi::spi_cancel()
{
    clock().cancel(shift_event_);
    shift_event_ = 0;
    // Tested before shifting_ is emptied below, since it is what tells that a character was cut.
    if (shifting_ && spi_mode() && spi_line_ && drives_ste()) spi_line_->slave_select(false); // cut mid-character
    pending_.reset();
    shifting_.reset();
}

// Needs a byte in pending_. TXBUF is free again as soon as the byte has moved, so the flag rises
// while the character is still going out.
void EusciSpi::spi_start()
{
    const unsigned bits = spi_format().bits;
    if (spi_line_ && drives_ste()) spi_line_->slave_select(true);
    shifting_ = static_cast<std::uint8_t>(*pending_ & char_mask(bits));
    pending_.reset();
    stored(at_.ifg) |= kSpiTxIfg;
    // The length is converted to cycles for the character as a whole: 8 bits at a divider of 4 are
    // 32 clock ticks. A divider of 0 counts as 1.
    const std::uint64_t ticks = std::uint64_t{bits} * std::max<std::uint32_t>(stored(at_.brw), 1);
    shift_event_ = clock().schedule_at(clock().now() + clock().cycles_for(ticks, brclk_hz()), [this] { spi_end(); });
}

// The character is out and the slave's is in: RXBUF takes it, UCOE if the
// last was never read.
void EusciSpi::spi_end()
{
    shift_event_ = 0;
    const SpiFormat f = spi_format();
    const bool msb = msb_first();
    const std::uint8_t mask = char_mask(f.bits);
    const std::uint8_t out = wire_order(*shifting_, f.bits, msb);
    shifting_.reset();
    // With no SIMO pin the bus never sees the character.
    const bool routed = simo_routed();
    if (!routed)
        guest_error(at_.txbuf, "byte " + hex(out, 2) + " shifted while " + simo_pin_name() + " is not routed to " + std::string(name()));
    // With no slave or no pin the line reads as all ones, 0x7F for 7 bits or 0xFF for 8.
    const std::uint8_t back = spi_line_ && routed ? static_cast<std::uint8_t>(spi_line_->exchange(out, f) & mask) : mask;
    // Must be tested before the receive flag is set again below. The unread character is
    // overwritten either way.
    if ((stored(at_.ifg) & kSpiRxIfg) != 0) stored(at_.statw) |= kSpiOe;
    stored(at_.rxbuf) = wire_order(back, f.bits, msb);
    stored(at_.ifg) |= kSpiRxIfg;
    // Characters that follow on directly keep the select active; it is released when nothing
    // waits.
    if (pending_) {
        spi_start();
    } else {
        spi_idle();
        if (spi_line_ && drives_ste()) spi_line_->slave_select(false);
    }
    update_line();
}

// TXBUF into the empty shift register, ready for the master's next clocks.
void EusciSpi::slave_load()
{
    shifting_ = static_cast<std::uint8_t>(*pending_ & char_mask(spi_format().bits));
    pending_.reset();
    stored(at_.ifg) |= kSpiTxIfg;
}

std::uint8_t EusciSpi::slave_exchange(std::uint8_t in, bool ste_active)
{
    // An unselected slave leaves its registers alone and gives 0xFF.
    if (!spi_slave() || (C::UCMODEx.get(stored(at_.ctlw0)) != 0 && !ste_active)) return 0xFF;
    const SpiFormat f = spi_format();
    const bool msb = msb_first();
    const std::uint8_t mask = char_mask(f.bits);
    // Nothing loaded: the shift register still holds what it shifted in last.
    const std::uint8_t held = shifting_ ? *shifting_ : static_cast<std::uint8_t>(stored(at_.rxbuf) & mask);
    const std::uint8_t out = wire_order(held, f.bits, msb);
    shifting_.reset();
    if ((stored(at_.ifg) & kSpiRxIfg) != 0) stored(at_.statw) |= kSpiOe;
    stored(at_.rxbuf) = wire_order(static_cast<std::uint8_t>(in & mask), f.bits, msb);
    stored(at_.ifg) |= kSpiRxIfg;
    // Loaded after the exchange, so a byte waiting in TXBUF goes out with the master's next
    // character, not this one.
    if (pending_) slave_load();
    update_line();
    return out;
}

} // namespace trellow::sim
