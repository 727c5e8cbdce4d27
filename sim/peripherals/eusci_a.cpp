#include "sim/peripherals/eusci_a.h"

#include <bit>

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
} // namespace

EusciA::EusciA(PeripheralContext& ctx, const Cs& cs, std::function<bool()> tx_routed)
    : Peripheral("eUSCI_A0", ctx), cs_(cs), tx_routed_(std::move(tx_routed))
{
    reset();
}

std::uint32_t EusciA::peek(std::uint32_t reg) const
{
    switch (reg) {
    case CTLW0: return ctlw0_;
    case CTLW1: return ctlw1_;
    case BRW: return brw_;
    case MCTLW: return mctlw_;
    case STATW: return statw_ | (busy() ? kBusy : 0);
    case TXBUF: return txbuf_;
    case ABCTL: return abctl_;
    case IRCTL: return irctl_;
    case IE: return ie_;
    case IFG: return ifg_;
    case IV: {
        const std::uint32_t flags = ifg_ & ie_ & 0xFu;
        return flags == 0 ? 0 : 2 * (static_cast<std::uint32_t>(std::countr_zero(flags)) + 1);
    }
    default: return 0; // RXBUF
    }
}

std::uint32_t EusciA::read(std::uint32_t offset, unsigned size)
{
    if (!access_ok(offset, size, W8 | W16)) return 0;
    const std::uint32_t reg = offset & ~1u;
    const std::uint32_t value = peek(reg);
    if (reg == RXBUF) ifg_ &= ~kRxIfg;
    if (reg == IV && value != 0) ifg_ &= ~(1u << (value / 2 - 1));
    return size == 1 ? (value >> (8 * (offset & 1u))) & 0xFFu : value;
}

void EusciA::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W8 | W16)) return;
    const std::uint32_t reg = offset & ~1u;
    if (size == 1) {
        if (offset == TXBUF + 1) { // the reserved half: never sends
            merge(offset, 0, value & 0xFFu, 0);
            return;
        }
        const unsigned shift = 8 * (offset & 1u);
        value = (peek(reg) & ~(0xFFu << shift)) | (value & 0xFFu) << shift;
    }
    write_reg(reg, value & 0xFFFFu);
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

void EusciA::write_reg(std::uint32_t reg, std::uint32_t value)
{
    const bool in_reset = (ctlw0_ & kSwrst) != 0;
    switch (reg) {
    case CTLW0:
        ctlw0_ = configure(reg, ctlw0_, value, kCtlw0RunBits, in_reset || (value & kSwrst) != 0);
        if (!in_reset && (ctlw0_ & kSwrst) != 0) enter_reset();
        return;
    case CTLW1: ctlw1_ = configure(reg, ctlw1_, merge(reg, ctlw1_, value, 0x0003), 0, in_reset); return;
    case BRW: brw_ = configure(reg, brw_, value, 0, in_reset); return;
    case MCTLW: mctlw_ = configure(reg, mctlw_, merge(reg, mctlw_, value, 0xFFF1), 0, in_reset); return;
    case ABCTL: abctl_ = configure(reg, abctl_, merge(reg, abctl_, value, 0x003D), 0x000C, in_reset); return;
    case IRCTL: irctl_ = configure(reg, irctl_, value, 0, in_reset); return;
    case STATW: statw_ = merge(reg, peek(STATW), value, 0x00FE) & 0xFEu; return;
    case IE: ie_ = merge(reg, ie_, value, 0x000F); return;
    case IFG: ifg_ = merge(reg, ifg_, value, 0x000F); return;
    case TXBUF: send(static_cast<std::uint8_t>(merge(reg, 0, value, 0x00FF))); return;
    default: read_only(reg, value); return; // RXBUF, IV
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
    ifg_ = kTxIfg;
    ie_ &= ~(kRxIfg | kTxIfg);
    statw_ &= ~0x7Eu;
    abctl_ &= ~0x0Cu;
}

void EusciA::reset()
{
    ctlw0_ = kSwrst;
    ctlw1_ = 0x0003;
    brw_ = mctlw_ = statw_ = txbuf_ = abctl_ = irctl_ = ie_ = 0;
    enter_reset();
}

void EusciA::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W16)) return;
    switch (offset) {
    case CTLW0: ctlw0_ = value; return;
    case CTLW1: ctlw1_ = value; return;
    case BRW: brw_ = value; return;
    case MCTLW: mctlw_ = value; return;
    case STATW: statw_ = value & ~kBusy; return;
    case TXBUF: txbuf_ = value; return;
    case ABCTL: abctl_ = value; return;
    case IRCTL: irctl_ = value; return;
    case IE: ie_ = value; return;
    case IFG: ifg_ = value; return;
    default: not_stored(offset); return; // RXBUF, IV
    }
}

std::string_view EusciA::register_name(std::uint32_t offset) const
{
    switch (offset & ~1u) {
    case CTLW0: return "CTLW0";
    case CTLW1: return "CTLW1";
    case BRW: return "BRW";
    case MCTLW: return "MCTLW";
    case STATW: return "STATW";
    case RXBUF: return "RXBUF";
    case TXBUF: return "TXBUF";
    case ABCTL: return "ABCTL";
    case IRCTL: return "IRCTL";
    case IE: return "IE";
    case IFG: return "IFG";
    case IV: return "IV";
    default: return {};
    }
}

unsigned EusciA::frame_bits() const
{
    const bool address_bit = ((ctlw0_ >> 9) & 3u) == kModeAddressBit;
    return 1 + ((ctlw0_ & kSevenBit) != 0 ? 7 : 8) + (address_bit ? 1 : 0) + ((ctlw0_ & kParity) != 0 ? 1 : 0) +
           ((ctlw0_ & kStopBits2) != 0 ? 2 : 1);
}

std::uint64_t EusciA::frame_ticks() const
{
    const bool os16 = (mctlw_ & 1u) != 0;
    const std::uint64_t bit = os16 ? 16ull * brw_ + ((mctlw_ >> 4) & 0xFu) : brw_;
    const std::uint32_t brs = (mctlw_ >> 8) & 0xFFu;
    std::uint64_t ticks = 0;
    for (unsigned n = 0; n < frame_bits(); ++n) ticks += bit + ((brs >> (n % 8)) & 1u);
    return ticks;
}

std::uint32_t EusciA::brclk_hz() const
{
    switch ((ctlw0_ >> 6) & 3u) {
    case 0: return 0;
    case 1: return cs_.aclk_hz();
    default: return cs_.smclk_hz();
    }
}

void EusciA::send(std::uint8_t byte)
{
    txbuf_ = byte;
    const char* why = (ctlw0_ & kSwrst) != 0 ? "while eUSCI_A0 is held in software reset"
                      : (ctlw0_ & kSync) != 0 ? "in synchronous (SPI) mode, which is not modelled"
                      : brclk_hz() == 0       ? "while UCSSEL selects the external UCLK, which nothing drives"
                      : brw_ == 0             ? "while BRW is 0"
                                              : nullptr;
    if (why != nullptr) {
        guest_error(TXBUF, "byte " + hex(byte, 2) + " written to TXBUF " + why + ": not sent");
        return;
    }
    if (pending_)
        guest_error(TXBUF, "TXBUF written before the transmitter took byte " + hex(*pending_, 2) + ", which is lost");
    pending_ = byte;
    ifg_ &= ~kTxIfg;
    if (!shifting_) start_frame();
}

void EusciA::start_frame()
{
    shifting_ = static_cast<std::uint8_t>(*pending_ & ((ctlw0_ & kSevenBit) != 0 ? 0x7Fu : 0xFFu));
    pending_.reset();
    ifg_ |= kTxIfg;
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
        guest_error(TXBUF, "byte " + hex(byte, 2) + " sent while P1.3 is not routed to eUSCI_A0");
    if (pending_)
        start_frame();
    else
        ifg_ |= kTxCptIfg;
}

} // namespace trellow::sim
