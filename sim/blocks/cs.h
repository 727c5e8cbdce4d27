// Clock system (CS): base 0x40010400, window 0x400. 32-bit registers, word
// accesses only.
//
// Every register but KEY is locked unless KEY last received 0x695A; a locked
// write changes nothing and is reported. The model derives all clock
// frequencies from the fields (and the calibration table for a tuned DCO)
// and keeps the virtual clock's MCLK rate in step with them. It makes the
// chip's clocks (MCLK, HSMCLK, SMCLK, ACLK, BCLK, and the oscillators' VLOCLK,
// REFOCLK, MODCLK, SYSCLK) as ClockLines that tell the blocks using them
// when their rates change.
#pragma once

#include <functional>
#include <vector>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Tlv;

class Cs : public Peripheral {
public:

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in cs.cpp.
    enum Reg : std::uint32_t {
        KEY = 0x00,
        CTL0 = 0x04,
        CTL1 = 0x08,
        CTL2 = 0x0C,
        CTL3 = 0x10,
        CLKEN = 0x30,
        STAT = 0x34,
        IE = 0x40,
        IFG = 0x48,
        CLRIFG = 0x50,
        SETIFG = 0x58,
        DCOERCAL0 = 0x60,
        DCOERCAL1 = 0x64,
    };

    // Fields, by register.
    struct Key {
        static constexpr Field CSKEY{0, 16};
    };
    struct Ctl0 {
        static constexpr Field DCOTUNE{0, 10}; // signed
        static constexpr Field DCORSEL{16, 3};
        static constexpr Field DCORES = bit(22); // external resistor
        static constexpr Field DCOEN = bit(23);
    };
    struct Ctl1 {
        static constexpr Field SELM{0, 3};
        static constexpr Field SELS{4, 3}; // SMCLK and HSMCLK
        static constexpr Field SELA{8, 3};
        static constexpr Field SELB = bit(12); // REFOCLK instead of LFXTCLK
        // Dividers, as powers of two.
        static constexpr Field DIVM{16, 3};
        static constexpr Field DIVHS{20, 3};
        static constexpr Field DIVA{24, 3};
        static constexpr Field DIVS{28, 3};
    };
    struct Ctl2 {
        static constexpr Field LFXT_EN = bit(8);
        static constexpr Field HFXT_EN = bit(24);
    };
    struct Ctl3 {
        static constexpr Field RFCNTLF = bit(2);
        static constexpr Field RFCNTHF = bit(6);
    };
    struct Clken {
        // ACLK_EN, MCLK_EN, HSMCLK_EN, SMCLK_EN, in that order.
        static constexpr Field CLOCKS_EN{0, 4};
        static constexpr Field VLO_EN = bit(8);
        static constexpr Field REFO_EN = bit(9);
        static constexpr Field MODOSC_EN = bit(10);
        static constexpr Field REFOFSEL = bit(15); // REFO at 128 kHz instead of 32.768 kHz
    };
    struct Stat {
        static constexpr Field DCO_ON = bit(0);
        static constexpr Field DCOBIAS_ON = bit(1);
        static constexpr Field HFXT_ON = bit(2);
        static constexpr Field MODOSC_ON = bit(4);
        static constexpr Field VLO_ON = bit(5);
        static constexpr Field LFXT_ON = bit(6);
        static constexpr Field REFO_ON = bit(7);
        // ACLK_ON, MCLK_ON, HSMCLK_ON, SMCLK_ON, as CLKEN's CLOCKS_EN.
        static constexpr Field CLOCKS_ON{16, 4};
        static constexpr Field MODCLK_ON = bit(20);
        static constexpr Field VLOCLK_ON = bit(21);
        static constexpr Field LFXTCLK_ON = bit(22);
        static constexpr Field REFOCLK_ON = bit(23);
        // ACLK_READY, MCLK_READY, HSMCLK_READY, SMCLK_READY, BCLK_READY.
        static constexpr Field READY{24, 5};
    };
    // IFG, and IE, CLRIFG and SETIFG with it.
    struct Ifg {
        static constexpr Field LFXTIFG = bit(0);
        static constexpr Field HFXTIFG = bit(1);
        static constexpr Field DCOR_OPNIFG = bit(6);
        static constexpr Field FCNTLFIFG = bit(8);
        static constexpr Field FCNTHFIFG = bit(9);
        static constexpr Field CALIFG = bit(15);
    };
    // The flags the model keeps for the crystals.
    static constexpr std::uint32_t kLfxtIfg = Ifg::LFXTIFG.mask();
    static constexpr std::uint32_t kHfxtIfg = Ifg::HFXTIFG.mask();
    static constexpr std::uint32_t kKey = 0x695A;
    static constexpr std::uint32_t kKeyReadback = 0xA596;

    // Clock sources as CTL1 SELM/SELS number them.
    enum Source : unsigned { LFXT = 0, VLO = 1, REFO = 2, DCO = 3, MODOSC = 4, HFXT = 5 };

    enum class Crystal { Lfxt, Hfxt };
    // How a crystal misbehaves: a Clearable fault sets the flag (now and at
    // each reset) and goes away once CLRIFG clears it; a Persistent one keeps
    // the flag set whatever CLRIFG does. While its fault lasts, a crystal's
    // clocks fall back as the chip's fail-safe makes them: LFXT to REFOCLK,
    // HFXT to SYSOSC (5 MHz).
    enum class FaultMode { None, Clearable, Persistent };

    static constexpr std::uint32_t kVloHz = 10'000;
    static constexpr std::uint32_t kRefoLowHz = 32'768;
    static constexpr std::uint32_t kRefoHighHz = 128'000;
    static constexpr std::uint32_t kModoscHz = 24'000'000;
    static constexpr std::uint32_t kSysoscHz = 5'000'000;
    static constexpr std::uint32_t kLfxtHz = 32'768;
    static constexpr std::uint32_t kHfxtHz = 48'000'000;

    Cs(const BlockContext& ctx, const Tlv& tlv);

    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    bool locked() const { return locked_; }
    void set_fault(Crystal crystal, FaultMode mode);

    // DCOCLK: the range's centre when untuned; tuned, the calibrated formula
    // the firmware also uses (same words, same single-precision steps), so
    // both agree. Ranges 6 and 7 are reserved; they run at the range-5 centre.
    std::uint32_t dco_hz() const;
    std::uint32_t refo_hz() const;
    std::uint32_t source_hz(Source source) const;
    std::uint32_t mclk_hz() const;
    std::uint32_t hsmclk_hz() const;
    std::uint32_t smclk_hz() const;
    std::uint32_t aclk_hz() const;
    std::uint32_t bclk_hz() const;
    std::uint32_t stat() const;


private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register&) override { changed(); }
    void changed();
    bool failing(Crystal crystal) const;
    Source mclk_source() const;
    Source smclk_source() const; // SMCLK's and HSMCLK's
    Source aclk_source() const;
    Source bclk_source() const;
    void check_config(std::uint32_t offset);

    Signal irq_{"IRQ"}; // while an enabled fault flag is set
    // The clocks other blocks use, kept at the rates the registers give.
    ClockLine mclk_{"MCLK"}, hsmclk_{"HSMCLK"}, smclk_{"SMCLK"}, aclk_{"ACLK"}, bclk_{"BCLK"};
    ClockLine vloclk_{"VLOCLK", kVloHz}, refoclk_{"REFOCLK"}, modclk_{"MODCLK", kModoscHz}, sysclk_{"SYSCLK", kSysoscHz};
    const Tlv& tlv_;
    bool locked_ = true;
    FaultMode lfxt_fault_ = FaultMode::None;
    FaultMode hfxt_fault_ = FaultMode::None;
};

} // namespace trellow::sim
