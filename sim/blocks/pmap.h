// The port-mapping controller (PMAP): base 0x40005000, window 0x400.
// Halfword registers, byte accesses to them allowed, except PMAPKEYID,
// which takes halfwords only.
//
// Ports P2, P3 and P7 are mappable: each pin has a mapping byte (PxMAPy)
// holding the number of the module function its primary function (SEL1:SEL0
// = 01) is; the pair of a pin and its neighbour is one halfword register
// (P2MAP01 holds P2MAP0 in its low byte). The numbers are the chip's own;
// which module function each stands for is the chip layer's table, since
// this block only stores them. The mapping bytes are 5 bits wide: PM_ANALOG,
// written as 0xFF, reads back 31, and other values with bits 5-7 set are
// reported (and lose those bits).
//
// Every register but PMAPKEYID is locked unless PMAPKEYID last received
// 0x2D52; a locked write changes nothing and is reported. PMAPKEYID reads
// 0x96A5. Writing anything else to it while unlocked locks the registers
// again (the usual way to close a configuration, so not reported), and
// with PMAPCTL's PMAPRECFG clear that was the one configuration a reset
// allows: the key is then refused, and reported, until a reset. PMAPCTL's
// PMAPLOCKED reads 1 while locked.
#pragma once

#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Pmap : public Peripheral {
public:
    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in pmap.cpp.
    enum Reg : std::uint32_t {
        KEYID = 0x00,
        CTL = 0x02,
    };
    struct Ctl {
        static constexpr Field PMAPLOCKED = bit(0);
        static constexpr Field PMAPRECFG = bit(1);
    };
    // The chip's numbers of the mappable functions; a pair of names is an
    // output and an input sharing the number (the pin's DIR, or the module,
    // picks which). PM_NONE drives the pin low as an output.
    enum Function : std::uint8_t {
        PM_NONE = 0,
        PM_UCA0CLK = 1,
        PM_UCA0RXD_SOMI = 2,
        PM_UCA0TXD_SIMO = 3,
        PM_UCB0CLK = 4,
        PM_UCB0SDA_SIMO = 5,
        PM_UCB0SCL_SOMI = 6,
        PM_UCA1STE = 7,
        PM_UCA1CLK = 8,
        PM_UCA1RXD_SOMI = 9,
        PM_UCA1TXD_SIMO = 10,
        PM_UCA2STE = 11,
        PM_UCA2CLK = 12,
        PM_UCA2RXD_SOMI = 13,
        PM_UCA2TXD_SIMO = 14,
        PM_UCB2STE = 15,
        PM_UCB2CLK = 16,
        PM_UCB2SDA_SIMO = 17,
        PM_UCB2SCL_SOMI = 18,
        PM_TA0CCR0A = 19,
        PM_TA0CCR1A = 20,
        PM_TA0CCR2A = 21,
        PM_TA0CCR3A = 22,
        PM_TA0CCR4A = 23,
        PM_TA1CCR1A = 24,
        PM_TA1CCR2A = 25,
        PM_TA1CCR3A = 26,
        PM_TA1CCR4A = 27,
        PM_TA0CLK_C0OUT = 28,
        PM_TA1CLK_C1OUT = 29,
        PM_DMAE0_SMCLK = 30,
        PM_ANALOG = 31, // written as 0xFF: no digital function at all
    };
    static constexpr unsigned kFunctions = 32;

    // The width the mapping bytes store.
    static constexpr Field kMapping{0, 5};
    static constexpr std::uint32_t kKey = 0x2D52;
    static constexpr std::uint32_t kKeyReadback = 0x96A5;
    // How PM_ANALOG is written: all ones, of which the byte keeps five.
    static constexpr std::uint8_t kAnalogWritten = 0xFF;

    // The mappable ports, by number.
    static constexpr std::array<unsigned, 3> kPorts = {2, 3, 7};
    static constexpr bool mappable(unsigned port) { return port == 2 || port == 3 || port == 7; }
    // Offset of the mapping byte of pin `pin` of port `port` (PxMAPy).
    static constexpr std::uint32_t map_offset(unsigned port, unsigned pin) { return 8 * port + pin; }

    explicit Pmap(const BlockContext& ctx);

    void reset() override;

    bool locked() const { return locked_; }
    // The function number the pin's mapping byte holds (0..31).
    unsigned function_at(unsigned port, unsigned pin) const;

    // A pin's mapping byte changed (by a write or a reset): port, pin.
    Event<unsigned, unsigned> remapped;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    void write_key(std::uint32_t value);
    // Tells of every pin whose mapping differs from what was last told.
    void tell();

    bool locked_ = true;
    // The one configuration since reset has been made and closed.
    bool spent_ = false;
    // Each mappable pin's mapping as last told, by kPorts' order.
    std::array<std::array<std::uint8_t, 8>, kPorts.size()> told_{};
};

} // namespace trellow::sim
