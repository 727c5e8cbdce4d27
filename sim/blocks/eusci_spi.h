// SPI mode as eUSCI_A and eUSCI_B both have it: 3- and 4-pin, master and
// slave, clock phase and polarity, MSB or LSB first, 7 or 8 bits, STE.
// The two modules lay SPI's CTLW0 fields, UCRXIFG/UCTXIFG (IFG bits 0 and
// 1) and UCOE (STATW bit 5) out alike and differ only in where the
// registers sit, so the shifting is written once here and each module
// derives from it with its offsets.
//
// Master: a byte written to TXBUF while the shift register is idle moves
// into it at once (UCTXIFG reads set again); a character takes `bits` bit
// clocks of BRW BRCLK periods (BRW 0 divides by 1), one event for the
// whole character, after which RXBUF holds what the slave shifted back
// (UCOE if the last was never read) and a waiting byte starts at once.
// Slave: the outside master clocks a character through slave_exchange().
// Simplified: the clock and STE pins are not checked, only SIMO's; the
// bits of a character are not drawn apart in time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/model/peripheral.h"

namespace trellow::sim {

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

class EusciSpi : public Peripheral {
public:
    // The bus SPI master mode shifts through; null: nothing on SOMI, which
    // reads all ones.
    void attach_spi(SpiLine* line) { spi_line_ = line; }
    // SPI slave mode: an outside master shifts `in` (wire order) through the
    // module now and gets back what its shift register held. Out of slave
    // mode, in software reset or, in 4-pin mode, with STE inactive the
    // module takes nothing and SOMI floats: all ones.
    std::uint8_t slave_exchange(std::uint8_t in, bool ste_active = true);
    // BRCLK: 0 when UCSSEL selects the external clock, which nothing drives.
    virtual std::uint32_t brclk_hz() const = 0;
    // A byte is in TXBUF or the shift register.
    bool busy() const { return shifting_.has_value() || pending_.has_value(); }

    // The CTLW0 fields SPI mode reads, alike in both modules.
    struct SpiCtlw0 {
        static constexpr Field UCSWRST = bit(0);
        static constexpr Field UCSTEM = bit(1); // STE is the slave select output
        static constexpr Field UCMODEx{9, 2};   // 0: 3-pin, 1/2: 4-pin STE active high/low
        static constexpr Field UCMST = bit(11);
        static constexpr Field UC7BIT = bit(12);
        static constexpr Field UCMSB = bit(13);
        static constexpr Field UCCKPL = bit(14);
        static constexpr Field UCCKPH = bit(15);
    };
    static constexpr std::uint32_t kSpiRxIfg = bit(0).mask(), kSpiTxIfg = bit(1).mask(), kSpiOe = bit(5).mask();

protected:
    struct SpiRegisters {
        std::uint32_t ctlw0, brw, statw, rxbuf, txbuf, ifg;
    };
    EusciSpi(const BlockContext& ctx, std::span<const Register> registers, SpiRegisters at)
        : Peripheral(ctx, registers), at_(at)
    {
    }

    virtual bool spi_mode() const = 0;
    // The IRQ line follows IFG and IE.
    virtual void update_line() = 0;
    // SIMO's pin is given to the module.
    virtual bool simo_routed() const = 0;
    virtual std::string simo_pin_name() const = 0;
    // The last character is out and nothing waits in TXBUF.
    virtual void spi_idle() {}

    // TXBUF written in SPI mode (stored already).
    void spi_send(std::uint8_t byte);
    // Software reset: whatever shifts is cut and STE released.
    void spi_cancel();
    SpiFormat spi_format() const;
    bool spi_slave() const;

    std::optional<std::uint8_t> pending_;  // in TXBUF, waiting for the shift register
    std::optional<std::uint8_t> shifting_; // in the shift register
    VirtualClock::EventId shift_event_ = 0;
    SpiLine* spi_line_ = nullptr;

private:
    void spi_start();
    void spi_end();
    void slave_load();
    bool drives_ste() const;
    bool msb_first() const { return SpiCtlw0::UCMSB.any(stored(at_.ctlw0)); }

    SpiRegisters at_;
};

} // namespace trellow::sim
