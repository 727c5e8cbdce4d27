#include "sim/core/exceptions.h"

#include <utility>

#include "sim/memory_map.h"

namespace trellow::sim {
namespace {

constexpr std::uint32_t kThumbBit = 1u << 24;

} // namespace

void CoreAccess::read_core(std::uint32_t out[16]) const
{
    for (unsigned i = 0; i < 16; ++i) out[i] = reg(static_cast<CoreReg>(i));
}

void ExceptionModel::reset()
{
    active_.clear();
    fpca_ = false;
    locked_up_ = false;
    faults_.clear();
}

int ExceptionModel::priority(unsigned exception) const
{
    return exception == kNmi ? -2 : exception == kHardFault ? -1 : 0;
}

int ExceptionModel::execution_priority() const
{
    return active_.empty() ? kThreadPriority : priority(active_.back());
}

bool ExceptionModel::stack_ok(std::uint32_t low, std::uint32_t bytes) const
{
    const Region& ram = region(Device::Sram);
    return low >= ram.base && low + bytes <= ram.end();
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
    if (!enter(number, f.pc)) return lockup(std::move(rec));
    faults_.push_back(std::move(rec));
}

bool ExceptionModel::enter(unsigned number, std::uint32_t return_address)
{
    std::uint32_t regs[16];
    core_.read_core(regs);
    const std::uint32_t xpsr = core_.reg(CoreReg::XPSR);
    const std::uint32_t frame_words = fpca_ ? 26 : 8;
    const std::uint32_t sp = regs[13];
    const bool align = (core_.ccr() & Scb::STKALIGN) && (sp & 4u);
    const std::uint32_t frame = (sp - frame_words * 4) & ~(align ? 4u : 0u);
    if (!stack_ok(frame, frame_words * 4)) return false;
    const std::uint32_t stacked[8] = {regs[0], regs[1], regs[2], regs[3], regs[12], regs[14],
                                      return_address & ~1u, (xpsr & ~(1u << 9)) | (align ? 1u << 9 : 0u)};
    for (unsigned i = 0; i < 8; ++i) core_.store32(frame + 4 * i, stacked[i]);
    if (fpca_) {
        for (unsigned i = 0; i < 16; ++i) core_.store32(frame + 32 + 4 * i, core_.reg(fp_reg(i)));
        core_.store32(frame + 96, core_.reg(CoreReg::FPSCR));
    }
    const std::uint32_t vector = core_.load32(core_.vtor() + 4 * number);
    if (!region(Device::Flash).contains(vector & ~1u) && !region(Device::Sram).contains(vector & ~1u)) return false;
    if (!(vector & 1u)) return false; // a handler must be Thumb code
    const bool handler_mode = !active_.empty();
    const std::uint32_t exc_return = (fpca_ ? 0xFFFF'FFE1u : 0xFFFF'FFF1u) | (handler_mode ? 0u : 8u);
    fpca_ = false;
    active_.push_back(number);
    core_.set_reg(CoreReg::SP, frame);
    core_.set_reg(CoreReg::LR, exc_return);
    core_.set_reg(CoreReg::XPSR, kThumbBit | number);
    core_.set_reg(CoreReg::IPSR, number);
    core_.set_reg(CoreReg::PC, vector & ~1u);
    core_.charge(kEntryCycles);
    return true;
}

void ExceptionModel::exception_return(std::uint32_t exc_return)
{
    const bool valid = !active_.empty() &&
                       (exc_return | 0x10u) >= 0xFFFF'FFF1u && ((exc_return & 0xFu) == 1 || (exc_return & 0xFu) == 9);
    if (!valid) {
        Scb::FaultStatus status;
        status.cfsr = Scb::INVPC;
        return take({FaultKind::Usage, "invalid exception return", exc_return & ~1u, std::nullopt, status});
    }
    const std::uint32_t frame = core_.reg(CoreReg::SP);
    const bool fp_frame = !(exc_return & 0x10u);
    const std::uint32_t words = fp_frame ? 26 : 8;
    if (!stack_ok(frame, words * 4)) return lockup(record(FaultKind::Hard, "unstacking", exc_return, frame));
    static constexpr CoreReg order[] = {CoreReg::R0, CoreReg::R1, CoreReg::R2, CoreReg::R3, CoreReg::R12, CoreReg::LR};
    for (unsigned i = 0; i < 6; ++i) core_.set_reg(order[i], core_.load32(frame + 4 * i));
    const std::uint32_t ret = core_.load32(frame + 24);
    const std::uint32_t xpsr = core_.load32(frame + 28);
    if (fp_frame) {
        for (unsigned i = 0; i < 16; ++i) core_.set_reg(fp_reg(i), core_.load32(frame + 32 + 4 * i));
        core_.set_reg(CoreReg::FPSCR, core_.load32(frame + 96));
    }
    active_.pop_back();
    fpca_ = fp_frame;
    core_.set_reg(CoreReg::SP, frame + words * 4 + ((xpsr >> 9) & 1u) * 4);
    core_.set_reg(CoreReg::XPSR, (xpsr & ~(1u << 9)) | kThumbBit);
    core_.set_reg(CoreReg::IPSR, active_.empty() ? 0 : active_.back());
    core_.set_reg(CoreReg::PC, ret & ~1u);
    core_.charge(kReturnCycles);
}

void ExceptionModel::engine_exception(unsigned number)
{
    const std::uint32_t at = core_.reg(CoreReg::PC);
    Scb::FaultStatus status;
    switch (number) {
    case 2: // SVC: PC is past the instruction already
        if (priority(kSvcall) < execution_priority()) {
            if (!enter(kSvcall, at)) lockup(record(FaultKind::Hard, "SVCall entry", at, std::nullopt));
            return;
        }
        status.hfsr = Scb::FORCED;
        return take({FaultKind::Hard, "SVC at a priority that cannot take it", at - 2, std::nullopt, status});
    case 7:
        status.hfsr = Scb::DEBUGEVT;
        return take({FaultKind::Hard, "breakpoint with no debugger attached", at, std::nullopt, status});
    case 3: // prefetch abort: an EXC_RETURN branch, or code fetched from execute-never space
    case 8:
        if (at >= 0xFFFF'FFE0u) return exception_return(at | 1u);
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
