// A 16-bit Timer_A with five capture/compare channels (TIMER_A0..A3, each a
// 0x400 window). Halfword registers: CTL 0x00, CCTL0-4 0x02-0x0A, R 0x10,
// CCR0-4 0x12-0x1A, EX0 0x20, IV 0x2E. The offsets of the channels 5 and 6
// other members of the family have (CCTL5/6, CCR5/6) are no registers here.
//
// What it follows: the timer clock is TASSEL's source (TAxCLK, ACLK, SMCLK,
// INCLK) divided by ID and then by TAIDEX + 1. Up mode counts 0..CCR0 (a
// period of CCR0 + 1), continuous 0..0xFFFF, up/down 0..CCR0..0 (2 * CCR0);
// CCR0 = 0 holds the count in up and up/down mode. TAIFG rises as the count
// wraps to 0 (up/down: as it comes down to 0), CCIFGn in compare mode as the
// count reaches CCRn (in up/down mode on the way up and on the way down),
// and SCCIn latches CCIn at that moment. Timer_A has no compare latch (that
// is Timer_B's): a CCR write takes effect at once. Writing CCR0 below the
// count in up mode rolls the count to 0 at the next clock, as does starting
// up mode above CCR0; in up/down mode such a count comes down first.
// TACLR clears the count, the divider and the direction, and reads 0.
//
// The output units: OUTMOD 0 shows the OUT bit; 1 set, 2 toggle/reset,
// 3 set/reset, 4 toggle, 5 reset, 6 toggle/set, 7 reset/set, the first
// action at EQUn and the second at EQU0 (unit 0's own EQU0 applies both, in
// that order), at the timer clock that brings the count to CCRn or CCR0,
// the one that sets the flag: a reset/set PWM in up mode is high for
// CCRn + 1 of every CCR0 + 1 clocks. Each unit's level is the pin function
// OUTn, whose changes are pin edges at their cycle.
//
// Capture (CAP = 1): CCIS picks CCInA, CCInB (pin functions "CCInA",
// "CCInB": their levels are the pins', whether or not the pin is selected
// for the timer), GND or VCC; an edge CM asks for copies the count into CCRn
// and sets CCIFGn, and a capture before the last one's CCRn was read sets
// COV. CCI reads the selected input. Toggling CCIS between GND and VCC is
// software capture. Without SCS a capture is taken at the edge's cycle;
// with SCS it is synchronised to the timer clock: CCRn takes the count the
// edge came in, and the flag rises (and COV is judged) at the next timer
// clock. The chip wires some CCInB inputs inside: a block's signal (a
// comparator's output) reaches one as its level, and a clock (ACLK) as a
// square wave, whose edges are events only while a capture waits on them.
//
// Interrupts: IRQ0 is CCIFG0 & CCIE0; IRQN any other enabled flag (CCIFG1-4,
// TAIFG). IV reads 2 * n for the lowest enabled pending channel n (1-4),
// 0x0E for TAIFG, 0 for none, and reading it clears that flag. Writing IV
// is reported as read-only, and clears the flag too, as on the chip. CCIFG0
// is not cleared by the interrupt's entry: the handler clears it.
//
// Time: the count is worked out from the virtual clock when read, never
// ticked. Events are scheduled only for what needs an exact moment: a flag
// whose interrupt is enabled and not yet pending, and the compare moments
// of an output unit in modes 1-7. Otherwise flags and SCCI are brought up
// to date when a register is read, so a timer that nobody waits on costs
// nothing. A rate change starts counting afresh from the present count at
// the new rate (the fraction of a timer clock under way is dropped), as
// the watchdog does. TAxCLK and INCLK are the pin functions "TACLK" and
// "INCLK": the timer counts their rising edges, each edge one count of
// the source before the dividers. Their moments cannot be scheduled, so
// each edge compares the timer clock it makes with the next one something
// waits for, and does more only when that has come.
#pragma once

#include <algorithm>
#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class TimerA : public Peripheral {
public:
    static constexpr unsigned kChannels = 5;

    enum Reg : std::uint32_t {
        CTL = 0x00,
        CCTL0 = 0x02, // CCTLn at CCTL0 + 2n
        R = 0x10,
        CCR0 = 0x12, // CCRn at CCR0 + 2n
        EX0 = 0x20,
        IV = 0x2E,
    };
    static constexpr std::uint32_t cctl(unsigned n) { return CCTL0 + 2 * n; }
    static constexpr std::uint32_t ccr(unsigned n) { return CCR0 + 2 * n; }

    struct Ctl {
        static constexpr Field TAIFG = bit(0);
        static constexpr Field TAIE = bit(1);
        static constexpr Field TACLR = bit(2); // clears count, divider, direction; reads 0
        static constexpr Field MC{4, 2};      // stop, up, continuous, up/down
        static constexpr Field ID{6, 2};      // /1, /2, /4, /8
        static constexpr Field TASSEL{8, 2};  // TAxCLK, ACLK, SMCLK, INCLK
    };
    struct Cctl {
        static constexpr Field CCIFG = bit(0);
        static constexpr Field COV = bit(1);
        static constexpr Field OUT = bit(2);
        static constexpr Field CCI = bit(3); // the selected input; read-only
        static constexpr Field CCIE = bit(4);
        static constexpr Field OUTMOD{5, 3};
        static constexpr Field CAP = bit(8);
        static constexpr Field SCCI = bit(10); // CCI latched at the last compare; read-only
        static constexpr Field SCS = bit(11);
        static constexpr Field CCIS{12, 2}; // CCInA, CCInB, GND, VCC
        static constexpr Field CM{14, 2};   // none, rising, falling, both
    };
    struct Ex0 {
        static constexpr Field TAIDEX{0, 3}; // divide by TAIDEX + 1
    };
    enum Mode : unsigned { Stop, Up, Continuous, UpDown };
    static constexpr std::uint32_t kIvTaifg = 0x0E;

    // Clock inputs: ACLK and SMCLK, which TASSEL chooses from besides the
    // pin functions TACLK and INCLK, and MCLK, which the virtual clock
    // counts.
    explicit TimerA(const BlockContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    // What the count reads now.
    std::uint32_t count();
    // Output unit n's level.
    bool out(unsigned n) const { return out_[n].level.level(); }
    // Whether an event is queued for this timer: for benchmarks and tests
    // of the idle timer's cost.
    bool scheduled() const { return event_ != 0 || std::any_of(clocked_b_.begin(), clocked_b_.end(), [](const ClockedInput& c) { return c.event != 0; }); }
    // The chip wires `clock` into channel n's CCInB: its level is the
    // clock's square wave (high the first half of each period).
    void clock_input_b(unsigned n, ClockLine& clock);

private:
    // Where the counter is: the count and, in up/down mode, its direction.
    struct Position {
        std::uint32_t count = 0;
        bool down = false;
    };
    // The moments a timer clock can make something happen.
    enum class Moment { Zero, Equ };

    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    Mode mode() const { return static_cast<Mode>(Ctl::MC.get(stored(CTL))); }
    std::uint32_t ccr_value(unsigned n) const { return stored(ccr(n)); }
    std::uint32_t& cctl_value(unsigned n) { return stored(cctl(n)); }
    std::uint32_t cctl_value(unsigned n) const { return stored(cctl(n)); }
    bool compare(unsigned n) const { return !Cctl::CAP.any(cctl_value(n)); }
    unsigned divider() const;
    std::uint32_t source_hz() const;
    bool counting() const;

    // Timer clocks since the anchor, now.
    std::uint64_t ticks_now() const;
    Cycles cycle_of(std::uint64_t tick) const;
    // The count at timer clock `n` of the stretch.
    Position position(std::uint64_t n) const;
    // The first timer clock after `after` that brings the count to `value`
    // (Moment::Equ) or wraps it to 0 (Moment::Zero); UINT64_MAX for never.
    std::uint64_t next_arrival(std::uint64_t after, Moment moment, std::uint32_t value) const;
    std::uint64_t next_equ(std::uint64_t after, unsigned n) const { return next_arrival(after, Moment::Equ, ccr_value(n)); }
    std::uint64_t next_zero(std::uint64_t after) const { return next_arrival(after, Moment::Zero, 0); }

    // The period's shape from the anchor: timer clocks before the count
    // enters its cycle (a count above CCR0), the phase it enters at, and
    // the cycle's length.
    struct Shape {
        std::uint64_t lead;
        std::uint32_t phase, length;
    };
    Shape shape() const;
    Position at_phase(std::uint32_t phase) const;
    // Counting goes on from `from`, now. With the same rates and
    // `keep_phase` the stretch goes on from the last timer clock, the
    // divider's phase kept; otherwise a new stretch starts now.
    void restart(Position from, bool keep_phase);
    // Flags, latches and output units brought up to the present.
    void sync();
    // Output units' actions at the timer clock `tick`.
    void outputs_at(std::uint64_t tick);
    bool output_active(unsigned n) const;
    void drive_out(unsigned n, bool level);
    // (Re)schedules the next event anything waits for.
    void reschedule();
    void on_event();
    void update_lines();
    void retime();
    // Channel n's selected input may have moved: an edge CM asks for captures.
    void check_input(unsigned n);
    bool cci(unsigned n) const;
    void capture(unsigned n);
    // CCRn takes `count`, the flag rises; a capture's second half under SCS.
    void capture_taken(unsigned n, std::uint32_t count);
    // The sources TAxCLK and INCLK: the pins' rising edges.
    bool external() const;
    void external_edge(unsigned tassel);
    // A clock on CCInB: the next edge a capture waits for, as an event.
    void arm_clocked_b(unsigned n);
    // The highest-priority enabled pending flag of IRQN, as IV numbers it.
    std::uint32_t iv() const;
    void clear_iv(std::uint32_t value);

    ClockLine& mclk_;
    ClockLine* sources_[4]; // by TASSEL; null: unclocked
    Signal irq0_{"IRQ0"};
    Signal irqn_{"IRQN"};
    // The DMA triggers: high while CCR0's and CCR2's CCIFG are.
    Signal dma_ccr0_{"DMA_CCR0"}, dma_ccr2_{"DMA_CCR2"};
    std::array<PinFunction, kChannels> out_{PinFunction{"OUT0"}, PinFunction{"OUT1"}, PinFunction{"OUT2"},
                                            PinFunction{"OUT3"}, PinFunction{"OUT4"}};
    std::array<PinFunction, kChannels> cci_a_{PinFunction{"CCI0A"}, PinFunction{"CCI1A"}, PinFunction{"CCI2A"},
                                              PinFunction{"CCI3A"}, PinFunction{"CCI4A"}};
    std::array<PinFunction, kChannels> cci_b_{PinFunction{"CCI0B"}, PinFunction{"CCI1B"}, PinFunction{"CCI2B"},
                                              PinFunction{"CCI3B"}, PinFunction{"CCI4B"}};
    std::array<bool, kChannels> cci_seen_{}; // CCIn as last seen, for its edges
    std::array<bool, kChannels> unread_{}; // a capture's CCRn not read yet
    // A capture under SCS waiting for the next timer clock: its count.
    struct Synchronising {
        bool waiting = false;
        std::uint32_t count = 0;
        VirtualClock::EventId event = 0;
    };
    std::array<Synchronising, kChannels> synchronising_{};
    // TAxCLK and INCLK, by TASSEL (0 and 3).
    PinFunction taclk_{"TACLK"}, inclk_{"INCLK"};
    bool taclk_seen_ = false, inclk_seen_ = false;
    std::uint64_t edges_ = 0;          // the external source's edges since the anchor
    std::uint64_t external_due_ = 0;   // the timer clock an external edge must reach to act
    // A clock wired into CCInB.
    struct ClockedInput {
        ClockLine* clock = nullptr;
        VirtualClock::EventId event = 0;
    };
    std::array<ClockedInput, kChannels> clocked_b_{};

    // The counting stretch: from `anchor_cycle_` (a timer-clock edge, or
    // when counting began), at these rates, from `anchor_pos_`.
    Cycles anchor_cycle_ = 0;
    Position anchor_pos_{};
    std::uint32_t anchor_hz_ = 0;   // source clock during the stretch
    std::uint32_t anchor_mclk_ = 0; // MCLK during the stretch
    unsigned anchor_div_ = 1;
    bool anchor_counting_ = false;
    std::uint64_t origin_ = 0; // the timer clock (since the anchor) `anchor_pos_` holds at
    std::uint64_t synced_ = 0; // timer clocks since the anchor brought up to date
    VirtualClock::EventId event_ = 0;
    bool line0_ = false, linen_ = false;
};

} // namespace trellow::sim
