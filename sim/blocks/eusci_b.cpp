/*
 * Models the block in two roles over one set of registers. As I2C controller it is a state
 * machine: a write to CTLW0 begins a start, run_phase schedules one event for the whole phase,
 * after_phase does the wire's part and then picks the next phase or holds the bus until the guest
 * writes TXBUF, reads RXBUF or asks for a start or stop. As target it has no events: the target_*
 * calls act at once. Both roles share tx_, rx_full_, matched_ and the byte count in STATW, and
 * changes to IFG or IE must be followed by update_line. In SPI mode the register hooks hand over
 * to EusciSpi.
 */
#include "sim/blocks/eusci_b.h"

#include <algorithm>
#include <array>

namespace trellow::sim {

namespace {
using Ctlw0 = EusciB::Ctlw0;
using Ctlw1 = EusciB::Ctlw1;
using Statw = EusciB::Statw;
using Ifg = EusciB::Ifg;

// In reset, I2C-less until configured: UCSWRST, UCSSEL SMCLK, UCSYNC.
constexpr std::uint32_t kCtlw0AtReset = 0x01C1;
// Bits 0 to 10, 0x07FF: the address and its enable. I2COA0 adds UCGCEN for 0x87FF.
constexpr std::uint32_t kOaBits = EusciB::Oa::UCOAx.mask() | EusciB::Oa::UCOAEN.mask();
constexpr std::uint32_t kAllFlags = 0x7FFF;

using Oa = EusciB::Oa;
// The fields by their I2C-mode names.
constexpr NamedField kCtlw0Fields[] = {
    TRELLOW_NAMED_FIELD(Ctlw0, UCSWRST), TRELLOW_NAMED_FIELD(Ctlw0, UCTXSTT),  TRELLOW_NAMED_FIELD(Ctlw0, UCTXSTP),
    TRELLOW_NAMED_FIELD(Ctlw0, UCTXNACK), TRELLOW_NAMED_FIELD(Ctlw0, UCTR),    TRELLOW_NAMED_FIELD(Ctlw0, UCTXACK),
    TRELLOW_NAMED_FIELD(Ctlw0, UCSSELx), TRELLOW_NAMED_FIELD(Ctlw0, UCSYNC),   TRELLOW_NAMED_FIELD(Ctlw0, UCMODEx),
    TRELLOW_NAMED_FIELD(Ctlw0, UCMST),   TRELLOW_NAMED_FIELD(Ctlw0, UCMM),     TRELLOW_NAMED_FIELD(Ctlw0, UCSLA10),
    TRELLOW_NAMED_FIELD(Ctlw0, UCA10),
};
constexpr NamedField kCtlw1Fields[] = {
    TRELLOW_NAMED_FIELD(Ctlw1, UCGLITx),   TRELLOW_NAMED_FIELD(Ctlw1, UCASTPx), TRELLOW_NAMED_FIELD(Ctlw1, UCSWACK),
    TRELLOW_NAMED_FIELD(Ctlw1, UCSTPNACK), TRELLOW_NAMED_FIELD(Ctlw1, UCCLTOx), TRELLOW_NAMED_FIELD(Ctlw1, UCETXINT),
};
constexpr NamedField kStatwFields[] = {TRELLOW_NAMED_FIELD(Statw, UCBBUSY), TRELLOW_NAMED_FIELD(Statw, UCGC),
                                       TRELLOW_NAMED_FIELD(Statw, UCSCLLOW), TRELLOW_NAMED_FIELD(Statw, UCBCNTx)};
constexpr NamedField kOa0Fields[] = {TRELLOW_NAMED_FIELD(Oa, UCOAx), TRELLOW_NAMED_FIELD(Oa, UCOAEN),
                                     TRELLOW_NAMED_FIELD(Oa, UCGCEN)};
constexpr NamedField kOaFields[] = {TRELLOW_NAMED_FIELD(Oa, UCOAx), TRELLOW_NAMED_FIELD(Oa, UCOAEN)};
// IE has names of its own for these bits.
constexpr NamedField kIfgFields[] = {
    TRELLOW_NAMED_FIELD(Ifg, UCRXIFG0),  TRELLOW_NAMED_FIELD(Ifg, UCTXIFG0),  TRELLOW_NAMED_FIELD(Ifg, UCSTTIFG),
    TRELLOW_NAMED_FIELD(Ifg, UCSTPIFG),  TRELLOW_NAMED_FIELD(Ifg, UCALIFG),   TRELLOW_NAMED_FIELD(Ifg, UCNACKIFG),
    TRELLOW_NAMED_FIELD(Ifg, UCBCNTIFG), TRELLOW_NAMED_FIELD(Ifg, UCCLTOIFG), TRELLOW_NAMED_FIELD(Ifg, UCRXIFG1),
    TRELLOW_NAMED_FIELD(Ifg, UCTXIFG1),  TRELLOW_NAMED_FIELD(Ifg, UCRXIFG2),  TRELLOW_NAMED_FIELD(Ifg, UCTXIFG2),
    TRELLOW_NAMED_FIELD(Ifg, UCRXIFG3),  TRELLOW_NAMED_FIELD(Ifg, UCTXIFG3),  TRELLOW_NAMED_FIELD(Ifg, UCBIT9IFG),
};

constexpr std::array<Register, 17> kRegisters{{
    // UCSYNC reads 1; bit 12 is SPI's UC7BIT, reserved in I2C mode.
    {.offset = EusciB::CTLW0, .name = "UCBxCTLW0", .widths = W8 | W16, .reset = kCtlw0AtReset, .writable = 0xFEFF,
     .fields = kCtlw0Fields},
    {.offset = EusciB::CTLW1, .name = "UCBxCTLW1", .widths = W8 | W16, .writable = 0x01FF, .fields = kCtlw1Fields},
    {.offset = EusciB::BRW, .name = "UCBxBRW", .widths = W8 | W16, .writable = 0xFFFF},
    {.offset = EusciB::STATW, .name = "UCBxSTATW", .widths = W8 | W16, .access = Access::ReadOnly,
     .fields = kStatwFields},
    {.offset = EusciB::TBCNT, .name = "UCBxTBCNT", .widths = W8 | W16, .writable = 0x00FF},
    {.offset = EusciB::RXBUF, .name = "UCBxRXBUF", .widths = W8 | W16, .access = Access::ReadOnly, .holds = 0xFF},
    {.offset = EusciB::TXBUF, .name = "UCBxTXBUF", .widths = W8 | W16, .writable = 0x00FF},
    {.offset = EusciB::I2COA0, .name = "UCBxI2COA0", .widths = W8 | W16,
     .writable = kOaBits | EusciB::Oa::UCGCEN.mask(), .fields = kOa0Fields},
    {.offset = EusciB::I2COA1, .name = "UCBxI2COA1", .widths = W8 | W16, .writable = kOaBits, .fields = kOaFields},
    {.offset = EusciB::I2COA2, .name = "UCBxI2COA2", .widths = W8 | W16, .writable = kOaBits, .fields = kOaFields},
    {.offset = EusciB::I2COA3, .name = "UCBxI2COA3", .widths = W8 | W16, .writable = kOaBits, .fields = kOaFields},
    {.offset = EusciB::ADDRX, .name = "UCBxADDRX", .widths = W8 | W16, .access = Access::ReadOnly, .holds = 0x3FF},
    {.offset = EusciB::ADDMASK, .name = "UCBxADDMASK", .widths = W8 | W16, .reset = 0x3FF, .writable = 0x3FF},
    {.offset = EusciB::I2CSA, .name = "UCBxI2CSA", .widths = W8 | W16, .writable = 0x3FF},
    {.offset = EusciB::IE, .name = "UCBxIE", .widths = W8 | W16, .writable = kAllFlags},
    // The transmit buffer is empty at power-on.
    {.offset = EusciB::IFG, .name = "UCBxIFG", .widths = W8 | W16, .reset = Ifg::UCTXIFG0.mask(),
     .writable = kAllFlags, .fields = kIfgFields},
    {.offset = EusciB::IV, .name = "UCBxIV", .widths = W16, .access = Access::ReadOnly, .holds = 0},
}};
static_assert(well_formed(kRegisters));

// The flags in the vector's order, highest priority first; IV reads 2 * (1 + index).
constexpr std::array<std::uint32_t, 15> kVectorOrder{
    Ifg::UCALIFG.mask(),  Ifg::UCNACKIFG.mask(), Ifg::UCSTTIFG.mask(),  Ifg::UCSTPIFG.mask(),
    Ifg::UCRXIFG3.mask(), Ifg::UCTXIFG3.mask(),  Ifg::UCRXIFG2.mask(),  Ifg::UCTXIFG2.mask(),
    Ifg::UCRXIFG1.mask(), Ifg::UCTXIFG1.mask(),  Ifg::UCRXIFG0.mask(),  Ifg::UCTXIFG0.mask(),
    Ifg::UCBCNTIFG.mask(), Ifg::UCCLTOIFG.mask(), Ifg::UCBIT9IFG.mask(),
};

// UCCLTO's time-outs, in seconds; 0 is off.
constexpr std::array<double, 4> kClockLowTimeout{0, 28e-3, 31e-3, 34e-3};

// Bits of the bus per phase: start and the address byte with its
// acknowledge (twice for a 10-bit address); a byte and its acknowledge; stop.
constexpr unsigned kAddressBits = 1 + 9, kByteBits = 9, kStopBits = 1;
} // namespace

// The base gets the offsets of the registers it works on, so its SPI code can reach this block's
// storage without knowing the layout.
EusciB::EusciB(const BlockContext& ctx)
    : EusciSpi(ctx, kRegisters,
               {.ctlw0 = CTLW0, .brw = BRW, .statw = STATW, .rxbuf = RXBUF, .txbuf = TXBUF, .ifg = IFG}),
      aclk_(ctx.clock("ACLK")), smclk_(ctx.clock("SMCLK"))
{
    declare_output(irq_);
    declare_output(dma_tx_);
    declare_output(dma_rx_);
    declare_pin(sda_);
    declare_pin(scl_);
}

void EusciB::reset()
{
    Peripheral::reset();
    clock().cancel(phase_event_);
    clto_cancel();
    spi_cancel();
    phase_event_ = 0;
    state_ = State::Idle;
    tx_.reset();
    rx_full_ = false;
    matched_ = 0;
    // The outputs are derived from IFG and IE, so they are brought into line last, after the
    // registers and the state have settled.
    update_line();
}

// UCSSELx 0 gives 0 Hz, which the callers treat as a stopped clock; 1 is ACLK, and 2 and 3 are
// both SMCLK.
std::uint32_t EusciB::brclk_hz() const
{
    const unsigned ssel = Ctlw0::UCSSELx.get(ctlw0());
    return ssel == 0 ? 0 : ssel == 1 ? aclk_.hz() : smclk_.hz();
}

Cycles EusciB::bit_cycles() const
{
    // Tested before the division below, which would otherwise divide by zero.
    const std::uint32_t brclk = brclk_hz();
    if (brclk == 0) return 0;
    const std::uint64_t brw = std::max<std::uint32_t>(1, stored(BRW));
    // Rounded up, so that a bit is never shorter than asked. With UCBRW 1, BRCLK 32768 Hz and MCLK
    // 3 MHz a bit is 91.55 cycles and counts as 92. The product is 64 bits wide because 65535
    // times an MCLK in the megahertz overflows 32.
    return (brw * clock().mclk_hz() + brclk - 1) / brclk;
}

// Flags are set whether or not IE enables them; IE matters for the interrupt line and for IV.
void EusciB::raise(std::uint32_t flags)
{
    stored(IFG) |= flags;
    update_line();
}

// Works out the three outputs from the registers alone, so an extra call does no harm. The DMA
// triggers follow their flags and ignore IE.
void EusciB::update_line()
{
    const bool level = (stored(IFG) & stored(IE) & kAllFlags) != 0;
    drive_trigger(dma_tx_, Ifg::UCTXIFG0.any(stored(IFG)));
    drive_trigger(dma_rx_, Ifg::UCRXIFG0.any(stored(IFG)));
    // The interrupt signal is set on a change of level only; line_asserted_ remembers the last
    // level given out.
    if (level == line_asserted_) return;
    line_asserted_ = level;
    irq_.set(level);
}

std::uint32_t EusciB::peek(const Register& r) const
{
    // The busy bit is worked out at the read and never stored, so nothing has to clear it when the
    // shifting ends.
    if (spi_mode() && r.offset == STATW) return stored(r) | (EusciSpi::busy() ? 1u : 0u);
    // Receive outranks transmit when both are pending.
    if (spi_mode() && r.offset == IV) {
        const std::uint32_t pending = stored(IFG) & stored(IE);
        return (pending & kSpiRxIfg) ? 2 : (pending & kSpiTxIfg) ? 4 : 0;
    }
    if (r.offset != IV) return stored(r);
    // The first pending flag in kVectorOrder wins. UCNACKIFG at index 1 reads 4 and UCRXIFG0 at
    // index 10 reads 22. A peek clears nothing; on_read does that.
    const std::uint32_t pending = stored(IFG) & stored(IE);
    for (std::size_t i = 0; i < kVectorOrder.size(); ++i)
        if (pending & kVectorOrder[i]) return static_cast<std::uint32_t>(2 * (i + 1));
    return 0;
}

void EusciB::on_read(const Register& r, std::uint32_t value)
{
    if (spi_mode()) {
        // Clears just the flag that the value named, so the other one shows at the next read of
        // IV.
        if (r.offset == IV && value != 0) stored(IFG) &= value == 2 ? ~kSpiRxIfg : ~kSpiTxIfg;
        if (r.offset == RXBUF) {
            stored(IFG) &= ~kSpiRxIfg;
            stored(STATW) &= ~kSpiOe;
        }
        update_line();
        return;
    }
    if (r.offset == IV) {
        // Undoes peek's numbering: 22 / 2 - 1 is index 10, UCRXIFG0. One flag goes per read, so
        // the lower ones stay pending. The test for 0 keeps the index from wrapping below the
        // array.
        if (value != 0) stored(IFG) &= ~kVectorOrder[value / 2 - 1];
    } else if (r.offset == RXBUF) {
        // matched_ is 0 while this block is the controller, since begin_start clears it; as a
        // target it names the own address whose flag was raised.
        stored(IFG) &= ~rx_flag(matched_);
        rx_full_ = false;
        // Reading RXBUF is what lets a receiving controller go on. The time-out is dropped first,
        // because run_phase neither cancels it nor clears UCSCLLOW.
        if (state_ == State::RxHold) {
            clto_cancel();
            begin_rx_byte();
        }
    } else {
        return;
    }
    update_line();
}

void EusciB::write_register(const Register& r, std::uint32_t v)
{
    switch (r.offset) {
    case CTLW0: {
        // The old value is kept so that the request bits act on their 0 to 1 edge. Writing CTLW0
        // again with UCTXSTT still set must not start a second time.
        const std::uint32_t old = ctlw0();
        store(r, v);
        const std::uint32_t now = ctlw0();
        if (Ctlw0::UCSWRST.any(now)) {
            if (!Ctlw0::UCSWRST.any(old)) {
                // Reset stops the bus where it is and forgets what was under way.
                clock().cancel(phase_event_);
                phase_event_ = 0;
                clto_cancel();
                spi_cancel();
                state_ = State::Idle;
                tx_.reset();
                rx_full_ = false;
                // SPI mode's TXBUF is empty, so its UCTXIFG is set.
                stored(IFG) = spi_mode() ? kSpiTxIfg : 0;
                // Entering reset disables the two SPI interrupts in SPI mode; in I2C mode IE is
                // kept as it was.
                stored(IE) = spi_mode() ? stored(IE) & ~(kSpiRxIfg | kSpiTxIfg) : stored(IE);
                stored(STATW) = 0;
            }
            // In SPI mode these bits are UCSTEM and reserved ones.
            if (i2c()) stored(r) = Ctlw0::UCTXSTT.set(Ctlw0::UCTXSTP.set(Ctlw0::UCTXNACK.set(stored(r), 0), 0), 0);
            break;
        }
        if (!i2c()) break; // SPI: TXBUF starts the shifting
        if (Ctlw0::UCSSELx.get(now) == 0 && Ctlw0::UCSWRST.any(old))
            guest_error(r.offset, "UCSSEL 0 selects UCLKI, which nothing drives: the bus will not move");
        // As a target the block takes no starts or stops from its guest.
        if (!Ctlw0::UCMST.any(now)) break;
        const bool start = Ctlw0::UCTXSTT.any(now) && !Ctlw0::UCTXSTT.any(old);
        const bool stop = Ctlw0::UCTXSTP.any(now) && !Ctlw0::UCTXSTP.any(old);
        // RxHold is left out: a stop or start asked for there stays in CTLW0, and after RXBUF is
        // read the next byte is refused as the last one, then the request is met.
        const bool held = state_ == State::TxHold || state_ == State::Nacked;
        // Requests that come in the middle of a phase are not acted on here; they wait in CTLW0
        // until after_phase looks. If both bits rise together the start goes first, and the stop
        // is found still set after the address.
        if (start && (state_ == State::Idle || held)) {
            clto_cancel();
            begin_start();
        } else if (stop && held) {
            clto_cancel();
            begin_stop();
        }
        break;
    }
    case TXBUF:
        store(r, v);
        if (spi_mode()) {
            spi_send(static_cast<std::uint8_t>(v));
            break;
        }
        tx_ = static_cast<std::uint8_t>(v);
        // A controller uses the flags of own address 0, a target those of the address that
        // answered.
        stored(IFG) &= ~tx_flag(Ctlw0::UCMST.any(ctlw0()) ? 0 : matched_);
        // The bus was waiting for this byte, so it leaves at once. begin_tx_byte empties TXBUF
        // again and raises UCTXIFG0, which the line above has just cleared.
        if (state_ == State::TxHold) {
            clto_cancel();
            begin_tx_byte();
        }
        break;
    default: store(r, v); break;
    }
    // Reached by every case, since a write to IE or IFG can move the interrupt line or a DMA
    // trigger.
    update_line();
}

// Starts a phase and marks the bus busy. The bit time is taken once here, so a change of UCBRW or
// UCSSEL takes effect with the next phase.
void EusciB::run_phase(State state, unsigned bits)
{
    state_ = state;
    stored(STATW) = Statw::UCBBUSY.set(stored(STATW), 1);
    const Cycles per_bit = bit_cycles();
    // A stopped bit clock leaves the phase where it is, as on the chip.
    if (per_bit == 0) return;
    // The id is cleared before after_phase runs, because that call may schedule the next phase and
    // store a new id, which a later clearing would wipe out.
    phase_event_ = clock().schedule_in(per_bit * bits, [this] {
        phase_event_ = 0;
        after_phase();
    });
}

// Parks the bus with no phase event queued, so the next move comes from a register access or a
// reset.
void EusciB::hold(State state)
{
    state_ = state;
    // Must come before UCSCLLOW is set, as clto_arm starts with clto_cancel, which clears that
    // bit.
    clto_arm();
    stored(STATW) = Statw::UCSCLLOW.set(stored(STATW), 1);
}

// Restarts the time-out from now. When it runs out it raises UCCLTOIFG and nothing else: the bus
// stays held in the state it was in.
void EusciB::clto_arm()
{
    clto_cancel();
    const double timeout = kClockLowTimeout[Ctlw1::UCCLTOx.get(ctlw1())];
    if (timeout == 0) return;
    // The 28 ms setting at an MCLK of 48 MHz comes to about 1,344,000 cycles.
    const Cycles in = static_cast<Cycles>(timeout * clock().mclk_hz());
    clto_event_ = clock().schedule_in(in, [this] {
        clto_event_ = 0;
        raise(Ifg::UCCLTOIFG.mask());
    });
}

// Ends the hold as the guest sees it: the pending time-out and UCSCLLOW go together.
void EusciB::clto_cancel()
{
    clock().cancel(clto_event_);
    clto_event_ = 0;
    stored(STATW) = Statw::UCSCLLOW.set(stored(STATW), 0);
}

void EusciB::begin_start()
{
    // BRW is set in reset, so a 0 there shows only when the bus is used.
    if (stored(BRW) == 0) guest_error(BRW, "UCBRW 0 at a start: the model divides BRCLK by 1");
    // The controller's flags are those of index 0, so an address left from an earlier target
    // transfer must not steer them.
    matched_ = 0;
    // The direction is taken from UCTR at the start; a later change of UCTR counts from the next
    // start, repeated or not.
    reading_ = !Ctlw0::UCTR.any(ctlw0());
    stored(STATW) = Statw::UCBCNTx.set(stored(STATW), 0);
    // TXBUF takes the first byte while the address goes out.
    if (!reading_ && !tx_) raise(tx_flag(0));
    // 10 bits for a 7-bit address and 19 for a 10-bit one. At 160 cycles a bit that is 1600 or
    // 3040 cycles.
    run_phase(State::Address, Ctlw0::UCSLA10.any(ctlw0()) ? kAddressBits + 9 : kAddressBits);
}

// Needs a byte in tx_. It moves to shifting_, so TXBUF is free for a whole byte time, and a guest
// that refills it within that time avoids a hold.
void EusciB::begin_tx_byte()
{
    shifting_ = *tx_;
    tx_.reset();
    raise(tx_flag(0));
    run_phase(State::TxByte, kByteBits);
}

void EusciB::begin_rx_byte() { run_phase(State::RxByte, kByteBits); }

void EusciB::begin_stop() { run_phase(State::Stop, kStopBits); }

// For the sending side, asked after a byte has been counted. A TBCNT of 0 means no limit. The
// receiving side makes its own test in after_phase, one byte earlier.
bool EusciB::auto_stop_due() const
{
    const std::uint32_t limit = stored(TBCNT);
    return Ctlw1::UCASTPx.get(ctlw1()) == 2 && limit != 0 && count() >= limit;
}

void EusciB::count_byte()
{
    // The count is 8 bits wide and goes from 255 back to 0.
    const std::uint32_t n = (count() + 1) & 0xFF;
    stored(STATW) = Statw::UCBCNTx.set(stored(STATW), n);
    raise(Ifg::UCBIT9IFG.mask());
    // Equality, not >=, so the flag comes once as the count reaches TBCNT and not again for the
    // bytes after it.
    if (Ctlw1::UCASTPx.get(ctlw1()) != 0 && stored(TBCNT) != 0 && n == stored(TBCNT)) raise(Ifg::UCBCNTIFG.mask());
}

// The wire's part of the phase just ended, then what the bus does next,
// after whatever time the target stretches SCL.
void EusciB::after_phase()
{
    // These defaults stand when the pins or the wire are absent: the address and written bytes are
    // not acknowledged, and a read gives 0xFF.
    const bool on_wire = wired();
    std::uint32_t c = ctlw0();
    Wire::Reply reply = Wire::Reply::Nack;
    bool acked = false;
    std::uint8_t received = 0xFF;
    switch (state_) {
    case State::Address:
        if (on_wire) reply = wire_->start(static_cast<std::uint16_t>(stored(I2CSA)), Ctlw0::UCSLA10.any(c), reading_);
        break;
    case State::TxByte: acked = on_wire && wire_->write(shifting_); break;
    case State::RxByte: {
        // The controller refuses the last byte it wants.
        const bool last = Ctlw0::UCTXSTP.any(c) || Ctlw0::UCTXSTT.any(c) ||
                          (Ctlw1::UCASTPx.get(ctlw1()) == 2 && stored(TBCNT) != 0 && count() + 1 >= stored(TBCNT));
        // The byte in hand is not counted yet, hence count() + 1 above: with TBCNT 3 and two bytes
        // counted, this is the last. The answer is kept for go_on, which ends the transfer if the
        // byte was refused.
        ack_sent_ = !last;
        if (on_wire) received = wire_->read(ack_sent_);
        break;
    }
    case State::Stop:
        if (on_wire) wire_->stop();
        break;
    default: return;
    }
    const State done = state_;
    // Captures the results by value, since with a stretch it runs from a later event, when the
    // locals of this call are gone.
    auto go_on = [this, done, reply, acked, received] {
        // Read afresh, because the guest may have asked for a stop or start while the target
        // stretched the clock.
        const std::uint32_t ctl = ctlw0();
        // The order decides: a stop beats a repeated start, and both beat a byte waiting in tx_,
        // which then stays there unsent.
        auto next_tx = [this](std::uint32_t now) {
            if (Ctlw0::UCTXSTP.any(now) || auto_stop_due()) begin_stop();
            else if (Ctlw0::UCTXSTT.any(now)) begin_start();
            else if (tx_) begin_tx_byte();
            else hold(State::TxHold);
        };
        switch (done) {
        case State::Address:
            // The start is done whatever the reply, so the guest sees UCTXSTT drop even after a
            // refusal.
            stored(CTLW0) = Ctlw0::UCTXSTT.set(ctl, 0);
            if (reply == Wire::Reply::Lost) {
                // The other controller has the bus; this one listens as a target.
                stored(CTLW0) = Ctlw0::UCMST.set(stored(CTLW0), 0);
                stored(STATW) = Statw::UCBBUSY.set(stored(STATW), 0);
                state_ = State::Idle;
                raise(Ifg::UCALIFG.mask());
            } else if (reply == Wire::Reply::Nack) {
                raise(Ifg::UCNACKIFG.mask());
                // A refused address moves no data. Without a pending stop the bus waits in Nacked,
                // which a start or a stop leaves but a write to TXBUF does not.
                if (Ctlw0::UCTXSTP.any(ctl)) begin_stop();
                else hold(State::Nacked);
            } else if (reading_) {
                begin_rx_byte();
            } else {
                // Takes the stored value and not ctl: ctl still has UCTXSTT set, and next_tx would
                // send the same start over and over.
                next_tx(stored(CTLW0));
            }
            break;
        case State::TxByte:
            // A refused byte counts too, as it was on the wire.
            count_byte();
            if (!acked) {
                raise(Ifg::UCNACKIFG.mask());
                if (Ctlw0::UCTXSTP.any(ctl)) begin_stop();
                else hold(State::Nacked);
            } else {
                next_tx(ctl);
            }
            break;
        case State::RxByte:
            stored(RXBUF) = received;
            rx_full_ = true;
            raise(rx_flag(0));
            count_byte();
            // A refused byte ends the transfer. A start without a stop asked for becomes a
            // repeated start; otherwise, the automatic stop included, the bus stops.
            if (!ack_sent_) {
                if (Ctlw0::UCTXSTT.any(ctl) && !Ctlw0::UCTXSTP.any(ctl)) begin_start();
                else begin_stop();
            } else {
                hold(State::RxHold);
            }
            break;
        case State::Stop:
            stored(CTLW0) = Ctlw0::UCTXSTP.set(ctl, 0);
            stored(STATW) = Statw::UCBBUSY.set(stored(STATW), 0);
            // Idle is set before the test for a waiting start, since begin_start sets the state
            // and UCBBUSY anew.
            state_ = State::Idle;
            raise(Ifg::UCSTPIFG.mask());
            if (Ctlw0::UCTXSTT.any(ctl)) begin_start();
            break;
        default: break;
        }
        update_line();
    };
    // Asked after the wire's call above, so it is the stretch that follows this very phase. A stop
    // has none.
    const double stretch = on_wire && done != State::Stop ? wire_->stretch() : 0;
    if (stretch <= 0) {
        go_on();
        return;
    }
    // The target holds SCL low: the time-out counts it.
    clto_arm();
    stored(STATW) = Statw::UCSCLLOW.set(stored(STATW), 1);
    // The wait goes into phase_event_ so that busy() stays true and a reset cancels it like a
    // phase.
    phase_event_ = clock().schedule_in(static_cast<Cycles>(stretch * clock().mclk_hz()), [this, go_on] {
        phase_event_ = 0;
        // Must come before go_on, which may enter a hold and arm a time-out of its own.
        clto_cancel();
        go_on();
    });
}

// Decides at once whether this block answers, and changes nothing when it does not. The address
// length must agree with UCA10 both ways.
bool EusciB::target_start(std::uint16_t address, bool ten_bit, bool read)
{
    const std::uint32_t c = ctlw0();
    if (in_reset() || !i2c() || Ctlw0::UCMST.any(c) || ten_bit != Ctlw0::UCA10.any(c)) return false;
    // A 7-bit target compares 7 bits of its own addresses.
    const std::uint32_t mask = stored(ADDMASK) & (ten_bit ? 0x3FFu : 0x7Fu);
    std::optional<unsigned> hit;
    bool general = false;
    // The lowest enabled own address that fits wins. A 0 bit in the mask is not compared: own
    // address 0x48 answers to 0x4A with mask 0x7D, as they differ in bit 1 alone, but not with
    // 0x7F.
    for (unsigned n = 0; n < 4 && !hit; ++n) {
        const std::uint32_t oa = stored(I2COA0 + 2 * n);
        if (Oa::UCOAEN.any(oa) && ((Oa::UCOAx.get(oa) ^ address) & mask) == 0) hit = n;
    }
    // The general call is tried last, for a 7-bit write to address 0, and uses the flags of own
    // address 0.
    if (!hit && address == 0 && !ten_bit && !read && Oa::UCGCEN.any(stored(I2COA0))) {
        hit = 0;
        general = true;
    }
    if (!hit) return false;
    matched_ = *hit;
    reading_ = read;
    stored(ADDRX) = address & 0x3FF;
    // The block sets UCTR itself, so the guest can read the direction the controller chose.
    stored(CTLW0) = Ctlw0::UCTR.set(c, read);
    stored(STATW) = Statw::UCGC.set(Statw::UCBBUSY.set(Statw::UCBCNTx.set(stored(STATW), 0), 1), general);
    // The guest is asked for a byte only if none is waiting in tx_.
    raise(Ifg::UCSTTIFG.mask() | (read && !tx_ ? tx_flag(matched_) : 0));
    return true;
}

std::optional<bool> EusciB::target_receive(std::uint8_t byte)
{
    // Comes before the test of UCTXNACK, so a byte that cannot be taken yet leaves that request in
    // place for when it is offered again.
    if (rx_full_) return std::nullopt;
    // UCTXNACK refuses one byte and clears itself. That byte is neither stored nor counted.
    if (Ctlw0::UCTXNACK.any(ctlw0())) {
        stored(CTLW0) = Ctlw0::UCTXNACK.set(ctlw0(), 0);
        return false;
    }
    stored(RXBUF) = byte;
    rx_full_ = true;
    raise(rx_flag(matched_));
    count_byte();
    return true;
}

std::optional<std::uint8_t> EusciB::target_transmit()
{
    if (!tx_) return std::nullopt;
    const std::uint8_t b = *tx_;
    tx_.reset();
    // Asks for the next byte before it is known whether the controller wants one; target_stop
    // takes the request back.
    raise(tx_flag(matched_));
    count_byte();
    return b;
}

void EusciB::target_stop()
{
    stored(STATW) = Statw::UCGC.set(Statw::UCBBUSY.set(stored(STATW), 0), 0);
    // Nobody will fetch the byte asked for last. The raise below brings the outputs up to date for
    // this change as well.
    stored(IFG) &= ~tx_flag(matched_);
    raise(Ifg::UCSTPIFG.mask());
}

} // namespace trellow::sim
