// Nested vectored interrupt controller (NVIC): base 0xE000E100, window
// 0x400, and its software trigger register STIR at 0xE000EF00, a block of
// its own in the memory map. The MSP432P401R's 41 interrupt lines; ISER,
// ICER, ISPR, ICPR and IABR take word accesses, IPR bytes, halfwords and
// words. Three priority bits (7-5) are implemented; the others read 0.
//
// The NVIC keeps the state of every exception the core can take (pending,
// active, priority), the system ones included: the system control block's
// ICSR, SHPR and SHCSR read and write it here, and the core asks it what
// to take next. Nothing is looked at per cycle: attention() is one test,
// of the count of pending exceptions, and the core looks no further while
// nothing is pending.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/model/peripheral.h"

namespace trellow::sim {

// The MSP432P401R's 41 interrupt lines.
inline constexpr unsigned kInterruptLines = 41;

class Nvic : public Peripheral {
public:

    // Register offsets; the table in nvic.cpp lists every word.
    enum Reg : std::uint32_t { ISER = 0x000, ICER = 0x080, ISPR = 0x100, ICPR = 0x180, IABR = 0x200, IPR = 0x300 };

    // Fields, by register. ISERn, ICERn, ISPRn, ICPRn and IABRn give each
    // line a bit (SETENA, CLRENA, SETPEND, CLRPEND, ACTIVE): line 32n + m
    // is bit m of word n.
    struct Bank {
        static constexpr Field LINE(unsigned m) { return bit(m); }
    };
    // IPRn: a byte per line, PRI_4n to PRI_4n+3.
    struct Ipr {
        static constexpr Field PRI(unsigned byte) { return Field{8 * byte, 8}; }
    };

    // Exception numbers.
    static constexpr unsigned kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6,
                              kSvcall = 11, kDebugMonitor = 12, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;
    static constexpr unsigned kExceptions = kFirstIrq + kInterruptLines;
    static constexpr std::uint32_t kImplementedPriority = 0xE0;
    // Below every exception's priority: thread mode with nothing boosting it.
    static constexpr int kThreadPriority = 256;

    explicit Nvic(const BlockContext& ctx);

    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    // Level-sensitive lines: an asserted line pends its interrupt; one still
    // asserted when its handler returns pends it again.
    void set_line(unsigned line, bool asserted);
    // The level interrupt line `line` (0..40) was last driven to.
    bool line(unsigned line) const { return line < kInterruptLines && line_[kFirstIrq + line]; }
    // STIR: pends interrupt `irq` (0..40).
    void trigger(std::uint32_t irq);

    // --- The exception state, by exception number (1..56).
    bool pending(unsigned n) const { return n < kExceptions && pending_[n]; }
    void set_pending(unsigned n, bool on);
    bool active(unsigned n) const { return n < kExceptions && active_[n]; }
    void set_active(unsigned n, bool on);
    // Interrupts by ISER; the configurable faults by SHCSR; the others always.
    bool enabled(unsigned n) const;
    // Reset, NMI and HardFault at -3, -2, -1; the others as programmed.
    int priority(unsigned n) const;
    void set_priority(unsigned n, std::uint32_t value);
    // The part of a priority that decides preemption, under PRIGROUP.
    int group_priority(int priority) const;
    std::uint32_t prigroup() const { return prigroup_; }
    void set_prigroup(std::uint32_t group) { prigroup_ = group & 7u; }
    // SHCSR's MEMFAULTENA, BUSFAULTENA, USGFAULTENA.
    void set_fault_enables(std::uint32_t shcsr);

    // The enabled pending exception to take first: the lowest group
    // priority, then the lowest subpriority, then the lowest number.
    std::optional<unsigned> highest_pending() const;
    // Whether pending an enabled interrupt, or SysTick when `systick` (its
    // wrap pends it), would preempt code at `execution_priority`. Those
    // are all a deadline on the clock can pend: while this is false, none
    // can make the core take an exception.
    bool pend_could_preempt(int execution_priority, bool systick) const;
    // Something is pending, enabled or not: worth a look.
    bool attention() const { return pending_count_ != 0; }
    // Whether an interrupt is pending.
    bool irq_pending() const;

    // A pend that was not there before (SEVONPEND makes it an event).
    Event<> pended;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    std::array<bool, kExceptions> pending_{}, active_{}, enabled_{}, line_{};
    std::array<std::uint8_t, kExceptions> priority_{};
    unsigned pending_count_ = 0;
    std::uint32_t prigroup_ = 0;
    std::uint32_t fault_enables_ = 0;
};

// STIR (0xE000EF00): write-only, the number of an interrupt to pend.
class Stir : public Peripheral {
public:
    enum Reg : std::uint32_t { STIR = 0x0 };
    static constexpr Field INTID{0, 9};

    Stir(const BlockContext& ctx, Nvic& nvic);

private:
    void write_register(const Register& r, std::uint32_t value) override;
    Nvic& nvic_;
};

} // namespace trellow::sim
