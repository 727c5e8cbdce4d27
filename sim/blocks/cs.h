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
//
// The crystals: LFXT (32.768 kHz) and HFXT (48 MHz), as on the LaunchPad.
// A crystal is powered while requested: its enable bit (LFXT_EN, HFXT_EN)
// or a clock selecting it. It oscillates only with its input pin (LFXIN,
// HFXIN; the chip table says which port pin) given to it, PJSEL1:PJSEL0 =
// 01; in crystal mode the output pin follows the input's setting, in bypass
// mode it stays a port pin. A crystal is stable after its start-up
// counter's count of its own cycles (CTL3; the shortest count with the
// counter off), an event on the virtual clock; in bypass mode an external
// clock on the input pin is taken to be there, and it counts at once. While powered and not yet stable its fault
// flag (IFG) is set again whatever CLRIFG does; LFXTIFG is set at every
// reset, as LFXT is requested by ACLK and BCLK from then. From a fault on,
// the crystal's users run from the fail-safe source until the flag is
// cleared: REFOCLK for LFXT, SYSOSC for HFXT.
//
// The port has no news for the clock system when PJSEL changes: the pins
// are looked at whenever the firmware reads or writes a CS register (and
// when a start-up ends), so a start-up is timed from the first CS access
// that finds the pins given to the crystal.
//
// A low-power mode stops clocks (stop_clocks()): their lines read 0 Hz to
// the blocks they feed until it ends. The virtual clock keeps counting at
// MCLK's rate meanwhile, as the unit of time, though nothing runs on it.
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
        static constexpr Field LFXTBYPASS = bit(9);
        static constexpr Field HFXT_EN = bit(24);
        static constexpr Field HFXTBYPASS = bit(25);
    };
    struct Ctl3 {
        // Start-up counters: LFXT counts 4096 << FCNTLF cycles, HFXT
        // 2048 << FCNTHF; RFCNT restarts a count.
        static constexpr Field FCNTLF{0, 2};
        static constexpr Field RFCNTLF = bit(2);
        static constexpr Field FCNTLF_EN = bit(3);
        static constexpr Field FCNTHF{4, 2};
        static constexpr Field RFCNTHF = bit(6);
        static constexpr Field FCNTHF_EN = bit(7);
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
    // How a crystal misbehaves besides starting: a Clearable fault sets the
    // flag (now and at each reset) and goes away once CLRIFG clears it; a
    // Persistent one is a crystal that never oscillates, its flag set
    // whatever CLRIFG does. From the fault until its flag is cleared, a
    // crystal's clocks fall back as the chip's fail-safe makes them: LFXT to
    // REFOCLK, HFXT to SYSOSC (5 MHz).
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

    std::uint32_t read(std::uint32_t offset, unsigned size) override;

    bool locked() const { return locked_; }
    void set_fault(Crystal crystal, FaultMode mode);
    // The crystal oscillates and its start-up is over.
    bool running(Crystal crystal) const { return osc(crystal).running; }
    // Debugger back door, as preset(): a crystal able to run is taken to be
    // running, as if the chip had been up for long. Its flag stays as it is.
    void settle_crystals();

    // DCOCLK: the range's centre when untuned; tuned, the calibrated formula
    // the firmware also uses (same words, same single-precision steps), so
    // both agree. Ranges 6 and 7 are reserved; they run at the range-5 centre.
    std::uint32_t dco_hz() const;
    std::uint32_t refo_hz() const;
    std::uint32_t source_hz(Source source) const;
    // What a low-power mode stops: MCLK, HSMCLK and SMCLK (`fast`), ACLK,
    // and BCLK; false: running again.
    void stop_clocks(bool fast, bool aclk, bool bclk);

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
    // Powers, starts and stops the crystals as the registers and pins ask,
    // and sets the fault flags of those that should run and do not.
    void follow_crystals();
    bool requested(Crystal crystal) const;
    bool can_run(Crystal crystal) const;
    void start_up(Crystal crystal);
    void started(Crystal crystal);
    // After an MCLK change: a start-up takes its time, not its cycles.
    void retime_start_ups();
    bool failing(Crystal crystal) const;
    Source mclk_source() const;
    Source smclk_source() const; // SMCLK's and HSMCLK's
    Source aclk_source() const;
    Source bclk_source() const;
    bool selected_by_a_clock(Source source) const;
    void check_config(std::uint32_t offset);

    struct Oscillator {
        FaultMode fault = FaultMode::None;
        bool running = false;
        bool fallen_back = false; // its users on the fail-safe source
        // While starting: the event, and the crystal's cycles still to come
        // as counted from `since` at MCLK `mclk_hz`.
        VirtualClock::EventId start_up = 0;
        std::uint64_t ticks_left = 0;
        Cycles since = 0;
        std::uint32_t mclk_hz = 0;
    };
    Oscillator& osc(Crystal c) { return oscillators_[static_cast<unsigned>(c)]; }
    const Oscillator& osc(Crystal c) const { return oscillators_[static_cast<unsigned>(c)]; }

    Signal irq_{"IRQ"}; // while an enabled fault flag is set
    // The crystals' input pins; the chip table routes them.
    PinFunction lfxin_{"LFXIN"}, hfxin_{"HFXIN"};
    // The clocks other blocks use, kept at the rates the registers give.
    bool stopped_fast_ = false, stopped_aclk_ = false, stopped_bclk_ = false;
    ClockLine mclk_{"MCLK"}, hsmclk_{"HSMCLK"}, smclk_{"SMCLK"}, aclk_{"ACLK"}, bclk_{"BCLK"};
    ClockLine vloclk_{"VLOCLK", kVloHz}, refoclk_{"REFOCLK"}, modclk_{"MODCLK", kModoscHz}, sysclk_{"SYSCLK", kSysoscHz};
    const Tlv& tlv_;
    bool locked_ = true;
    Oscillator oscillators_[2]; // by Crystal
};

} // namespace trellow::sim
