#include "sim/peripherals/eusci_a.h"

#include <bit>

#include "sim/memory_map.h"
#include "sim/peripherals/cs.h"

namespace trellow::sim {

namespace {
// CTLW0 fields.
constexpr std::uint32_t kSync = 1u << 8;
constexpr std::uint32_t kStopBits2 = 1u << 11;
constexpr std::uint32_t kSevenBit = 1u << 12;
constexpr std::uint32_t kParity = 1u << 15;
constexpr unsigned kModeAddressBit = 2;
// CTLW0 bits that may change while the module runs: UCSWRST, UCTXBRK,
// UCTXADDR, UCDORM, UCBRKIE, UCRXEIE.
constexpr std::uint32_t kCtlw0RunBits = 0x003F;
constexpr std::uint32_t kRxIfg = 1u << 0;

using E = EusciA;

constexpr Register kRegisters[] = {
    // Held in software reset, UART mode, UCLK, 8N1 LSB first. Bits 15-6
    // change only while UCSWRST is set.
    {E::CTLW0, "CTLW0", W8 | W16, E::kSwrst, 0xFFFF},
    // Longest deglitch time.
    {E::CTLW1, "CTLW1", W8 | W16, 0x0003, 0x0003},
    {E::BRW, "BRW", W8 | W16, 0, 0xFFFF},
    // No oversampling, no modulation.
    {E::MCTLW, "MCTLW", W8 | W16, 0, 0xFFF1},
    // UCBUSY (bit 0, read-only) is set while a byte is in TXBUF or the shift
    // register.
    {E::STATW, "STATW", W8 | W16, 0, 0x00FE, Access::ReadWrite, 0x00FE},
    // Nothing is ever received.
    {E::RXBUF, "RXBUF", W8 | W16, 0, 0, Access::ReadOnly, 0},
    // Reads the last byte written.
    {E::TXBUF, "TXBUF", W8 | W16, 0, 0x00FF},
    {E::ABCTL, "ABCTL", W8 | W16, 0, 0x003D},
    {E::IRCTL, "IRCTL", W8 | W16, 0, 0xFFFF},
    {E::IE, "IE", W8 | W16, 0, 0x000F},
    // UCTXIFG.
    {E::IFG, "IFG", W8 | W16, E::kTxIfg, 0x000F},
    // Highest-priority pending enabled flag (2 RX, 4 TX, 6 start bit, 8
    // transmit complete); reading clears it.
    {E::IV, "IV", W8 | W16, 0, 0, Access::ReadOnly, 0},
};
static_assert(well_formed(kRegisters));
} // namespace

EusciA::EusciA(PeripheralContext& ctx, const Cs& cs, std::function<bool()> tx_routed)
    : Peripheral(region(Device::EusciA0).name, ctx, kRegisters), cs_(cs), tx_routed_(std::move(tx_routed))
{
    reset();
}

std::uint32_t EusciA::peek(const Register& r) const
{
    switch (r.offset) {
    case STATW: return stored(r) | (busy() ? kBusy : 0);
    case IV: {
        const std::uint32_t flags = stored(IFG) & stored(IE) & 0xFu;
        return flags == 0 ? 0 : 2 * (static_cast<std::uint32_t>(std::countr_zero(flags)) + 1);
    }
    default: return stored(r);
    }
}

void EusciA::on_read(const Register& r, std::uint32_t value)
{
    if (r.offset == RXBUF) stored(IFG) &= ~kRxIfg;
    if (r.offset == IV && value != 0) stored(IFG) &= ~(1u << (value / 2 - 1));
}

void EusciA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (offset == TXBUF + 1 && size == 1) { // the reserved half: never sends
        merge(offset, 0, value & 0xFFu, 0);
        return;
    }
    Peripheral::write(offset, size, value);
}

// Configuration bits outside `free_bits` keep their value unless the module
// is (or, for CTLW0, is being put) in software reset.
std::uint32_t EusciA::configure(std::uint32_t reg, std::uint32_t current, std::uint32_t value,
                                std::uint32_t free_bits, bool in_reset)
{
    if (in_reset) return value;
    const std::uint32_t refused = (value ^ current) & ~free_bits;
    if (refused != 0)
        guest_error(reg, describe(reg) + " bits " + hex(refused, 4) + " change only while UCSWRST is set: kept");
    return (current & ~free_bits) | (value & free_bits);
}

void EusciA::write_register(const Register& r, std::uint32_t value)
{
    const bool in_reset = (stored(CTLW0) & kSwrst) != 0;
    std::uint32_t& reg = stored(r);
    switch (r.offset) {
    case CTLW0:
        reg = configure(r.offset, reg, value, kCtlw0RunBits, in_reset || (value & kSwrst) != 0);
        if (!in_reset && (reg & kSwrst) != 0) enter_reset();
        return;
    case CTLW1:
    case BRW:
    case MCTLW:
    case IRCTL: reg = configure(r.offset, reg, merged(r, value), 0, in_reset); return;
    case ABCTL: reg = configure(r.offset, reg, merged(r, value), 0x000C, in_reset); return;
    case TXBUF: send(static_cast<std::uint8_t>(merge(r.offset, 0, value, r.writable))); return;
    default: store(r, value); return; // STATW, IE, IFG; RXBUF and IV are read-only
    }
}

// Setting UCSWRST stops the transmitter mid-frame and puts the flags and
// the receive status back as at reset.
void EusciA::enter_reset()
{
    clock().cancel(frame_event_);
    frame_event_ = 0;
    pending_.reset();
    shifting_.reset();
    stored(IFG) = kTxIfg;
    stored(IE) &= ~(kRxIfg | kTxIfg);
    stored(STATW) &= ~0x7Eu;
    stored(ABCTL) &= ~0x0Cu;
}

void EusciA::reset()
{
    Peripheral::reset();
    enter_reset();
}

unsigned EusciA::frame_bits() const
{
    const std::uint32_t ctlw0 = stored(CTLW0);
    const bool address_bit = ((ctlw0 >> 9) & 3u) == kModeAddressBit;
    return 1 + ((ctlw0 & kSevenBit) != 0 ? 7 : 8) + (address_bit ? 1 : 0) + ((ctlw0 & kParity) != 0 ? 1 : 0) +
           ((ctlw0 & kStopBits2) != 0 ? 2 : 1);
}

std::uint64_t EusciA::frame_ticks() const
{
    const std::uint32_t mctlw = stored(MCTLW);
    const bool os16 = (mctlw & 1u) != 0;
    const std::uint64_t bit = os16 ? 16ull * stored(BRW) + ((mctlw >> 4) & 0xFu) : stored(BRW);
    const std::uint32_t brs = (mctlw >> 8) & 0xFFu;
    std::uint64_t ticks = 0;
    for (unsigned n = 0; n < frame_bits(); ++n) ticks += bit + ((brs >> (n % 8)) & 1u);
    return ticks;
}

std::uint32_t EusciA::brclk_hz() const
{
    switch ((stored(CTLW0) >> 6) & 3u) {
    case 0: return 0;
    case 1: return cs_.aclk_hz();
    default: return cs_.smclk_hz();
    }
}

void EusciA::send(std::uint8_t byte)
{
    stored(TXBUF) = byte;
    const std::uint32_t ctlw0 = stored(CTLW0);
    const std::string why = (ctlw0 & kSwrst) != 0 ? "while " + std::string(name()) + " is held in software reset"
                            : (ctlw0 & kSync) != 0 ? "in synchronous (SPI) mode, which is not modelled"
                            : brclk_hz() == 0      ? "while UCSSEL selects the external UCLK, which nothing drives"
                            : stored(BRW) == 0     ? "while BRW is 0"
                                                   : "";
    if (!why.empty()) {
        guest_error(TXBUF, "byte " + hex(byte, 2) + " written to TXBUF " + why + ": not sent");
        return;
    }
    if (pending_)
        guest_error(TXBUF, "TXBUF written before the transmitter took byte " + hex(*pending_, 2) + ", which is lost");
    pending_ = byte;
    stored(IFG) &= ~kTxIfg;
    if (!shifting_) start_frame();
}

void EusciA::start_frame()
{
    shifting_ = static_cast<std::uint8_t>(*pending_ & ((stored(CTLW0) & kSevenBit) != 0 ? 0x7Fu : 0xFFu));
    pending_.reset();
    stored(IFG) |= kTxIfg;
    frame_start_ = clock().now();
    frame_event_ = clock().schedule_in(clock().cycles_for(frame_ticks(), brclk_hz()), [this] { end_frame(); });
}

void EusciA::end_frame()
{
    frame_event_ = 0;
    const std::uint8_t byte = *shifting_;
    shifting_.reset();
    if (tx_routed_())
        signals().uart_frame(frame_start_, clock().now(), byte);
    else
        guest_error(TXBUF, "byte " + hex(byte, 2) + " sent while P1.3 is not routed to " + std::string(name()));
    if (pending_)
        start_frame();
    else
        stored(IFG) |= kTxCptIfg;
}

} // namespace trellow::sim
