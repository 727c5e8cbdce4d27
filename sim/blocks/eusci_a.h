// eUSCI_A0..A3 as UARTs: bases 0x40001000, 0x40001400, 0x40001800 and
// 0x40001C00, window 0x400 each. 16-bit
// registers; halfword accesses and byte accesses to either half are legal
// (word and misaligned accesses are reported).
//
// Timing: one frame is start bit, 7 or 8 data bits, the address bit in
// address-bit multiprocessor mode, the parity bit if enabled, and 1 or 2 stop
// bits. Each bit lasts, in BRCLK periods (BRCLK = ACLK or SMCLK by UCSSEL),
//   UCOS16 = 0: BRW + m
//   UCOS16 = 1: 16 * BRW + UCBRF + m
// where m is bit (n mod 8) of UCBRS for the frame's n-th bit, start bit n = 0.
// Each bit edge's distance from the start bit is converted to MCLK cycles at
// the rate of the frame's start (rounded up), so a clock change during a
// frame takes effect from the next one. The frame reported carries its
// format and timing, so the waveform draws each edge where it falls.
//
// A byte written to TXBUF while the shift register is idle moves into it in
// the same cycle, so UCTXIFG reads set again at once; one written during a
// frame waits and moves in the very cycle that frame's stop bit ends, when
// UCTXIFG rises and the next frame starts with no idle time.
//
// Receiving: the receiver looks for a falling edge on its line (RxLine)
// from the moment it leaves software reset, and samples each bit of the
// frame the firmware configured in the middle of that bit as its own
// divider and modulation time it, so a wrong divider or format reads
// garbage with framing or parity errors. A start bit that reads high in
// its middle is a glitch and ignored. The frame is judged in one event at
// its last stop bit's middle, when the character moves to RXBUF: UCRXIFG,
// or the errors UCFE (a stop bit low), UCPE, UCOE (UCRXIFG still set) and
// UCBRK (every bit low) with UCRXERR; an erroneous character sets UCRXIFG
// only with UCRXEIE, a break only with UCBRKIE. UCSTTIFG rises with it.
// Reading RXBUF clears UCRXIFG and the error flags. With nothing on the
// line the receiver has no event queued.
//
// Interrupts: the EUSCIA0 line is asserted while a flag in IFG is set and
// enabled in IE; IV returns the highest-priority one (RX, TX, start bit,
// transmit complete) and clears it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sim/base/events.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {


// The receive pin's line as the outside drives it: high when idle.
class RxLine {
public:
    virtual ~RxLine() = default;
    virtual bool level(Cycles at) const = 0;
    // The first cycle at or after `from` where the line falls from high to low.
    virtual std::optional<Cycles> next_fall(Cycles from) const = 0;
    // The receiver will never look before `at` again.
    virtual void forget_before(Cycles at) = 0;
    // Called when something new is put on the line.
    virtual void on_change(std::function<void()> listener) = 0;
};

// The far end of an SPI bus the module masters: for each character shifted
// out, the one the selected slave shifts back in the same clocks. Both are
// in wire order, first bit out in bit `bits - 1`, so a slave sees MSB-first
// bytes whatever UCMSB says; `cpol`/`cpha` are the clock's polarity and
// phase (UCCKPL, UCCKPH) for a slave that checks them.
struct SpiFormat {
    unsigned bits = 8; // 7 or 8
    bool cpol = false, cpha = false;
};
class SpiLine {
public:
    virtual ~SpiLine() = default;
    virtual std::uint8_t exchange(std::uint8_t out, const SpiFormat& format) = 0;
    // 4-pin master mode with UCSTEM: the module's STE, active while it
    // shifts (either polarity, as UCMODE sets it).
    virtual void slave_select(bool /*active*/) {}
};

class EusciA : public Peripheral {
public:

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in eusci_a.cpp.
    enum Reg : std::uint32_t {
        CTLW0 = 0x00,
        CTLW1 = 0x02,
        BRW = 0x06,
        MCTLW = 0x08,
        STATW = 0x0A,
        RXBUF = 0x0C,
        TXBUF = 0x0E,
        ABCTL = 0x10,
        IRCTL = 0x12,
        IE = 0x1A,
        IFG = 0x1C,
        IV = 0x1E,
    };

    // Fields, by register (UART mode).
    struct Ctlw0 {
        static constexpr Field UCSWRST = bit(0);
        static constexpr Field UCTXBRK = bit(1);
        static constexpr Field UCTXADDR = bit(2); // the next frame is an address
        static constexpr Field UCDORM = bit(3);
        static constexpr Field UCBRKIE = bit(4);  // a break sets UCRXIFG
        static constexpr Field UCRXEIE = bit(5);  // so does an erroneous character
        static constexpr Field UCSSELx{6, 2};     // UCLK, ACLK, SMCLK, SMCLK
        static constexpr Field UCSYNC = bit(8);   // synchronous (SPI) mode
        static constexpr Field UCMODEx{9, 2};
        static constexpr Field UCSPB = bit(11);   // two stop bits
        static constexpr Field UC7BIT = bit(12);
        static constexpr Field UCMSB = bit(13);
        static constexpr Field UCPAR = bit(14);   // even parity
        static constexpr Field UCPEN = bit(15);
    };
    // CTLW0 in SPI mode (UCSYNC set), where the UART's bits mean others.
    struct SpiCtlw0 {
        static constexpr Field UCSTEM = bit(1); // STE is the slave select output
        static constexpr Field UCMST = bit(11);
        static constexpr Field UCCKPL = bit(14);
        static constexpr Field UCCKPH = bit(15);
    };
    struct Ctlw1 {
        static constexpr Field UCGLITx{0, 2}; // deglitch time
    };
    struct Mctlw {
        static constexpr Field UCOS16 = bit(0);
        static constexpr Field UCBRFx{4, 4}; // first modulation stage
        static constexpr Field UCBRSx{8, 8}; // second modulation stage, a bit per frame bit
    };
    struct Statw {
        static constexpr Field UCBUSY = bit(0);
        static constexpr Field UCADDR = bit(1); // UCIDLE in idle-line mode
        static constexpr Field UCRXERR = bit(2);
        static constexpr Field UCBRK = bit(3);
        static constexpr Field UCPE = bit(4);
        static constexpr Field UCOE = bit(5);
        static constexpr Field UCFE = bit(6);
        static constexpr Field UCLISTEN = bit(7);
    };
    struct Rxbuf {
        static constexpr Field UCRXBUFx{0, 8};
    };
    struct Txbuf {
        static constexpr Field UCTXBUFx{0, 8};
    };
    struct Abctl {
        static constexpr Field UCABDEN = bit(0);
        static constexpr Field UCBTOE = bit(2);
        static constexpr Field UCSTOE = bit(3);
        static constexpr Field UCDELIMx{4, 2};
    };
    struct Ie {
        static constexpr Field UCRXIE = bit(0);
        static constexpr Field UCTXIE = bit(1);
        static constexpr Field UCSTTIE = bit(2);
        static constexpr Field UCTXCPTIE = bit(3);
    };
    // Each flag sits where IE's enable for it does.
    struct Ifg {
        static constexpr Field UCRXIFG = bit(0);
        static constexpr Field UCTXIFG = bit(1);
        static constexpr Field UCSTTIFG = bit(2);
        static constexpr Field UCTXCPTIFG = bit(3);
    };

    // Masks of the flags and status bits, for those outside the model.
    static constexpr std::uint32_t kSwrst = Ctlw0::UCSWRST.mask();
    static constexpr std::uint32_t kRxIfg = Ifg::UCRXIFG.mask();
    static constexpr std::uint32_t kTxIfg = Ifg::UCTXIFG.mask();
    static constexpr std::uint32_t kTxCptIfg = Ifg::UCTXCPTIFG.mask();
    static constexpr std::uint32_t kBusy = Statw::UCBUSY.mask();
    // STATW receive status.
    static constexpr std::uint32_t kRxErr = Statw::UCRXERR.mask();
    static constexpr std::uint32_t kBrk = Statw::UCBRK.mask();
    static constexpr std::uint32_t kPe = Statw::UCPE.mask();
    static constexpr std::uint32_t kOe = Statw::UCOE.mask();
    static constexpr std::uint32_t kFe = Statw::UCFE.mask();

    // Its pin functions TXD and RXD reach the line only while the port gives
    // their pins to them.
    // Clock inputs: ACLK and SMCLK, which UCSSEL chooses from.
    // Pin functions: TXD and RXD.
    explicit EusciA(const BlockContext& ctx);

    // The line the receive pin sees; null: nothing attached, an idle line.
    void attach(RxLine* line);
    // The bus SPI master mode shifts through; null: nothing on SOMI, which
    // reads all ones.
    void attach_spi(SpiLine* line) { spi_line_ = line; }
    // SPI slave mode: an outside master shifts `in` (wire order) through the
    // module now and gets back what its shift register held. Out of slave
    // mode, in software reset or, in 4-pin mode, with STE inactive the
    // module takes nothing and SOMI floats: all ones.
    std::uint8_t slave_exchange(std::uint8_t in, bool ste_active = true);
    // A whole frame left on the transmit pin, with the format and timing it
    // was sent in.
    Event<const UartFrame&> frame_sent;

    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    // The frame and bit timing the registers set now (the timing at the
    // MCLK rate of now).
    UartFormat format() const;
    UartTiming timing() const;
    unsigned frame_bits() const { return format().bits(); }
    // BRCLK: 0 when UCSSEL selects the external UCLK, which nothing drives.
    std::uint32_t brclk_hz() const;
    bool busy() const { return shifting_.has_value() || pending_.has_value(); }
    // A frame is coming in (its start bit has fallen).
    bool receiving() const { return rx_event_ != 0 && clock().now() >= rx_start_; }

private:
    std::uint32_t peek(const Register& r) const override;
    // IFG: flags set by frame events and cleared by writes; reading it
    // only asserts the line again as it is (a TXIFG poll waits for events).
    bool steady(const Register& r) const override { return r.offset == IFG; }
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    std::uint32_t configure(std::uint32_t reg, std::uint32_t current, std::uint32_t value, std::uint32_t free_bits,
                            bool in_reset);
    void enter_reset();
    void send(std::uint8_t byte);
    void start_frame();
    void end_frame();
    void listen();
    void receive();
    // The cycle of the middle of bit n of the frame coming in.
    Cycles sample_at(unsigned n) const;
    // Why the module neither sends nor receives now ("while BRW is 0"), or
    // empty when it does.
    std::string stopped_because() const;
    void update_line();
    bool spi_mode() const { return Ctlw0::UCSYNC.any(stored(CTLW0)); }
    SpiFormat spi_format() const;
    void spi_start();
    void spi_end();
    bool drives_ste() const;
    bool spi_slave() const;
    void slave_load();
    std::string tx_pin_name() const;

    Signal irq_{"IRQ"}; // while an enabled flag is set
    const ClockLine& aclk_;
    const ClockLine& smclk_;
    PinFunction txd_{"TXD", true}, rxd_{"RXD"};
    RxLine* rx_line_ = nullptr;
    SpiLine* spi_line_ = nullptr;
    Cycles rx_from_ = 0;   // where the receiver looks for the next start bit
    Cycles rx_start_ = 0;  // the start bit of the frame coming in
    VirtualClock::EventId rx_event_ = 0;
    bool line_asserted_ = false;
    std::optional<std::uint8_t> pending_;  // in TXBUF, waiting for the shift register
    std::optional<std::uint8_t> shifting_; // in the shift register
    UartFrame frame_;                      // the one shifting out
    VirtualClock::EventId frame_event_ = 0;
};

} // namespace trellow::sim
