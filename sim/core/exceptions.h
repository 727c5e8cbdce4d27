// The Cortex-M4F's exception model (ARMv7-M): which exception a fault
// becomes, by its enable and the priority the core runs at; escalation to
// HardFault and lockup; entry (the frame, with the FP part when the FP
// context is active, 8-byte alignment, EXC_RETURN) and return. Written
// against CoreAccess alone, so a test can drive it with a fake core and no
// firmware image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/core_reg.h"
#include "sim/event_log.h"
#include "sim/events.h"
#include "sim/peripherals/scb.h"

namespace trellow::sim {

// A fault the core has detected and is about to take.
struct DetectedFault {
    FaultKind kind;
    std::string cause;
    std::uint32_t pc;
    std::optional<std::uint32_t> address;
    Scb::FaultStatus status;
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

    virtual std::uint32_t vtor() const = 0;
    virtual std::uint32_t ccr() const = 0;
    virtual std::uint32_t shcsr() const = 0;
    virtual void record_fault(const Scb::FaultStatus& status) = 0;

    virtual Cycles now() const = 0;
    virtual void charge(Cycles cycles) = 0;
    // symbol+offset of a code address, for fault records; may be empty.
    virtual std::string where(std::uint32_t pc) const = 0;
};

class ExceptionModel {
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

    explicit ExceptionModel(CoreAccess& core) : core_(core) {}

    // Power-on: thread mode, nothing active or recorded.
    void reset();

    // NMI and HardFault at their fixed priorities; the configurable ones
    // all at reset priority 0.
    int priority(unsigned exception) const;
    // The active exception's priority, or thread priority.
    int execution_priority() const;
    // Exceptions being handled, innermost last.
    const std::vector<unsigned>& active() const { return active_; }

    // CONTROL.FPCA: the FP context is live (an FP instruction ran), so the
    // next entry stacks the extended frame.
    void fp_context_used() { fpca_ = true; }
    bool fp_context_active() const { return fpca_; }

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
    // Stacks the frame, sets LR to EXC_RETURN and starts the handler. False
    // when the frame or the vector cannot be used (the caller locks up).
    bool enter(unsigned number, std::uint32_t return_address);
    // A branch to an EXC_RETURN value: unstacks, or faults (INVPC) if the
    // value is not a valid return from the current state.
    void exception_return(std::uint32_t exc_return);
    // One of the engine's core exceptions (see EngineListener), at the PC.
    void engine_exception(unsigned number);
    // The core cannot take a fault: it stops for good.
    void lockup(Fault fault);
    Fault record(FaultKind kind, std::string cause, std::uint32_t at, std::optional<std::uint32_t> address) const;

private:
    bool stack_ok(std::uint32_t low, std::uint32_t bytes) const;

    CoreAccess& core_;
    std::vector<unsigned> active_;
    bool fpca_ = false;
    bool locked_up_ = false;
    EventLog<Fault> faults_{kFaultLimits, [](const Fault& f) { return f.describe(); }};
};

} // namespace trellow::sim
