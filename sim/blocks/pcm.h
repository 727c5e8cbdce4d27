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
// Simplified: the DC-DC never fails (AM_DCDC_ERROR_IFG never rises), and
// the low-power modes are the board's sleep: CTL0.LPMR is kept for it.
#pragma once

#include <array>
#include <string>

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
    Signal irq_{"IRQ"};
};

} // namespace trellow::sim
