// PCM: the power control manager, base 0x40010000, window 0x400. Word
// registers CTL0, CTL1, IE, IFG and CLRIFG; CTL0 and CTL1 take a write
// only with 0x695A in their upper half (they read 0xA596 there).
//
// Follows the chip's description of the block: CTL0.AMR asks for an
// active mode (LDO, DC-DC or low-frequency, each at VCORE0 or VCORE1) and
// CTL0.CPM shows the mode the chip is in. A request starts a transition:
// CTL1.PMR_BUSY reads 1 until it is done, the time the core supply takes
// to move (an event on the virtual clock), and CPM then shows the new mode.
// The chip moves only between neighbours: LDO at VCORE0 and VCORE1 into
// each other, and LDO into DC-DC or low-frequency at the same VCORE and
// back. Any other request, and one made while a transition runs, changes
// nothing and raises IFG.AM_INVALID_TR_IFG; CLRIFG clears flags, IE passes
// them on to the PCM interrupt line.
//
// Each active mode limits the clocks: MCLK, HSMCLK and SMCLK above the
// mode's limits are one guest error naming each clock and its limit, told
// once when a clock or the mode moves past them rather than at every access.
//
// The low-power modes: the core's WFI or WFE (the board's sleep) enters
// LPM0 without SCR.SLEEPDEEP, and with it what CTL0.LPMR names: 0 LPM3,
// 5 LPM3.5, 10 LPM4.5. LPM3 and LPMx.5 are entered only from LDO or DC-DC
// active modes, LPM3.5 only at VCORE0, and not while PMR_BUSY: anything
// else raises IFG.LPM_INVALID_TR_IFG and the core runs on. In LPM3 MCLK,
// HSMCLK and SMCLK stop (and SysTick with the core clock) and only ACLK
// and BCLK (from LFXT, REFO or VLO) run, so the RTC_C, the watchdog's interval timer on ACLK or VLO and the
// ports wake it; LPM4 is LPM3 with nothing left clocked, which the chip
// enters the same way. In LPMx.5 the core domain is off: a port interrupt
// (and in LPM3.5 the RTC_C's) wakes the chip through a reset, after which
// CTL1.LOCKLPM5 reads 1 and the pins hold what they drove until firmware
// clears it. Waking costs time as the datasheet gives it: LPM3 and LPM4
// 9 us before the first instruction, LPMx.5 the reset.
//
// Simplified: the DC-DC never fails (AM_DCDC_ERROR_IFG never rises);
// LPM_INVALID_CLK_IFG never rises (every clock LPM3 allows is one the CS
// can give it); LOCKBKUP has no backup memory behind it.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "sim/base/event_log.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {

class Pcm : public Peripheral {
public:
    enum Reg : std::uint32_t {
        CTL0 = 0x00,
        CTL1 = 0x04,
        IE = 0x08,
        IFG = 0x0C,
        CLRIFG = 0x10,
    };

    struct Ctl0 {
        static constexpr Field AMR{0, 4};
        static constexpr Field LPMR{4, 4};
        static constexpr Field CPM{8, 6};
        static constexpr Field KEY{16, 16};
    };
    struct Ctl1 {
        static constexpr Field LOCKLPM5 = bit(0);
        static constexpr Field LOCKBKUP = bit(1);
        static constexpr Field FORCE_LPM_ENTRY = bit(2);
        static constexpr Field PMR_BUSY = bit(8);
        static constexpr Field KEY{16, 16};
    };
    // IE, IFG and CLRIFG share their bits.
    struct Flags {
        static constexpr Field LPM_INVALID_TR = bit(0);
        static constexpr Field LPM_INVALID_CLK = bit(1);
        static constexpr Field AM_INVALID_TR = bit(2);
        static constexpr Field AM_DCDC_ERROR = bit(6);
    };

    static constexpr std::uint32_t kKey = 0x695A;      // what a write carries
    static constexpr std::uint32_t kKeyRead = 0xA596;  // what a read shows

    // The active modes, as AMR asks for them and CPM shows them.
    enum Mode : std::uint32_t {
        AM_LDO_VCORE0 = 0x0,
        AM_LDO_VCORE1 = 0x1,
        AM_DCDC_VCORE0 = 0x4,
        AM_DCDC_VCORE1 = 0x5,
        AM_LF_VCORE0 = 0x8,
        AM_LF_VCORE1 = 0x9,
    };

    // How long a transition keeps PMR_BUSY up, in microseconds: a change of
    // VCORE waits for the core supply to settle, one of regulator only for
    // the switch-over.
    static constexpr std::uint32_t kVcoreChangeUs = 250;
    static constexpr std::uint32_t kRegulatorChangeUs = 10;

    // Clock inputs: MCLK, HSMCLK and SMCLK, checked against the mode's
    // limits.
    explicit Pcm(const BlockContext& ctx);

    void reset() override;

    Mode mode() const { return mode_; }
    bool busy() const { return transition_ != 0; }
    // The clock limit of `mode` for MCLK (0), HSMCLK (1) or SMCLK (2).
    static std::uint32_t limit_hz(Mode mode, unsigned clock);
    static const char* mode_name(Mode mode);
    // The core voltage of `mode`: 0 or 1.
    static unsigned vcore(Mode mode) { return mode & 1u; }

    // The active mode moved (the CPM value now).
    Event<Mode> mode_changed;

    // What the core's sleep is, in the chip's words.
    enum class Power : std::uint8_t { Active, Lpm0, Lpm3, Lpm35, Lpm45 };
    static const char* power_name(Power p);
    struct PowerChange {
        Cycles cycle;
        Power from, to;
    };
    // The core sleeps (SCR.SLEEPDEEP: `deep`): the low-power mode it
    // enters, or nullopt for an entry the chip refuses (flagged), where the
    // core runs on.
    std::optional<Power> enter(bool deep);
    // The core woke from the mode enter() gave (an LPMx.5 wakes through a
    // reset instead: wake_by_reset()).
    void woke();
    // An LPMx.5 ends: the reset that follows keeps LOCKLPM5 set.
    void wake_by_reset();
    Power power() const { return power_; }
    // Cycles from a wake-up to the first instruction, for `from`.
    Cycles wake_time(Power from) const;
    // The power-mode changes since power-on (an LPMx.5 wake-up's reset
    // keeps them), bounded and tallied by kind.
    const EventLog<PowerChange>& power_changes() const { return power_log_; }
    // "LPM3 -> active": a change in words.
    static std::string describe(const PowerChange& c);
    // Each change as it happens, for a trace.
    Event<const PowerChange&> power_moved;
    // The low-power mode moved; listeners gate the clocks it stops.
    Event<Power> power_changed;
    // CTL1.LOCKLPM5 set (true: the pins hold their state) or cleared.
    Event<bool> pins_locked;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    void request(Mode target);
    bool keyed(const Register& r, std::uint32_t value);
    void raise(Field flag);
    void update_irq();
    // Reports every clock over the mode's limit that was not over it, at
    // this rate and in this mode, when last checked.
    void check_limits();

    std::array<ClockLine*, 3> clocks_;
    Mode mode_ = AM_LDO_VCORE0;
    VirtualClock::EventId transition_ = 0;
    // What was last reported per clock: its rate and mode, or 0 when it was
    // within the limit.
    struct Reported {
        std::uint32_t hz = 0;
        Mode mode = AM_LDO_VCORE0;
    };
    std::array<Reported, 3> reported_{};
    Power power_ = Power::Active;
    bool woken_by_reset_ = false; // the next reset is an LPMx.5's wake-up
    bool locked_ = false;         // LOCKLPM5 as last told
    EventLog<PowerChange> power_log_{{.first = 64, .kinds = 16}, &Pcm::describe};
    void set_power(Power p);
    void set_locked(bool locked);
    Signal irq_{"IRQ"};
};

} // namespace trellow::sim
