/*
 * Turns register accesses into UART frames and back, on a virtual clock. A byte written to TXBUF
 * passes through pending_ and shifting_ into frame_, whose end is a scheduled event that reports
 * the frame and pulls in the next waiting byte. Reception works backwards in time: listen() finds
 * a falling edge, queues one event at the middle of the last stop bit, and receive() then looks up
 * the line's past levels. Both directions meet in IFG, and update_line() has to follow a change to
 * IFG or IE so that the interrupt and DMA outputs match. Releasing UCSWRST is what starts the
 * receiver looking.
 */
#include "sim/blocks/eusci_a.h"

#include <algorithm>
#include <bit>

#include "sim/blocks/cs.h"

namespace trellow::sim {

namespace {
using E = EusciA;
using Ctlw0 = E::Ctlw0;
using Mctlw = E::Mctlw;
using Statw = E::Statw;
using Abctl = E::Abctl;
using Ie = E::Ie;
using Ifg = E::Ifg;

// Serves both as the writable mask of IE and IFG and as the filter for the interrupt line and IV.
constexpr std::uint32_t kFlags =
    Ifg::UCRXIFG.mask() | Ifg::UCTXIFG.mask() | Ifg::UCSTTIFG.mask() | Ifg::UCTXCPTIFG.mask();
// The model ANDs IFG with IE: each enable must sit on its flag.
static_assert(Ie::UCRXIE.mask() == Ifg::UCRXIFG.mask() && Ie::UCTXIE.mask() == Ifg::UCTXIFG.mask() &&
              Ie::UCSTTIE.mask() == Ifg::UCSTTIFG.mask() && Ie::UCTXCPTIE.mask() == Ifg::UCTXCPTIFG.mask());
// What a received character sets in STATW.
constexpr std::uint32_t kRxStatus =
    Statw::UCRXERR.mask() | Statw::UCBRK.mask() | Statw::UCPE.mask() | Statw::UCOE.mask() | Statw::UCFE.mask();
// What entering software reset clears in STATW: all but UCBUSY and UCLISTEN.
constexpr std::uint32_t kStatwCleared = Statw::UCADDR.mask() | kRxStatus;
// UCMODEx: address-bit multiprocessor mode.
constexpr unsigned kModeAddressBit = 2;
// CTLW0 bits that may change while the module runs.
constexpr std::uint32_t kCtlw0RunBits = Ctlw0::UCSWRST.mask() | Ctlw0::UCTXBRK.mask() | Ctlw0::UCTXADDR.mask() |
                                        Ctlw0::UCDORM.mask() | Ctlw0::UCBRKIE.mask() | Ctlw0::UCRXEIE.mask();
// ABCTL bits that may change while the module runs.
constexpr std::uint32_t kAbctlRunBits = Abctl::UCBTOE.mask() | Abctl::UCSTOE.mask();

// The fields by their UART-mode names (SPI mode gives CTLW0's bits 1, 11,
// 14 and 15 names of its own).
constexpr NamedField kCtlw0Fields[] = {
    TRELLOW_NAMED_FIELD(Ctlw0, UCSWRST), TRELLOW_NAMED_FIELD(Ctlw0, UCTXBRK), TRELLOW_NAMED_FIELD(Ctlw0, UCTXADDR),
    TRELLOW_NAMED_FIELD(Ctlw0, UCDORM),  TRELLOW_NAMED_FIELD(Ctlw0, UCBRKIE), TRELLOW_NAMED_FIELD(Ctlw0, UCRXEIE),
    TRELLOW_NAMED_FIELD(Ctlw0, UCSSELx), TRELLOW_NAMED_FIELD(Ctlw0, UCSYNC),  TRELLOW_NAMED_FIELD(Ctlw0, UCMODEx),
    TRELLOW_NAMED_FIELD(Ctlw0, UCSPB),   TRELLOW_NAMED_FIELD(Ctlw0, UC7BIT),  TRELLOW_NAMED_FIELD(Ctlw0, UCMSB),
    TRELLOW_NAMED_FIELD(Ctlw0, UCPAR),   TRELLOW_NAMED_FIELD(Ctlw0, UCPEN),
};
constexpr NamedField kCtlw1Fields[] = {TRELLOW_NAMED_FIELD(E::Ctlw1, UCGLITx)};
constexpr NamedField kMctlwFields[] = {
    TRELLOW_NAMED_FIELD(Mctlw, UCOS16), TRELLOW_NAMED_FIELD(Mctlw, UCBRFx), TRELLOW_NAMED_FIELD(Mctlw, UCBRSx)};
constexpr NamedField kStatwFields[] = {
    TRELLOW_NAMED_FIELD(Statw, UCBUSY), TRELLOW_NAMED_FIELD(Statw, UCADDR), TRELLOW_NAMED_FIELD(Statw, UCRXERR),
    TRELLOW_NAMED_FIELD(Statw, UCBRK),  TRELLOW_NAMED_FIELD(Statw, UCPE),   TRELLOW_NAMED_FIELD(Statw, UCOE),
    TRELLOW_NAMED_FIELD(Statw, UCFE),   TRELLOW_NAMED_FIELD(Statw, UCLISTEN),
};
constexpr NamedField kRxbufFields[] = {TRELLOW_NAMED_FIELD(E::Rxbuf, UCRXBUFx)};
constexpr NamedField kTxbufFields[] = {TRELLOW_NAMED_FIELD(E::Txbuf, UCTXBUFx)};
constexpr NamedField kAbctlFields[] = {TRELLOW_NAMED_FIELD(Abctl, UCABDEN), TRELLOW_NAMED_FIELD(Abctl, UCBTOE),
                                       TRELLOW_NAMED_FIELD(Abctl, UCSTOE), TRELLOW_NAMED_FIELD(Abctl, UCDELIMx)};
constexpr NamedField kIeFields[] = {TRELLOW_NAMED_FIELD(Ie, UCRXIE), TRELLOW_NAMED_FIELD(Ie, UCTXIE),
                                    TRELLOW_NAMED_FIELD(Ie, UCSTTIE), TRELLOW_NAMED_FIELD(Ie, UCTXCPTIE)};
constexpr NamedField kIfgFields[] = {TRELLOW_NAMED_FIELD(Ifg, UCRXIFG), TRELLOW_NAMED_FIELD(Ifg, UCTXIFG),
                                     TRELLOW_NAMED_FIELD(Ifg, UCSTTIFG), TRELLOW_NAMED_FIELD(Ifg, UCTXCPTIFG)};

constexpr Register kRegisters[] = {
    // Held in software reset, UART mode, UCLK, 8N1 LSB first. Bits beyond
    // kCtlw0RunBits change only while UCSWRST is set.
    {.offset = E::CTLW0, .name = "CTLW0", .widths = W8 | W16, .reset = Ctlw0::UCSWRST.mask(), .writable = 0xFFFF,
     .fields = kCtlw0Fields},
    // Longest deglitch time.
    {.offset = E::CTLW1, .name = "CTLW1", .widths = W8 | W16, .reset = E::Ctlw1::UCGLITx.place(3),
     .writable = E::Ctlw1::UCGLITx.mask(), .fields = kCtlw1Fields},
    {.offset = E::BRW, .name = "BRW", .widths = W8 | W16, .writable = 0xFFFF},
    // No oversampling, no modulation.
    {.offset = E::MCTLW, .name = "MCTLW", .widths = W8 | W16,
     .writable = Mctlw::UCOS16.mask() | Mctlw::UCBRFx.mask() | Mctlw::UCBRSx.mask(), .fields = kMctlwFields},
    // UCBUSY (read-only) is set while a byte is in TXBUF or the shift
    // register.
    {.offset = E::STATW, .name = "STATW", .widths = W8 | W16, .writable = kStatwCleared | Statw::UCLISTEN.mask(),
     .holds = kStatwCleared | Statw::UCLISTEN.mask(), .fields = kStatwFields},
    // The last character received.
    {.offset = E::RXBUF, .name = "RXBUF", .widths = W8 | W16, .access = Access::ReadOnly,
     .holds = E::Rxbuf::UCRXBUFx.mask(), .fields = kRxbufFields},
    // Reads the last byte written.
    {.offset = E::TXBUF, .name = "TXBUF", .widths = W8 | W16, .writable = E::Txbuf::UCTXBUFx.mask(),
     .fields = kTxbufFields},
    {.offset = E::ABCTL, .name = "ABCTL", .widths = W8 | W16,
     .writable = Abctl::UCABDEN.mask() | kAbctlRunBits | Abctl::UCDELIMx.mask(), .fields = kAbctlFields},
    {.offset = E::IRCTL, .name = "IRCTL", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = E::IE, .name = "IE", .widths = W8 | W16, .writable = kFlags, .fields = kIeFields},
    // UCTXIFG.
    {.offset = E::IFG, .name = "IFG", .widths = W8 | W16, .reset = Ifg::UCTXIFG.mask(), .writable = kFlags,
     .fields = kIfgFields},
    // Highest-priority pending enabled flag (2 RX, 4 TX, 6 start bit, 8
    // transmit complete); reading clears it.
    {.offset = E::IV, .name = "IV", .widths = W8 | W16, .access = Access::ReadOnly, .holds = 0},
};
// Checked at compile time, so a malformed table stops the build.
static_assert(well_formed(kRegisters));
} // namespace

// reset() comes last because it ends in update_line(), which drives the three outputs declared
// just before. Called from a constructor, it runs this class's own version even if a derived class
// overrides it.
EusciA::EusciA(const BlockContext& ctx)
    : EusciSpi(ctx, kRegisters,
               {.ctlw0 = CTLW0, .brw = BRW, .statw = STATW, .rxbuf = RXBUF, .txbuf = TXBUF, .ifg = IFG}),
      aclk_(ctx.clock("ACLK")), smclk_(ctx.clock("SMCLK"))
{
    declare_pin(txd_);
    declare_pin(rxd_);
    declare_output(irq_);
    declare_output(dma_tx_);
    declare_output(dma_rx_);
    reset();
}

// The line may already hold a falling edge, so listen() runs at once as well as on later changes.
// Repeated notifications do no harm, since listen() returns while a frame is queued. The callback
// captures `this`, so the module has to outlive the line's use of it.
void EusciA::attach(RxLine* line)
{
    rx_line_ = line;
    if (line) line->on_change([this] { listen(); });
    listen();
}

// Works out UCBUSY and IV from live state and changes nothing; the clearing that a guest read
// causes is in on_read(). The lowest set bit has the highest priority: with UCTXIFG and UCTXCPTIFG
// pending and enabled, flags is 0b1010, the lowest bit is 1, and IV reads 2 * (1 + 1) = 4.
std::uint32_t EusciA::peek(const Register& r) const
{
    switch (r.offset) {
    case STATW: return Statw::UCBUSY.set(stored(r), busy() || receiving());
    case IV: {
        const std::uint32_t flags = stored(IFG) & stored(IE) & kFlags;
        return flags == 0 ? 0 : 2 * (static_cast<std::uint32_t>(std::countr_zero(flags)) + 1);
    }
    default: return stored(r);
    }
}

void EusciA::on_read(const Register& r, std::uint32_t value)
{
    if (r.offset == RXBUF) {
        stored(IFG) &= ~Ifg::UCRXIFG.mask();
        stored(STATW) &= ~kRxStatus;
    }
    // Inverts the IV formula: 4 gives bit 1, UCTXIFG. A value of 0 means nothing was pending, and
    // without the guard 0 / 2 - 1 would wrap to a huge bit number.
    if (r.offset == IV && value != 0) stored(IFG) &= ~bit(value / 2 - 1).mask();
    update_line();
}

// The DMA triggers follow the raw flags, whether or not IE enables them; only the interrupt line
// is masked by IE. line_asserted_ remembers the last level so that irq_ is set only when it
// changes.
void EusciA::update_line()
{
    const bool asserted = (stored(IFG) & stored(IE) & kFlags) != 0;
    drive_trigger(dma_tx_, Ifg::UCTXIFG.any(stored(IFG)));
    drive_trigger(dma_rx_, Ifg::UCRXIFG.any(stored(IFG)));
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
    // Example for CTLW0, whose free bits are 0x003F: with 0x0080 stored and 0x0890 written while
    // running, the changed bits are 0x0810, of which 0x0800 is refused and reported, and the
    // result is 0x0090. Rewriting a locked bit with the value it already has is not an error,
    // because only differences count.
    if (in_reset) return value;
    const std::uint32_t refused = (value ^ current) & ~free_bits;
    if (refused != 0)
        guest_error(reg, describe(reg) + " bits " + hex(refused, 4) + " change only while UCSWRST is set: kept");
    return (current & ~free_bits) | (value & free_bits);
}

void EusciA::write_register(const Register& r, std::uint32_t value)
{
    // Taken before the write, so the CTLW0 case can compare old and new UCSWRST and act only when
    // it changes.
    const bool in_reset = Ctlw0::UCSWRST.any(stored(CTLW0));
    std::uint32_t& reg = stored(r);
    switch (r.offset) {
    case CTLW0:
        // The value being written counts too: a write that sets UCSWRST may change the
        // configuration in the same access, and so may the one that clears it.
        reg = configure(r.offset, reg, value, kCtlw0RunBits, in_reset || Ctlw0::UCSWRST.any(value));
        if (!in_reset && Ctlw0::UCSWRST.any(reg)) enter_reset();
        if (in_reset && !Ctlw0::UCSWRST.any(reg)) {
            // Edges that fell during reset must not be taken for start bits, so the search begins
            // now. BRW and the clock and mode selection cannot change while running, so after a
            // register write this is the one place where listening has to restart.
            rx_from_ = clock().now();
            listen();
        }
        return;
    case CTLW1:
    case BRW:
    case MCTLW:
    case IRCTL: reg = configure(r.offset, reg, merged(r, value), 0, in_reset); return;
    case ABCTL: reg = configure(r.offset, reg, merged(r, value), kAbctlRunBits, in_reset); return;
    case TXBUF: send(static_cast<std::uint8_t>(merge(r.offset, 0, value, r.writable))); return;
    // Software may set flags here as well as clear them, so the outputs are brought up to date
    // afterwards.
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
    spi_cancel();
    clock().cancel(rx_event_);
    // listen() does nothing while rx_event_ is nonzero, so a stale id here would keep the receiver
    // deaf after release.
    rx_event_ = 0;
    stored(IFG) = Ifg::UCTXIFG.mask();
    // UCSTTIE and UCTXCPTIE keep their values.
    stored(IE) &= ~(Ie::UCRXIE.mask() | Ie::UCTXIE.mask());
    stored(STATW) &= ~kStatwCleared;
    stored(ABCTL) &= ~kAbctlRunBits;
    update_line();
}

void EusciA::reset()
{
    Peripheral::reset();
    // Only a placeholder: CTLW0 resets with UCSWRST set, and its release overwrites this before
    // the receiver searches the line.
    rx_from_ = 0;
    enter_reset();
}

UartFormat EusciA::format() const
{
    const std::uint32_t ctlw0 = stored(CTLW0);
    using Parity = UartFormat::Parity;
    // UCPAR matters only when UCPEN is set, and UCMODEx adds a bit to the frame only in
    // address-bit mode.
    return {.data_bits = static_cast<std::uint8_t>(Ctlw0::UC7BIT.any(ctlw0) ? 7 : 8),
            .parity = !Ctlw0::UCPEN.any(ctlw0) ? Parity::None
                      : Ctlw0::UCPAR.any(ctlw0) ? Parity::Even
                                                : Parity::Odd,
            .msb_first = Ctlw0::UCMSB.any(ctlw0),
            .address_bit = Ctlw0::UCMODEx.get(ctlw0) == kModeAddressBit,
            .stop_bits = static_cast<std::uint8_t>(Ctlw0::UCSPB.any(ctlw0) ? 2 : 1)};
}

UartTiming EusciA::timing() const
{
    const std::uint32_t mctlw = stored(MCTLW);
    const bool os16 = Mctlw::UCOS16.any(mctlw);
    // With UCOS16 set, BRW = 6 and UCBRFx = 8, a bit lasts 16 * 6 + 8 = 104 BRCLK ticks, before
    // the extra tick that UCBRSx may add to it.
    return {.bit_ticks = os16 ? 16u * stored(BRW) + Mctlw::UCBRFx.get(mctlw) : stored(BRW),
            .extra = static_cast<std::uint8_t>(Mctlw::UCBRSx.get(mctlw)),
            .clock_hz = brclk_hz(),
            .mclk_hz = clock().mclk_hz()};
}

std::uint32_t EusciA::brclk_hz() const
{
    switch (Ctlw0::UCSSELx.get(stored(CTLW0))) {
    case 0: return 0;
    case 1: return aclk_.hz();
    default: return smclk_.hz();
    }
}

// An empty result is the go-ahead for send() and listen(). It also keeps them from working out
// frame times with a zero clock rate or, in UART mode, a zero divider. SPI mode accepts BRW = 0.
std::string EusciA::stopped_because() const
{
    const std::uint32_t ctlw0 = stored(CTLW0);
    return Ctlw0::UCSWRST.any(ctlw0) ? "while " + std::string(name()) + " is held in software reset"
           : brclk_hz() == 0      ? "while UCSSEL selects the external UCLK, which nothing drives"
           : stored(BRW) == 0 && !Ctlw0::UCSYNC.any(ctlw0) ? "while BRW is 0"
                                  : "";
}

void EusciA::send(std::uint8_t byte)
{
    // TXBUF reads back the byte even when the checks below refuse to send it.
    stored(TXBUF) = byte;
    if (spi_mode()) {
        spi_send(byte);
        return;
    }
    const std::string why = stopped_because();
    if (!why.empty()) {
        guest_error(TXBUF, "byte " + hex(byte, 2) + " written to TXBUF " + why + ": not sent");
        return;
    }
    // Only the waiting byte is replaced; the one already in shifting_ goes on undisturbed.
    if (pending_)
        guest_error(TXBUF, "TXBUF written before the transmitter took byte " + hex(*pending_, 2) + ", which is lost");
    pending_ = byte;
    // Cleared first because start_frame() sets it again when the shifter is idle. The outputs are
    // updated only after both steps, so they see the final state and not a brief drop.
    stored(IFG) &= ~Ifg::UCTXIFG.mask();
    if (!shifting_) start_frame();
    update_line();
}

void EusciA::start_frame()
{
    // Needs pending_ to hold a byte. In 7-bit mode the top bit is dropped: 0xC1 goes out as 0x41.
    shifting_ = static_cast<std::uint8_t>(*pending_ & (Ctlw0::UC7BIT.any(stored(CTLW0)) ? 0x7Fu : 0xFFu));
    pending_.reset();
    stored(IFG) |= Ifg::UCTXIFG.mask();
    // Format, timing and UCTXADDR are captured as the byte enters the shifter, not when it was
    // written to TXBUF, and stay fixed for this frame. An 8N1 frame has 10 bits, so its end is the
    // tenth bit's closing edge.
    frame_ = {.start = clock().now(),
              .value = *shifting_,
              .address = Ctlw0::UCTXADDR.any(stored(CTLW0)),
              .format = format(),
              .timing = timing()};
    frame_.end = frame_.start + frame_.timing.cycles_before(frame_.format.bits());
    shift_event_ = clock().schedule_at(frame_.end, [this] { end_frame(); });
}

void EusciA::end_frame()
{
    shift_event_ = 0;
    const std::uint8_t byte = *shifting_;
    shifting_.reset();
    // Routing is judged at the end of the frame. Listeners get a reference to frame_, which
    // start_frame() below overwrites, so the report has to come first.
    if (txd_.selected())
        frame_sent(frame_);
    else
        guest_error(TXBUF, "byte " + hex(byte, 2) + " sent while " + tx_pin_name() + " is not routed to " + std::string(name()));
    // The clock now stands at the old frame's end, so a waiting byte follows with no gap; transmit
    // complete is raised only when none is waiting.
    if (pending_)
        start_frame();
    else
        stored(IFG) |= Ifg::UCTXCPTIFG.mask();
    update_line();
}

// The board wires A0's TXD to P1.3 alone; the others have mapped pins.
std::string EusciA::tx_pin_name() const { return name() == "EUSCI_A0" ? "P1.3" : "its TXD pin"; }

Cycles EusciA::sample_at(unsigned n) const
{
    // Twice the ticks, so that half a bit stays whole.
    const UartTiming t = timing();
    // The middle of bit n is the ticks before it plus half its own. For unmodulated 104-tick bits
    // and n = 1, that is 2 * 104 + 104 = 312 half-ticks, or 156 ticks: one and a half bits after
    // the edge.
    return rx_start_ + clock().cycles_for(2 * t.ticks_before(n) + t.ticks(n), 2 * brclk_hz());
}

// Queues the event for the next frame on the line, if there is one and the
// receiver can take it.
void EusciA::listen()
{
    // One frame at a time: receive() clears rx_event_ and calls back here for the next.
    if (rx_event_ != 0 || rx_line_ == nullptr) return;
    if (!stopped_because().empty() || spi_mode()) {
        // Nothing is coming in, so nothing on the line so far is needed:
        // a host typing at a receiver that never listens uses no memory.
        rx_line_->forget_before(clock().now());
        return;
    }
    rx_line_->forget_before(rx_from_);
    const std::optional<Cycles> fall = rx_line_->next_fall(rx_from_);
    if (!fall) return;
    // Must be set before sample_at(), which measures from it.
    rx_start_ = *fall;
    // For 8N1 the last bit is number 9. The edge may lie far enough back that this moment has
    // already passed, so the event is never scheduled earlier than now.
    rx_event_ = clock().schedule_at(std::max(sample_at(frame_bits() - 1), clock().now()), [this] { receive(); });
}

void EusciA::receive()
{
    rx_event_ = 0;
    const std::uint32_t ctlw0 = stored(CTLW0);
    const UartFormat f = format();
    // The samples lie at or before the present, which works because the line was told to forget
    // only what precedes rx_from_, and the start bit is no earlier than that.
    auto sample = [&](unsigned n) { return rx_line_->level(sample_at(n)); };
    if (sample(0)) { // a glitch, not a start bit
        // Resumes from the middle of the false start bit rather than from now, so a real start bit
        // that fell in between is still found.
        rx_from_ = sample_at(0);
        listen();
        return;
    }
    // Half a stop bit is left over, enough to catch a frame that follows directly. A line still
    // held low yields nothing until it rises and falls again.
    rx_from_ = clock().now();
    // With the pin routed elsewhere the frame is passed over without touching RXBUF or the flags.
    if (rxd_.selected()) {
        unsigned n = 1;
        std::uint32_t data = 0;
        bool any_high = false;
        for (unsigned i = 0; i < f.data_bits; ++i, ++n) {
            const bool b = sample(n);
            any_high |= b;
            // For line bits 1,0,0,0,0,0,1,0 in order of arrival, LSB first gives 0x41 and MSB
            // first gives 0x82.
            data = f.msb_first ? (data << 1) | b : data | (static_cast<std::uint32_t>(b) << i);
        }
        // Stepping over this bit keeps the parity and stop samples in their right places.
        if (f.address_bit) any_high |= sample(n++);
        std::uint32_t status = 0;
        if (f.parity != UartFormat::Parity::None) {
            const bool p = sample(n++);
            any_high |= p;
            const bool odd = ((std::popcount(data) + p) & 1u) != 0;
            // The data and parity bit together should hold an even number of ones for even parity.
            // For 0x41 with parity bit 0 the count is 2, so odd is false: fine for even parity,
            // UCPE for odd.
            if (odd == (f.parity == UartFormat::Parity::Even)) status |= Statw::UCPE.mask();
        }
        for (; n < f.bits(); ++n) {
            const bool stop = sample(n);
            any_high |= stop;
            if (!stop) status |= Statw::UCFE.mask();
        }
        // The start bit is already known to be low, so no high sample after it means the line was
        // low throughout.
        const bool brk = !any_high;
        if (brk) status |= Statw::UCBRK.mask();
        const bool error = (status & (Statw::UCFE.mask() | Statw::UCPE.mask())) != 0;
        // A break also has UCFE set by its low stop bit, so it is tested first: UCBRKIE alone
        // decides it, whatever UCRXEIE says.
        const bool take = brk ? Ctlw0::UCBRKIE.any(ctlw0) : !error || Ctlw0::UCRXEIE.any(ctlw0);
        // Has to look at UCRXIFG before it is set below. On an overrun the new character still
        // replaces the unread one; a character that is not taken cannot overrun.
        if (take && Ifg::UCRXIFG.any(stored(IFG))) status |= Statw::UCOE.mask();
        if (status != 0) status |= Statw::UCRXERR.mask();
        // Errors accumulate until RXBUF is read, software clears them or the module enters reset.
        stored(STATW) |= status;
        if (take) {
            stored(RXBUF) = data;
            stored(IFG) |= Ifg::UCRXIFG.mask();
        }
        // Raised even when the character itself was refused.
        stored(IFG) |= Ifg::UCSTTIFG.mask();
        update_line();
    }
    listen();
}

} // namespace trellow::sim
