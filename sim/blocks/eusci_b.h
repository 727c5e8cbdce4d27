// eUSCI_B0..B3: bases 0x40002000, 0x40002400, 0x40002800, 0x40002C00,
// windows 0x400, 16-bit registers (bytes too). The I2C mode: controller
// (master) and target (slave), 7- and 10-bit addresses, four own addresses
// with a mask, the byte counter with its automatic stop, the clock low
// time-out, general call, and the interrupt vector over every flag.
//
// The controller runs the bus phase by phase on the virtual clock, one
// event per phase (start + address, a data byte, stop), never per bit: a
// phase lasts its bits at the bit clock BRCLK / UCBRW (BRCLK = ACLK or
// SMCLK by UCSSEL), plus however long the addressed target stretches SCL.
// Between phases the controller holds SCL low while the guest owes it
// something (TXBUF empty, RXBUF full), as the chip does; the time-out
// counts that hold as well as a target's stretching.
//
// What lies beyond the pins is a Wire (sim/devices/i2c_bus.h joins the
// off-chip devices to it). The wire is reached only while the port gives
// both SDA and SCL to the block; otherwise no one acknowledges.
// The target side is driven by whoever masters the wire from outside,
// through the target_* calls below.
//
// UCMODE 0-2 is SPI mode, as eUSCI_A has it (sim/blocks/eusci_spi.h): SIMO
// is the SDA pin function's pin, SOMI SCL's; IV reads 2 for UCRXIFG and 4
// for UCTXIFG, STATW's UCBUSY bit 0 while a byte waits or shifts. STATW
// stays read-only in SPI mode as in I2C (UCLISTEN, UCFE not modelled).
//
// Not modelled: glitch filter timing,
// multi-master mode's own arbitration beyond the wire saying it was lost,
// UCSWACK (the address is always acknowledged by hardware), UCBIT9IFG's
// timing (raised with each byte).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/blocks/eusci_spi.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {

class EusciB : public EusciSpi {
public:
    enum Reg : std::uint32_t {
        CTLW0 = 0x00,
        CTLW1 = 0x02,
        BRW = 0x06,
        STATW = 0x08,
        TBCNT = 0x0A,
        RXBUF = 0x0C,
        TXBUF = 0x0E,
        I2COA0 = 0x14,
        I2COA1 = 0x16,
        I2COA2 = 0x18,
        I2COA3 = 0x1A,
        ADDRX = 0x1C,
        ADDMASK = 0x1E,
        I2CSA = 0x20,
        IE = 0x2A,
        IFG = 0x2C,
        IV = 0x2E,
    };

    struct Ctlw0 {
        static constexpr Field UCSWRST = bit(0);
        static constexpr Field UCTXSTT = bit(1);
        static constexpr Field UCTXSTP = bit(2);
        static constexpr Field UCTXNACK = bit(3);
        static constexpr Field UCTR = bit(4);
        static constexpr Field UCTXACK = bit(5);
        static constexpr Field UCSSELx{6, 2}; // UCLKI, ACLK, SMCLK, SMCLK
        static constexpr Field UCSYNC = bit(8);
        static constexpr Field UCMODEx{9, 2}; // 3: I2C
        static constexpr Field UCMST = bit(11);
        static constexpr Field UCMM = bit(13);
        static constexpr Field UCSLA10 = bit(14);
        static constexpr Field UCA10 = bit(15);
    };
    struct Ctlw1 {
        static constexpr Field UCGLITx{0, 2};
        static constexpr Field UCASTPx{2, 2}; // 1: UCBCNTIFG at TBCNT, 2: and a stop
        static constexpr Field UCSWACK = bit(4);
        static constexpr Field UCSTPNACK = bit(5);
        static constexpr Field UCCLTOx{6, 2}; // off, about 28, 31, 34 ms
        static constexpr Field UCETXINT = bit(8);
    };
    struct Statw {
        static constexpr Field UCBBUSY = bit(4);
        static constexpr Field UCGC = bit(5);
        static constexpr Field UCSCLLOW = bit(6);
        static constexpr Field UCBCNTx{8, 8};
    };
    struct Oa {
        static constexpr Field UCOAx{0, 10};
        static constexpr Field UCOAEN = bit(10);
        static constexpr Field UCGCEN = bit(15); // I2COA0 only
    };
    struct Ifg {
        static constexpr Field UCRXIFG0 = bit(0);
        static constexpr Field UCTXIFG0 = bit(1);
        static constexpr Field UCSTTIFG = bit(2);
        static constexpr Field UCSTPIFG = bit(3);
        static constexpr Field UCALIFG = bit(4);
        static constexpr Field UCNACKIFG = bit(5);
        static constexpr Field UCBCNTIFG = bit(6);
        static constexpr Field UCCLTOIFG = bit(7);
        static constexpr Field UCRXIFG1 = bit(8);
        static constexpr Field UCTXIFG1 = bit(9);
        static constexpr Field UCRXIFG2 = bit(10);
        static constexpr Field UCTXIFG2 = bit(11);
        static constexpr Field UCRXIFG3 = bit(12);
        static constexpr Field UCTXIFG3 = bit(13);
        static constexpr Field UCBIT9IFG = bit(14);
    };
    // The receive and transmit flags of own address n.
    static constexpr std::uint32_t rx_flag(unsigned n) { return n == 0 ? 0x0001u : 0x0100u << (2 * (n - 1)); }
    static constexpr std::uint32_t tx_flag(unsigned n) { return n == 0 ? 0x0002u : 0x0200u << (2 * (n - 1)); }

    // What the controller meets beyond the pins: a bus of targets.
    class Wire {
    public:
        enum class Reply { Ack, Nack, Lost };
        // A start (or repeated start) and the address byte(s): acknowledged,
        // not, or another controller won the bus.
        virtual Reply start(std::uint16_t address, bool ten_bit, bool read) = 0;
        // A byte written; whether it was acknowledged.
        virtual bool write(std::uint8_t byte) = 0;
        // A byte read, which the controller acknowledges with `ack`.
        virtual std::uint8_t read(bool ack) = 0;
        virtual void stop() = 0;
        // How long, in seconds, the addressed target holds SCL low after
        // the phase just done before it lets the bus go on.
        virtual double stretch() { return 0; }

    protected:
        ~Wire() = default;
    };

    // Clock inputs: ACLK and SMCLK. Pin functions: SDA and SCL.
    explicit EusciB(const BlockContext& ctx);

    void attach(Wire* wire) { wire_ = wire; }
    void reset() override;

    // The target side, for a controller off the chip. A start addressing
    // the chip: whether one of its own addresses (or a general call it
    // takes) answers.
    bool target_start(std::uint16_t address, bool ten_bit, bool read);
    // A byte from the controller: acknowledged, or refused (UCTXNACK).
    // Nothing while the last byte is still in RXBUF: the chip holds SCL,
    // and the controller is to offer it again.
    std::optional<bool> target_receive(std::uint8_t byte);
    // The byte asked for, or nothing while TXBUF is empty (SCL held).
    std::optional<std::uint8_t> target_transmit();
    void target_stop();

    // A phase on the bus is queued, or (SPI) a byte waits or shifts.
    bool busy() const { return phase_event_ != 0 || EusciSpi::busy(); }
    std::uint32_t brclk_hz() const override;
    // Cycles one bit takes now; 0 while the bit clock is stopped.
    Cycles bit_cycles() const;

private:
    enum class State { Idle, Address, TxByte, TxHold, RxByte, RxHold, Nacked, Stop };

    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;

    std::uint32_t ctlw0() const { return stored(CTLW0); }
    std::uint32_t ctlw1() const { return stored(CTLW1); }
    bool i2c() const { return Ctlw0::UCMODEx.get(ctlw0()) == 3; }
    bool spi_mode() const override { return !i2c(); }
    bool simo_routed() const override { return sda_.selected(); }
    std::string simo_pin_name() const override { return "its SIMO pin"; }
    bool in_reset() const { return Ctlw0::UCSWRST.any(ctlw0()); }
    bool wired() const { return wire_ != nullptr && sda_.selected() && scl_.selected(); }
    void raise(std::uint32_t flags);
    void update_line() override;

    // The controller's phases.
    void begin_start();
    void after_phase();
    void begin_tx_byte();
    void begin_rx_byte();
    void begin_stop();
    void run_phase(State state, unsigned bits);
    void hold(State state);
    void count_byte();
    bool auto_stop_due() const;
    void clto_arm();
    void clto_cancel();
    std::uint32_t count() const { return Statw::UCBCNTx.get(stored(STATW)); }

    Signal irq_{"IRQ"};
    // The DMA triggers: high while UCTXIFG0, UCRXIFG0 are.
    Signal dma_tx_{"DMA_TX"}, dma_rx_{"DMA_RX"};
    bool line_asserted_ = false;
    const ClockLine& aclk_;
    const ClockLine& smclk_;
    PinFunction sda_{"SDA", true}, scl_{"SCL", true};
    Wire* wire_ = nullptr;

    State state_ = State::Idle;
    VirtualClock::EventId phase_event_ = 0;
    VirtualClock::EventId clto_event_ = 0;
    std::optional<std::uint8_t> tx_;    // in TXBUF
    std::uint8_t shifting_ = 0;        // the byte on the wire
    bool rx_full_ = false;              // RXBUF unread
    bool reading_ = false;              // the transfer under way reads
    bool ack_sent_ = true;              // how the controller answered the last byte read
    // Target side: the own address that answered, and whether the
    // controller's transfer reads from the chip.
    unsigned matched_ = 0;
};

} // namespace trellow::sim
