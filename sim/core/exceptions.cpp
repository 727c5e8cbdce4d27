#include "sim/core/exceptions.h"

#include <algorithm>
#include <utility>

#include "sim/chip/memory_map.h"

namespace trellow::sim {
namespace {

constexpr std::uint32_t kThumbBit = 1u << 24;

} // namespace

void CoreAccess::read_core(std::uint32_t out[16]) const
{
    for (unsigned i = 0; i < 16; ++i) out[i] = reg(static_cast<CoreReg>(i));
}

void CoreAccess::load_words(std::uint32_t address, std::uint32_t* out, unsigned n) const
{
    for (unsigned i = 0; i < n; ++i) out[i] = load32(address + 4 * i);
}

void CoreAccess::store_words(std::uint32_t address, const std::uint32_t* words, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) store32(address + 4 * i, words[i]);
}

void ExceptionModel::reset()
{
    active_.clear();
    event_ = false;
    returned_to_thread_ = false;
    entries_ = returns_ = 0;
    locked_up_ = false;
    imprecise_.reset();
    faults_.clear();
}

int ExceptionModel::priority(unsigned exception) const { return nvic_.group_priority(nvic_.priority(exception)); }

int ExceptionModel::execution_priority(bool with_primask) const
{
    int p = kThreadPriority;
    for (unsigned n : active_) p = std::min(p, priority(n));
    if (const std::uint32_t basepri = core_.reg(CoreReg::BASEPRI) & Nvic::kImplementedPriority; basepri != 0)
        p = std::min(p, nvic_.group_priority(static_cast<int>(basepri)));
    if (with_primask && (core_.reg(CoreReg::PRIMASK) & 1u)) p = std::min(p, 0);
    if (core_.reg(CoreReg::FAULTMASK) & 1u) p = std::min(p, -1);
    return p;
}

std::optional<unsigned> ExceptionModel::ready_slow(bool with_primask) const
{
    const std::optional<unsigned> next = nvic_.highest_pending();
    if (!next || priority(*next) >= execution_priority(with_primask)) return std::nullopt;
    return next;
}

void ExceptionModel::take_ready(std::uint32_t return_address)
{
    const std::optional<unsigned> next = ready();
    if (!next) return;
    if (imprecise_ && (*next == kBusFault || *next == kHardFault)) faults_.push_back(*std::exchange(imprecise_, std::nullopt));
    enter(*next, return_address);
}

void ExceptionModel::imprecise_bus_fault(std::string cause, std::uint32_t pc, std::uint32_t address)
{
    if (imprecise_) return;
    Fault rec = record(FaultKind::Bus, std::move(cause), pc, address);
    Scb::FaultStatus status;
    status.cfsr = Scb::IMPRECISERR;
    unsigned number = kBusFault;
    if (!(core_.shcsr() & Scb::BUSFAULTENA)) {
        number = kHardFault;
        status.hfsr = Scb::FORCED;
        rec.escalated = true;
    }
    core_.record_fault(status);
    imprecise_ = std::move(rec);
    nvic_.set_pending(number, true);
}

// Frames go in SRAM only: a word anywhere else is a bus error on the
// stacking (or unstacking) access.
bool ExceptionModel::stack_ok(std::uint32_t low, std::uint32_t bytes)
{
    const Region& ram = region("SRAM");
    return low >= ram.base && low <= ram.end() && bytes <= ram.end() - low;
}

bool ExceptionModel::push(std::uint32_t address, std::uint32_t value)
{
    if (!stack_ok(address, 4)) return false;
    core_.store32(address, value);
    return true;
}

Fault ExceptionModel::record(FaultKind kind, std::string cause, std::uint32_t at,
                             std::optional<std::uint32_t> address) const
{
    Fault f;
    f.cycle = core_.now();
    f.kind = kind;
    f.cause = std::move(cause);
    f.pc = at;
    f.address = address;
    f.where = core_.where(at);
    return f;
}

void ExceptionModel::lockup(Fault f)
{
    f.lockup = true;
    faults_.push_back(std::move(f));
    locked_up_ = true;
}

// The configurable faults are all disabled in SHCSR unless the firmware
// enables them, and a fault that cannot preempt escalates to HardFault; one
// that HardFault cannot preempt either locks the core up.
void ExceptionModel::take(DetectedFault f)
{
    Fault rec = record(f.kind, f.cause, f.pc, f.address);

    unsigned number = kHardFault;
    std::uint32_t enable = 0;
    switch (f.kind) {
    case FaultKind::MemManage: number = kMemManage, enable = Scb::MEMFAULTENA; break;
    case FaultKind::Bus: number = kBusFault, enable = Scb::BUSFAULTENA; break;
    case FaultKind::Usage: number = kUsageFault, enable = Scb::USGFAULTENA; break;
    case FaultKind::Hard: break;
    }
    if (number != kHardFault && (!(core_.shcsr() & enable) || priority(number) >= execution_priority())) {
        number = kHardFault;
        f.status.hfsr |= Scb::FORCED;
        rec.escalated = true;
    }
    if (priority(number) >= execution_priority()) return lockup(std::move(rec));
    core_.record_fault(f.status);
    // Before the entry's own faults, which follow from this one.
    faults_.push_back(std::move(rec));
    enter(number, f.resume.value_or(f.pc), f.thumb);
}

std::optional<unsigned> ExceptionModel::derived_bus_fault(std::uint32_t cfsr, Fault rec, int priority_before)
{
    Scb::FaultStatus status;
    status.cfsr = cfsr;
    unsigned number = kBusFault;
    if (!(core_.shcsr() & Scb::BUSFAULTENA) || priority(kBusFault) >= priority_before) {
        number = kHardFault;
        status.hfsr = Scb::FORCED;
        rec.escalated = true;
    }
    if (priority(number) >= priority_before) {
        lockup(std::move(rec));
        return std::nullopt;
    }
    core_.record_fault(status);
    faults_.push_back(std::move(rec));
    return number;
}

bool ExceptionModel::enter(unsigned number, std::uint32_t return_address, bool thumb)
{
    std::uint32_t regs[16];
    core_.read_core(regs);
    const std::uint32_t xpsr = core_.reg(CoreReg::XPSR);
    const bool fp_frame = fp_context_active();
    const std::uint32_t fpccr = fp_frame ? core_.fpccr() : 0;
    const bool lazy = (fpccr & FpuControl::LSPEN) != 0;
    const int priority_before = execution_priority();
    const std::uint32_t frame_words = fp_frame ? 26 : 8;
    const std::uint32_t sp = regs[13];
    const bool align = (core_.ccr() & Scb::STKALIGN) && (sp & 4u);
    const std::uint32_t frame = (sp - frame_words * 4) & ~(align ? 4u : 0u);
    const std::uint32_t stacked[8] = {regs[0], regs[1], regs[2], regs[3], regs[12], regs[14], return_address & ~1u,
                                      (xpsr & ~(1u << 9) & ~(thumb ? 0u : kThumbBit)) | (align ? 1u << 9 : 0u)};
    // The words that can go are pushed, whatever becomes of the others.
    bool pushed = stack_ok(frame, frame_words * 4);
    if (pushed) core_.store_words(frame, stacked, 8);
    else
        for (unsigned i = 0; i < 8; ++i) pushed &= push(frame + 4 * i, stacked[i]);
    if (fp_frame && !lazy) pushed &= store_fp_state(frame + 32);

    // A frame that did not go is a BusFault the entry derives, which
    // arrives as late as can be: the higher of it and the exception being
    // entered runs on the frame as pushed, the other waits, pending.
    unsigned runs = number;
    if (!pushed) {
        const std::optional<unsigned> derived =
            derived_bus_fault(Scb::STKERR, record(FaultKind::Bus, "stacking", return_address & ~1u, frame), priority_before);
        if (!derived) return false;
        if (*derived != number) {
            const bool first = priority(*derived) < priority(number) ||
                               (priority(*derived) == priority(number) && *derived < number);
            nvic_.set_pending(first ? number : *derived, true);
            if (first) runs = *derived;
        }
    }

    const bool handler_mode = !active_.empty();
    const std::uint32_t control = core_.reg(CoreReg::CONTROL);
    const bool on_psp = !handler_mode && (control & kSpsel);
    if (fp_frame && lazy) {
        core_.set_fpccr(lazy_fpccr(fpccr, priority_before, handler_mode, handler_mode || !(control & kNpriv)));
        core_.set_fpcar(frame + 32);
    }
    const std::uint32_t exc_return =
        (fp_frame ? 0xFFFF'FFE1u : 0xFFFF'FFF1u) | (handler_mode ? 0u : 8u) | (on_psp ? 4u : 0u);
    core_.set_reg(CoreReg::SP, frame);
    // Handler mode runs on the main stack; CONTROL.SPSEL and FPCA clear,
    // nPRIV stays.
    if (!handler_mode && (control & (kSpsel | kNpriv))) to_main_stack(control);
    if (control & kFpca) core_.set_reg(CoreReg::CONTROL, control & kNpriv);
    return start_handler(runs, exc_return, return_address & ~1u);
}

bool ExceptionModel::start_handler(unsigned number, std::uint32_t exc_return, std::uint32_t resumes_at)
{
    const std::uint32_t vector = core_.load32(core_.vtor() + 4 * number);
    // An LDREX before the exception pairs with no STREX after it.
    core_.clear_exclusive();
    active_.push_back(number);
    nvic_.set_active(number, true);
    ++entries_;
    event_ = true;
    returned_to_thread_ = false;
    core_.set_reg(CoreReg::LR, exc_return);
    core_.set_reg(CoreReg::XPSR, kThumbBit | number);
    core_.set_reg(CoreReg::IPSR, number);
    core_.set_reg(CoreReg::PC, vector & ~1u);
    core_.charge(kEntryCycles);
    if (listener) listener({core_.now(), number, true, resumes_at});
    // The vector's bit 0 is the handler's Thumb state: clear, its first
    // instruction cannot run. One that points where nothing can be fetched
    // faults as that fetch does, when the core makes it.
    if (!(vector & 1u)) {
        Scb::FaultStatus status;
        status.cfsr = Scb::INVSTATE;
        take({FaultKind::Usage, "invalid state", vector & ~1u, std::nullopt, status, std::nullopt, false});
    }
    return !locked_up_;
}

std::uint32_t ExceptionModel::lazy_fpccr(std::uint32_t fpccr, int before, bool handler_mode, bool privileged) const
{
    using F = FpuControl;
    const std::uint32_t shcsr = core_.shcsr();
    fpccr &= ~(F::LSPACT | F::USER | F::THREAD | F::HFRDY | F::MMRDY | F::BFRDY | F::MONRDY);
    fpccr |= F::LSPACT;
    if (!privileged) fpccr |= F::USER;
    if (!handler_mode) fpccr |= F::THREAD;
    if (before > -1) fpccr |= F::HFRDY;
    if ((shcsr & Scb::MEMFAULTENA) && before > priority(kMemManage)) fpccr |= F::MMRDY;
    if ((shcsr & Scb::BUSFAULTENA) && before > priority(kBusFault)) fpccr |= F::BFRDY;
    // No debug monitor: MONRDY stays clear.
    return fpccr;
}

bool ExceptionModel::store_fp_state(std::uint32_t area)
{
    bool stored = true;
    for (unsigned i = 0; i < 16; ++i) stored &= push(area + 4 * i, core_.reg(fp_reg(i)));
    return push(area + 64, core_.reg(CoreReg::FPSCR)) && stored;
}

void ExceptionModel::preserve_fp_state()
{
    store_fp_state(core_.fpcar());
    core_.set_fpccr(core_.fpccr() & ~FpuControl::LSPACT);
}

// The engine's CONTROL follows the architecture's MSR rules: SPSEL
// changes only in thread mode, nothing changes unprivileged. The mode
// changes of entry and return pass through privileged thread mode to get
// the stack pointers swapped as the core swaps them.
void ExceptionModel::to_main_stack(std::uint32_t control)
{
    core_.set_reg(CoreReg::IPSR, 1);
    core_.set_reg(CoreReg::CONTROL, control & ~(kNpriv | kSpsel));
    core_.set_reg(CoreReg::IPSR, 0);
    core_.set_reg(CoreReg::CONTROL, 0);
    core_.set_reg(CoreReg::IPSR, 1);
    core_.set_reg(CoreReg::CONTROL, control & kNpriv);
}

void ExceptionModel::to_thread(std::uint32_t control, bool psp, bool fpca)
{
    core_.set_reg(CoreReg::CONTROL, 0);
    core_.set_reg(CoreReg::IPSR, 0);
    if (psp) core_.set_reg(CoreReg::CONTROL, kSpsel);
    core_.set_reg(CoreReg::CONTROL, (psp ? kSpsel : 0u) | (fpca ? kFpca : 0u) | (control & kNpriv));
}

void ExceptionModel::exception_return(std::uint32_t exc_return)
{
    const unsigned form = exc_return & 0xFu;
    const bool to_thread_mode = form != 1;
    // Back to thread mode with other exceptions still active needs
    // CCR.NONBASETHRDENA; back to handler mode needs one to go back to.
    const bool valid = !active_.empty() && (exc_return | 0x10u) == (0xFFFF'FFF0u | form) &&
                       (form == 1 || form == 9 || form == 0xD) &&
                       (to_thread_mode ? active_.size() == 1 || (core_.ccr() & Scb::NONBASETHRDENA)
                                       : active_.size() > 1);
    if (!valid) {
        Scb::FaultStatus status;
        status.cfsr = Scb::INVPC;
        return take({FaultKind::Usage, "invalid exception return", exc_return & ~1u, std::nullopt, status});
    }
    const bool psp = form == 0xD;
    const std::uint32_t frame = psp ? core_.reg(CoreReg::PSP) : core_.reg(CoreReg::MSP);
    const bool fp_frame = !(exc_return & 0x10u);
    const std::uint32_t words = fp_frame ? 26 : 8;
    if (!stack_ok(frame, words * 4)) return unstacking_fault(exc_return, frame);
    static constexpr CoreReg order[] = {CoreReg::R0, CoreReg::R1, CoreReg::R2, CoreReg::R3, CoreReg::R12, CoreReg::LR};
    std::uint32_t basic[8];
    core_.load_words(frame, basic, 8);
    for (unsigned i = 0; i < 6; ++i) core_.set_reg(order[i], basic[i]);
    const std::uint32_t ret = basic[6];
    const std::uint32_t xpsr = basic[7];
    // A lazy entry's context never saved is still in the registers.
    if (const std::uint32_t fpccr = core_.fpccr(); fp_frame && (fpccr & FpuControl::LSPACT)) {
        core_.set_fpccr(fpccr & ~FpuControl::LSPACT);
    } else if (fp_frame) {
        std::uint32_t fp[17];
        core_.load_words(frame + 32, fp, 17);
        for (unsigned i = 0; i < 16; ++i) core_.set_reg(fp_reg(i), fp[i]);
        core_.set_reg(CoreReg::FPSCR, fp[16]);
    }
    const unsigned returning = active_.back();
    nvic_.set_active(returning, false);
    active_.pop_back();
    ++returns_;
    event_ = true;
    core_.clear_exclusive();
    returned_to_thread_ = active_.empty();
    if (to_thread_mode)
        to_thread(core_.reg(CoreReg::CONTROL), psp, fp_frame);
    else
        core_.set_reg(CoreReg::CONTROL, (core_.reg(CoreReg::CONTROL) & ~kFpca) | (fp_frame ? kFpca : 0u));
    core_.set_reg(CoreReg::SP, frame + words * 4 + ((xpsr >> 9) & 1u) * 4);
    core_.set_reg(CoreReg::XPSR, (xpsr & ~(1u << 9)) | kThumbBit);
    core_.set_reg(CoreReg::IPSR, to_thread_mode ? 0 : active_.back());
    core_.set_reg(CoreReg::PC, ret & ~1u);
    core_.charge(kReturnCycles);
    if (listener) listener({core_.now(), returning, false, ret & ~1u});
}

// The returning exception is no longer active; the frame stays where it
// is, and the BusFault the return derives is taken as if chained to it,
// with the same EXC_RETURN, from the priority the return left.
void ExceptionModel::unstacking_fault(std::uint32_t exc_return, std::uint32_t frame)
{
    const unsigned returning = active_.back();
    nvic_.set_active(returning, false);
    active_.pop_back();
    ++returns_;
    if (listener) listener({core_.now(), returning, false, exc_return & ~1u});
    const std::optional<unsigned> derived = derived_bus_fault(
        Scb::UNSTKERR, record(FaultKind::Bus, "unstacking", exc_return & ~1u, frame), execution_priority());
    if (derived) start_handler(*derived, exc_return, exc_return & ~1u);
}

void ExceptionModel::engine_exception(unsigned number)
{
    const std::uint32_t at = core_.reg(CoreReg::PC);
    Scb::FaultStatus status;
    switch (number) {
    case 2: // SVC: PC is past the instruction already
        if (priority(kSvcall) < execution_priority()) {
            enter(kSvcall, at);
            return;
        }
        status.hfsr = Scb::FORCED;
        return take({FaultKind::Hard, "SVC at a priority that cannot take it", at - 2, std::nullopt, status, at});
    case 7:
        status.hfsr = Scb::DEBUGEVT;
        return take({FaultKind::Hard, "breakpoint with no debugger attached", at, std::nullopt, status});
    case 3: // prefetch abort: an EXC_RETURN branch, or code fetched from execute-never space
    case 8:
        // Only handler mode gives those values a meaning; in thread mode
        // they are addresses in the execute-never system region.
        if (at >= 0xFFFF'FFE0u && !active_.empty()) return exception_return(at | 1u);
        status.cfsr = Scb::IACCVIOL;
        return take({FaultKind::MemManage, "instruction fetch from execute-never region", at, at, status});
    case 17:
        status.cfsr = Scb::NOCP;
        return take({FaultKind::Usage, "no coprocessor", at, std::nullopt, status});
    case 18:
        status.cfsr = Scb::INVSTATE;
        return take({FaultKind::Usage, "invalid state", at, std::nullopt, status});
    case 22:
        status.cfsr = Scb::UNALIGNED;
        return take({FaultKind::Usage, "unaligned access", at, std::nullopt, status});
    case 1:
        status.cfsr = Scb::UNDEFINSTR;
        return take({FaultKind::Usage, "undefined instruction", at, std::nullopt, status});
    default:
        status.hfsr = Scb::FORCED;
        return take({FaultKind::Hard, "core exception " + std::to_string(number), at, std::nullopt, status});
    }
}

} // namespace trellow::sim
