// The Cortex-M4F's exception model (ARMv7-M): which exception a fault
// becomes, by its enable and the priority the core runs at; escalation to
// HardFault and lockup; entry (the frame, with the FP part when the FP
// context is active, 8-byte alignment, EXC_RETURN) and return, and the
// faults they derive (a frame that cannot be pushed or popped, a vector
// without the Thumb bit); imprecise bus faults, pended until taken. Written
// against CoreAccess alone, so a test can drive it with a fake core and no
// firmware image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/base/clock.h"
#include "sim/core/core_reg.h"
#include "sim/base/event_log.h"
#include "sim/base/events.h"
#include "sim/scs/fpu_control.h"
#include "sim/scs/nvic.h"
#include "sim/scs/scb.h"

namespace trellow::sim {

// A fault the core has detected and is about to take.
struct DetectedFault {
    FaultKind kind;
    std::string cause;
    std::uint32_t pc;
    std::optional<std::uint32_t> address;
    Scb::FaultStatus status;
    // Where the handler returns to, when not to `pc` (an escalated SVC
    // returns past itself).
    std::optional<std::uint32_t> resume = std::nullopt;
    // The Thumb state the frame records: clear for a handler entered from
    // a vector without bit 0.
    bool thumb = true;
};

// What the exception model needs of the core around it: its registers, word
// accesses on the guest bus, the system control state the firmware set,
// and time.
class CoreAccess {
public:
    virtual ~CoreAccess() = default;
    virtual std::uint32_t reg(CoreReg r) const = 0;
    virtual void set_reg(CoreReg r, std::uint32_t value) = 0;
    // r0-r15 at once.
    virtual void read_core(std::uint32_t out[16]) const;
    virtual std::uint32_t load32(std::uint32_t address) const = 0;
    virtual void store32(std::uint32_t address, std::uint32_t value) = 0;
    // `n` words at `address`, all in SRAM (an exception frame): by default
    // a load32() or store32() each; the board makes each one access.
    virtual void load_words(std::uint32_t address, std::uint32_t* out, unsigned n) const;
    virtual void store_words(std::uint32_t address, const std::uint32_t* words, unsigned n);
    // The local exclusive monitor to open access: the next STREX fails.
    virtual void clear_exclusive() = 0;

    virtual std::uint32_t vtor() const = 0;
    virtual std::uint32_t ccr() const = 0;
    virtual std::uint32_t shcsr() const = 0;
    virtual void record_fault(const Scb::FaultStatus& status) = 0;
    // The FPU's FPCCR and FPCAR (see FpuControl), which lazy stacking keeps.
    virtual std::uint32_t fpccr() const = 0;
    virtual std::uint32_t fpcar() const = 0;
    virtual void set_fpccr(std::uint32_t value) = 0;
    virtual void set_fpcar(std::uint32_t value) = 0;

    virtual Cycles now() const = 0;
    virtual void charge(Cycles cycles) = 0;
    // symbol+offset of a code address, for fault records; may be empty.
    virtual std::string where(std::uint32_t pc) const = 0;
};

// Priorities, pending and active state are the NVIC's; this keeps the
// order of nesting, the masks' effect and the event register.
class ExceptionModel final : public Scb::CoreView {
public:
    // Exception numbers.
    static constexpr unsigned kNmi = 2;
    static constexpr unsigned kHardFault = 3;
    static constexpr unsigned kMemManage = 4;
    static constexpr unsigned kBusFault = 5;
    static constexpr unsigned kUsageFault = 6;
    static constexpr unsigned kSvcall = 11;
    // Below every exception priority.
    static constexpr int kThreadPriority = 256;
    static constexpr unsigned kEntryCycles = 12;  // stacking included
    static constexpr unsigned kReturnCycles = 10; // unstacking included

    ExceptionModel(CoreAccess& core, Nvic& nvic) : core_(core), nvic_(nvic) {}

    // Power-on: thread mode, nothing active or recorded.
    void reset();

    // The group priority of an exception: NMI and HardFault fixed, the
    // others as programmed, under PRIGROUP.
    int priority(unsigned exception) const;
    // What an exception must beat to preempt: the active exceptions, then
    // BASEPRI, PRIMASK and FAULTMASK (the last two left out on request,
    // as WFI wakes for what PRIMASK alone holds back).
    int execution_priority(bool with_primask = true) const;
    // The pending exception that preempts now, if any. Costs a flag test
    // while nothing is pending.
    std::optional<unsigned> ready(bool with_primask = true) const
    {
        if (!nvic_.attention()) return std::nullopt;
        return ready_slow(with_primask);
    }
    // Takes the ready exception, returning to `return_address`.
    void take_ready(std::uint32_t return_address);

    // The event register WFE waits on: SEV, exception entry and return,
    // and (with SCR.SEVONPEND) a new pend set it.
    void set_event() { event_ = true; }
    bool consume_event() { return std::exchange(event_, false); }
    // The last return went back to thread mode (SLEEPONEXIT looks).
    bool returned_to_thread() const { return returned_to_thread_; }
    // Entries and returns so far.
    std::uint64_t entries() const { return entries_; }
    std::uint64_t returns() const { return returns_; }
    // Told of every entry and return as it happens.
    std::function<void(const ExceptionEvent&)> listener;

    // --- Scb::CoreView
    unsigned vectactive() const override { return active_.empty() ? 0 : active_.back(); }
    bool rettobase() const override { return active_.size() == 1; }
    // Exceptions being handled, innermost last.
    const std::vector<unsigned>& active() const { return active_; }

    // An FP instruction ran: CONTROL.FPCA marks the context live, so the
    // next entry stacks the extended frame (the firmware may clear it).
    void fp_context_used()
    {
        if (const std::uint32_t control = core_.reg(CoreReg::CONTROL); !(control & kFpca))
            core_.set_reg(CoreReg::CONTROL, control | kFpca);
    }
    bool fp_context_active() const { return (core_.reg(CoreReg::CONTROL) & kFpca) != 0; }
    // An FP instruction is about to run. An entry that left the FP context
    // to be saved later (FPCCR.LSPEN) has it saved now, into the frame at
    // FPCAR, and FPCCR.LSPACT clears; then the context is live.
    void fp_instruction()
    {
        if (core_.fpccr() & FpuControl::LSPACT) preserve_fp_state();
        fp_context_used();
    }

    bool locked_up() const { return locked_up_; }
    // Faults taken (and the one that locked the core up), oldest first: the
    // first ones (see kFaultLimits); the log counts them all, by kind.
    const std::vector<Fault>& faults() const { return faults_.first(); }
    const EventLog<Fault>& fault_log() const { return faults_; }
    // A handler that returns to the faulting code can fault again at once,
    // for as long as the run goes: 1,000 in full and 256 kinds (where and
    // why) keep the log to a few hundred kB.
    static constexpr EventLog<Fault>::Limits kFaultLimits{.first = 1000, .kinds = 256};

    // Takes a fault as the core does: as its own exception if enabled and
    // able to preempt, else escalated to HardFault, else lockup.
    void take(DetectedFault fault);
    // Stacks the frame, sets LR to EXC_RETURN and starts the handler; the
    // frame records the Thumb state `thumb`. A frame that cannot be pushed
    // and a handler that cannot start are the faults they derive. False:
    // the core locked up on one of them.
    bool enter(unsigned number, std::uint32_t return_address, bool thumb = true);
    // A branch to an EXC_RETURN value: unstacks, or faults (INVPC) if the
    // value is not a valid return from the current state.
    void exception_return(std::uint32_t exc_return);
    // A store the write buffer could not complete, made at `pc` to
    // `address`: its BusFault (IMPRECISERR, no BFAR; HardFault's, FORCED,
    // while BusFault is disabled) is pended, taken once it can preempt and
    // logged then; never a lockup. Later ones before it is taken add nothing.
    void imprecise_bus_fault(std::string cause, std::uint32_t pc, std::uint32_t address);
    // One of the engine's core exceptions (see EngineListener), at the PC.
    void engine_exception(unsigned number);
    // The core cannot take a fault: it stops for good.
    void lockup(Fault fault);
    Fault record(FaultKind kind, std::string cause, std::uint32_t at, std::optional<std::uint32_t> address) const;

private:
    static bool stack_ok(std::uint32_t low, std::uint32_t bytes);
    // One word of a frame; false where it cannot go.
    bool push(std::uint32_t address, std::uint32_t value);
    // A BusFault (STKERR, UNSTKERR) an entry or return derives, from
    // `priority_before`: taken as itself or escalated (its status and
    // record made), or a lockup (nullopt).
    std::optional<unsigned> derived_bus_fault(std::uint32_t cfsr, Fault rec, int priority_before);
    // Handler mode in exception `number`, LR `exc_return`: the state an
    // entry ends in, stacked or tail-chained. False: the core locked up.
    bool start_handler(unsigned number, std::uint32_t exc_return, std::uint32_t resumes_at);
    void unstacking_fault(std::uint32_t exc_return, std::uint32_t frame);
    // S0-S15 and FPSCR into a frame's FP area at `area`; false if any word
    // could not go.
    bool store_fp_state(std::uint32_t area);
    void preserve_fp_state();
    // FPCCR on an entry that reserves the frame's FP area and leaves it for
    // later: LSPACT, and what the core could take when it entered.
    std::uint32_t lazy_fpccr(std::uint32_t fpccr, int priority_before, bool handler_mode, bool privileged) const;
    std::optional<unsigned> ready_slow(bool with_primask) const;
    static constexpr std::uint32_t kNpriv = 1u << 0, kSpsel = 1u << 1, kFpca = 1u << 2;
    void to_main_stack(std::uint32_t control);
    void to_thread(std::uint32_t control, bool psp, bool fpca);

    CoreAccess& core_;
    Nvic& nvic_;
    std::vector<unsigned> active_;
    bool event_ = false;
    bool returned_to_thread_ = false;
    std::uint64_t entries_ = 0, returns_ = 0;
    bool locked_up_ = false;
    std::optional<Fault> imprecise_; // pended, not yet taken
    EventLog<Fault> faults_{kFaultLimits, [](const Fault& f) { return f.describe(); }};
};

} // namespace trellow::sim
