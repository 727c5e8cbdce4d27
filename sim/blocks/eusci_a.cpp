#include "sim/blocks/eusci_a.h"

#include <algorithm>
#include <bit>

#include "sim/blocks/cs.h"

namespace trellow::sim {

namespace {
// CTLW0 fields.
constexpr std::uint32_t kSync = 1u << 8;
constexpr std::uint32_t kStopBits2 = 1u << 11;
constexpr std::uint32_t kSevenBit = 1u << 12;
constexpr std::uint32_t kMsbFirst = 1u << 13;
constexpr std::uint32_t kEvenParity = 1u << 14;
constexpr std::uint32_t kParity = 1u << 15;
constexpr std::uint32_t kTxAddr = 1u << 2;
constexpr std::uint32_t kBrkIe = 1u << 4;
constexpr std::uint32_t kRxEie = 1u << 5;
constexpr std::uint32_t kRxStatus = EusciA::kRxErr | EusciA::kBrk | EusciA::kPe | EusciA::kOe | EusciA::kFe;
constexpr unsigned kModeAddressBit = 2;
// CTLW0 bits that may change while the module runs: UCSWRST, UCTXBRK,
// UCTXADDR, UCDORM, UCBRKIE, UCRXEIE.
constexpr std::uint32_t kCtlw0RunBits = 0x003F;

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
    // The last character received.
    {E::RXBUF, "RXBUF", W8 | W16, 0, 0, Access::ReadOnly, 0x00FF},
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

EusciA::EusciA(const BlockContext& ctx)
    : Peripheral(ctx, kRegisters), aclk_(ctx.clock("ACLK")), smclk_(ctx.clock("SMCLK"))
{
    declare_pin(txd_);
    declare_pin(rxd_);
    declare_output(irq_);
    reset();
}

void EusciA::attach(RxLine* line)
{
    rx_line_ = line;
    if (line) line->on_change([this] { listen(); });
    listen();
}

std::uint32_t EusciA::peek(const Register& r) const
{
    switch (r.offset) {
    case STATW: return stored(r) | (busy() || receiving() ? kBusy : 0);
    case IV: {
        const std::uint32_t flags = stored(IFG) & stored(IE) & 0xFu;
        return flags == 0 ? 0 : 2 * (static_cast<std::uint32_t>(std::countr_zero(flags)) + 1);
    }
    default: return stored(r);
    }
}

void EusciA::on_read(const Register& r, std::uint32_t value)
{
    if (r.offset == RXBUF) {
        stored(IFG) &= ~kRxIfg;
        stored(STATW) &= ~kRxStatus;
    }
    if (r.offset == IV && value != 0) stored(IFG) &= ~(1u << (value / 2 - 1));
    update_line();
}

void EusciA::update_line()
{
    const bool asserted = (stored(IFG) & stored(IE) & 0xFu) != 0;
    if (asserted == line_asserted_) return;
    line_asserted_ = asserted;
    irq_.set(asserted);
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
        if (in_reset && (reg & kSwrst) == 0) {
            rx_from_ = clock().now();
            listen();
        }
        return;
    case CTLW1:
    case BRW:
    case MCTLW:
    case IRCTL: reg = configure(r.offset, reg, merged(r, value), 0, in_reset); return;
    case ABCTL: reg = configure(r.offset, reg, merged(r, value), 0x000C, in_reset); return;
    case TXBUF: send(static_cast<std::uint8_t>(merge(r.offset, 0, value, r.writable))); return;
    default: // STATW, IE, IFG; RXBUF and IV are read-only
        store(r, value);
        update_line();
        return;
    }
}

// Setting UCSWRST stops the transmitter mid-frame and puts the flags and
// the receive status back as at reset.
void EusciA::enter_reset()
{
    clock().cancel(frame_event_);
    frame_event_ = 0;
    clock().cancel(rx_event_);
    rx_event_ = 0;
    pending_.reset();
    shifting_.reset();
    stored(IFG) = kTxIfg;
    stored(IE) &= ~(kRxIfg | kTxIfg);
    stored(STATW) &= ~0x7Eu;
    stored(ABCTL) &= ~0x0Cu;
    update_line();
}

void EusciA::reset()
{
    Peripheral::reset();
    rx_from_ = 0;
    enter_reset();
}

UartFormat EusciA::format() const
{
    const std::uint32_t ctlw0 = stored(CTLW0);
    using Parity = UartFormat::Parity;
    return {.data_bits = static_cast<std::uint8_t>((ctlw0 & kSevenBit) != 0 ? 7 : 8),
            .parity = (ctlw0 & kParity) == 0 ? Parity::None : (ctlw0 & kEvenParity) != 0 ? Parity::Even : Parity::Odd,
            .msb_first = (ctlw0 & kMsbFirst) != 0,
            .address_bit = ((ctlw0 >> 9) & 3u) == kModeAddressBit,
            .stop_bits = static_cast<std::uint8_t>((ctlw0 & kStopBits2) != 0 ? 2 : 1)};
}

UartTiming EusciA::timing() const
{
    const std::uint32_t mctlw = stored(MCTLW);
    const bool os16 = (mctlw & 1u) != 0;
    return {.bit_ticks = os16 ? 16u * stored(BRW) + ((mctlw >> 4) & 0xFu) : stored(BRW),
            .extra = static_cast<std::uint8_t>(mctlw >> 8),
            .clock_hz = brclk_hz(),
            .mclk_hz = clock().mclk_hz()};
}

std::uint32_t EusciA::brclk_hz() const
{
    switch ((stored(CTLW0) >> 6) & 3u) {
    case 0: return 0;
    case 1: return aclk_.hz();
    default: return smclk_.hz();
    }
}

std::string EusciA::stopped_because() const
{
    const std::uint32_t ctlw0 = stored(CTLW0);
    return (ctlw0 & kSwrst) != 0 ? "while " + std::string(name()) + " is held in software reset"
           : (ctlw0 & kSync) != 0 ? "in synchronous (SPI) mode, which is not modelled"
           : brclk_hz() == 0      ? "while UCSSEL selects the external UCLK, which nothing drives"
           : stored(BRW) == 0     ? "while BRW is 0"
                                  : "";
}

void EusciA::send(std::uint8_t byte)
{
    stored(TXBUF) = byte;
    const std::string why = stopped_because();
    if (!why.empty()) {
        guest_error(TXBUF, "byte " + hex(byte, 2) + " written to TXBUF " + why + ": not sent");
        return;
    }
    if (pending_)
        guest_error(TXBUF, "TXBUF written before the transmitter took byte " + hex(*pending_, 2) + ", which is lost");
    pending_ = byte;
    stored(IFG) &= ~kTxIfg;
    if (!shifting_) start_frame();
    update_line();
}

void EusciA::start_frame()
{
    shifting_ = static_cast<std::uint8_t>(*pending_ & ((stored(CTLW0) & kSevenBit) != 0 ? 0x7Fu : 0xFFu));
    pending_.reset();
    stored(IFG) |= kTxIfg;
    frame_ = {.start = clock().now(),
              .value = *shifting_,
              .address = (stored(CTLW0) & kTxAddr) != 0,
              .format = format(),
              .timing = timing()};
    frame_.end = frame_.start + frame_.timing.cycles_before(frame_.format.bits());
    frame_event_ = clock().schedule_at(frame_.end, [this] { end_frame(); });
}

void EusciA::end_frame()
{
    frame_event_ = 0;
    const std::uint8_t byte = *shifting_;
    shifting_.reset();
    if (txd_.selected())
        frame_sent(frame_);
    else
        guest_error(TXBUF, "byte " + hex(byte, 2) + " sent while P1.3 is not routed to " + std::string(name()));
    if (pending_)
        start_frame();
    else
        stored(IFG) |= kTxCptIfg;
    update_line();
}

Cycles EusciA::sample_at(unsigned n) const
{
    // Twice the ticks, so that half a bit stays whole.
    const UartTiming t = timing();
    return rx_start_ + clock().cycles_for(2 * t.ticks_before(n) + t.ticks(n), 2 * brclk_hz());
}

// Queues the event for the next frame on the line, if there is one and the
// receiver can take it.
void EusciA::listen()
{
    if (rx_event_ != 0 || rx_line_ == nullptr) return;
    if (!stopped_because().empty()) {
        // Nothing is coming in, so nothing on the line so far is needed:
        // a host typing at a receiver that never listens uses no memory.
        rx_line_->forget_before(clock().now());
        return;
    }
    rx_line_->forget_before(rx_from_);
    const std::optional<Cycles> fall = rx_line_->next_fall(rx_from_);
    if (!fall) return;
    rx_start_ = *fall;
    rx_event_ = clock().schedule_at(std::max(sample_at(frame_bits() - 1), clock().now()), [this] { receive(); });
}

void EusciA::receive()
{
    rx_event_ = 0;
    const std::uint32_t ctlw0 = stored(CTLW0);
    const UartFormat f = format();
    auto sample = [&](unsigned n) { return rx_line_->level(sample_at(n)); };
    if (sample(0)) { // a glitch, not a start bit
        rx_from_ = sample_at(0);
        listen();
        return;
    }
    rx_from_ = clock().now();
    if (rxd_.selected()) {
        unsigned n = 1;
        std::uint32_t data = 0;
        bool any_high = false;
        for (unsigned i = 0; i < f.data_bits; ++i, ++n) {
            const bool b = sample(n);
            any_high |= b;
            data = f.msb_first ? (data << 1) | b : data | (static_cast<std::uint32_t>(b) << i);
        }
        if (f.address_bit) any_high |= sample(n++);
        std::uint32_t status = 0;
        if (f.parity != UartFormat::Parity::None) {
            const bool p = sample(n++);
            any_high |= p;
            const bool odd = ((std::popcount(data) + p) & 1u) != 0;
            if (odd == (f.parity == UartFormat::Parity::Even)) status |= kPe;
        }
        for (; n < f.bits(); ++n) {
            const bool stop = sample(n);
            any_high |= stop;
            if (!stop) status |= kFe;
        }
        const bool brk = !any_high;
        if (brk) status |= kBrk;
        const bool error = (status & (kFe | kPe)) != 0;
        const bool take = brk ? (ctlw0 & kBrkIe) != 0 : !error || (ctlw0 & kRxEie) != 0;
        if (take && (stored(IFG) & kRxIfg) != 0) status |= kOe;
        if (status != 0) status |= kRxErr;
        stored(STATW) |= status;
        if (take) {
            stored(RXBUF) = data;
            stored(IFG) |= kRxIfg;
        }
        stored(IFG) |= kSttIfg;
        update_line();
    }
    listen();
}

} // namespace trellow::sim
