// What the engine reports from inside a run, between and during blocks:
// the block hook (stops, waits, FP use, check sites, parking on a
// self-loop), failed fetches and accesses (and the bus faults CCR.BFHFNMIGN
// ignores), breakpoint, watchpoint and core-check hooks.
#include <algorithm>
#include <string>

#include "sim/board/board_impl.h"
#include "sim/chip/memory_map.h"

namespace trellow::sim {

// The chip has something there the board does not model: the firmware may
// well be right.
std::string Board::Impl::bus_fault_cause(std::uint32_t address, bool store, const std::string& cause)
{
    const Region* missing = region_at(address) == nullptr ? unmodelled_at(address) : nullptr;
    if (const std::optional<BitAddress> bit = bit_band_target(address); missing == nullptr && bit && !region_at(bit->byte))
        missing = unmodelled_at(bit->byte); // the alias of a block the board does not model
    return (missing != nullptr ? std::string(missing->name) + ": not modelled" : cause) + (store ? " (write)" : " (read)");
}

void Board::Impl::data_fault(std::uint32_t address, bool store, const std::string& cause, std::uint32_t pc)
{
    // A second report for the same stop (the engine may retry) keeps the first.
    if (stops.fault) return;
    // A peripheral window's store is dropped already, and the instruction
    // goes on: through the write buffer, its fault comes later.
    if (store && buffered(address))
        return exceptions.imprecise_bus_fault(bus_fault_cause(address, store, "imprecise data access"), pc, address);
    // A peripheral window's access: it reads zero and drops a store already.
    if (bus_faults_ignored()) return;
    const std::uint32_t asked = asked_address(pc, address);
    Scb::FaultStatus status;
    status.cfsr = Scb::PRECISERR;
    status.bfar = asked;
    stops.fault = DetectedFault{FaultKind::Bus, bus_fault_cause(address, store, cause), pc, asked, status};
    engine.stop();
}

void Board::Impl::failed_access(FailedAccess kind, std::uint32_t a, unsigned size)
{
    switch (kind) {
    case FailedAccess::FetchUnmapped:
        if (in_call && a == kReturnAddress) {
            stops.call_returned = true;
            break;
        }
        [[fallthrough]];
    case FailedAccess::FetchProtected: {
        Scb::FaultStatus status;
        status.cfsr = Scb::IBUSERR;
        stops.fault = DetectedFault{FaultKind::Bus, "instruction fetch", a, a, status};
        break;
    }
    case FailedAccess::WriteProtected:
    case FailedAccess::WriteUnmapped:
    case FailedAccess::Read: {
        if (stops.fault) break;
        const bool store = kind != FailedAccess::Read;
        const std::uint32_t at = timing.attribute(a, size, store);
        const bool buffered_store = kind == FailedAccess::WriteUnmapped && buffered(a);
        if (buffered_store || (kind != FailedAccess::WriteProtected && bus_faults_ignored())) {
            if (!stops.ignored) stops.ignored = ignored(at, a, size);
            if (buffered_store && !stops.ignored->buffered_store) stops.ignored->buffered_store = a;
            break;
        }
        // Programming enabled, a store into flash is the controller's to program.
        if (kind == FailedAccess::WriteProtected && region("FLASH").contains(a) && chip.get<Flctl>().programming()) {
            stops.flash_store = ignored(at, a, size);
            break;
        }
        const char* cause = kind == FailedAccess::WriteProtected ? "store to read-only memory" : "precise data access";
        data_fault(a, store, cause, at);
        break;
    }
    }
}

IgnoredAccess Board::Impl::ignored(std::uint32_t pc, std::uint32_t address, unsigned size) const
{
    IgnoredAccess ia{pc, pc + 4, address, address + (size - 1)};
    const Instruction* insn = current_instruction(pc);
    if (insn == nullptr) return ia;
    ia.next = pc + insn->size;
    if (insn->memory) {
        std::uint32_t regs[16];
        engine.read_core(regs);
        const AccessRange r = access_range(*insn, regs);
        ia.first = std::min(ia.first, r.low);
        ia.last = std::max(ia.last, r.low + (std::max(r.length, 1u) - 1));
    }
    return ia;
}

// An unaligned access the engine splits at a page it cannot reach reports
// the part that failed; the core reports the address the instruction asked
// for.
std::uint32_t Board::Impl::asked_address(std::uint32_t pc, std::uint32_t address) const
{
    const Instruction* insn = current_instruction(pc);
    if (insn == nullptr || !insn->memory || insn->operand.length > 4) return address; // several accesses: the one that failed
    std::uint32_t regs[16];
    engine.read_core(regs);
    const AccessRange r = access_range(*insn, regs);
    return r.holds(address) ? r.low : address;
}

void Board::Impl::make_ignored_access(const IgnoredAccess& ia)
{
    timing.finish(ia.pc);
    engine.set_reg(CoreReg::PC, ia.pc);
    engine.start_over_holes(ia.pc, ia.next, ia.first, ia.last);
    timing.finish(pc());
    if (ia.buffered_store && pc() != ia.pc)
        exceptions.imprecise_bus_fault(bus_fault_cause(*ia.buffered_store, true, "imprecise data access"), ia.pc,
                                       *ia.buffered_store);
    // It failed again, somewhere the instruction was not expected to reach:
    // take that as the fault it would be without the flag.
    if (stops.ignored && pc() == ia.pc) {
        Scb::FaultStatus status;
        status.cfsr = Scb::PRECISERR;
        status.bfar = stops.ignored->first;
        exceptions.take({FaultKind::Bus, "precise data access", ia.pc, stops.ignored->first, status});
    }
}

// The store made again into flash made writable for it; the controller
// then programs what it stored over what the flash held.
void Board::Impl::make_flash_store(const IgnoredAccess& ia)
{
    const Region& flash = region("FLASH");
    const std::uint32_t first = std::max(ia.first, flash.base);
    const std::uint32_t last = std::min(ia.last, flash.end() - 1);
    std::uint8_t* bytes = bus.memory(flash) + (first - flash.base);
    const std::vector<std::uint8_t> before(bytes, bytes + (last - first + 1));
    timing.finish(ia.pc);
    engine.set_reg(CoreReg::PC, ia.pc);
    engine.start_writable(ia.pc, ia.next, first, last);
    timing.finish(pc());
    chip.get<Flctl>().program(first - flash.base, before);
    if (stops.flash_store && pc() == ia.pc) {
        Scb::FaultStatus status;
        status.cfsr = Scb::PRECISERR;
        status.bfar = stops.flash_store->first;
        exceptions.take({FaultKind::Bus, "store to read-only memory", ia.pc, stops.flash_store->first, status});
    }
}

void Board::Impl::stop_here(StopReason reason, std::uint32_t at)
{
    stops.asked = reason;
    stop_before(at);
}

// Runs between blocks: the previous block is complete, this one not begun.
void Board::Impl::block(std::uint32_t address, std::uint32_t size)
{
    engine.note_code(address, size);
    const bool continued = timing.in_block();
    const BlockInfo& b = timing.enter(address, size);
    if (b.exclusive_load) exclusive_maybe_open = true;

    if (stops.watch_hit) return stop_here(StopReason::Watchpoint, address); // made by the block before's last instruction
    if (const std::optional<StopReason> limit = limit_reached()) return stop_here(*limit, address);
    if (stepping && continued) return stop_here(StopReason::Stepped, address);
    if (interrupt->load(std::memory_order_relaxed)) return stop_here(StopReason::Interrupted, address);
    if (exceptions.ready()) return stop_for_exception(address);
    // Not begun: it runs again, translated with its hooks.
    if (b.checks != 0 && want_check_hooks(b)) [[unlikely]] return stop_before(address);
    // A deadline inside the block that may pend an exception able to
    // preempt: the block runs again, up to the instruction the core would
    // take it before. A pass that already does runs on.
    if (const std::optional<Cycles> next = clock.next_deadline(); next && !stepping && !stops.deadline_end) {
        const std::optional<std::uint32_t> boundary = timing.deadline_boundary(*next);
        if (boundary && chip.nvic().pend_could_preempt(exceptions.execution_priority(), systick.interrupts())) {
            stops.deadline_at = DeadlineStop{address, *boundary};
            retranslated += 2 * size; // the head now, the block again when next it runs
            return stop_before(address);
        }
    }
    // A wait ends the block and the engine stops after it, so what the last
    // block waited on holds until the run loop looks.
    if (b.sev || b.waits != BlockInfo::Wait::None) [[unlikely]] {
        if (b.sev) exceptions.set_event();
        stops.waits = b.waits;
        stops.wait_end = b.end();
    }
    if (b.first_fp) {
        if (!chip.scb().fpu_enabled()) {
            stops.nocp_at = *b.first_fp;
            stops.asked.reset();
            return stop_before(address);
        }
        exceptions.fp_instruction();
    }
    // A step runs the branch once; a breakpoint on the loop stops there.
    if (b.self_loop && !stepping && !breakpoints.contains(address)) {
        // Spinning on itself: nothing changes until the next deadline.
        if (!idle_to_next_deadline()) return stop_here(StopReason::Parked, address);
        timing.restart();
        if (const std::optional<StopReason> limit = limit_reached()) return stop_here(*limit, address);
        if (exceptions.ready()) return stop_for_exception(address);
    }
    if (fast_forward && b.loop_head != BlockInfo::LoopHead::No) fast_forward_loop(b);
}

// A watched access is noted as it is made and stops the run before the
// next instruction: a stop from inside an access would wait for the block's end.
void Board::Impl::memory_hook(std::uint32_t address, unsigned size, bool write)
{
    if (stops.watch_hit) return;
    stops.watch_hit = watchpoints.match(address, size, write);
    refresh_plain_limit();
}

void Board::Impl::instruction_hook(std::uint32_t)
{
    if (!stops.watch_hit || stops.asked || stops.nocp_at) return;
    stops.asked = StopReason::Watchpoint;
    engine.stop();
}

void Board::Impl::code_hook(std::uint32_t address)
{
    // A stop the block hook already asked for, or a pass that only runs up
    // to a denied FP instruction, outranks a breakpoint. A breakpoint comes
    // before what the instruction would fault with.
    if (!(stepping || stops.asked || stops.nocp_at) && breakpoints.contains(address)) {
        stops.asked = StopReason::Breakpoint;
        engine.stop();
        return;
    }
    if (!stops.fault && check_hooks.contains(address)) run_check(address);
}

void Board::Impl::run_check(std::uint32_t address)
{
    const Instruction* insn = current_instruction(address);
    if (insn == nullptr) return;
    if (insn->check.kind == CoreCheck::Kind::BasepriRead) {
        engine.set_reg(CoreReg::BASEPRI, engine.reg(CoreReg::BASEPRI) & Nvic::kImplementedPriority);
        return;
    }
    std::uint32_t regs[16];
    engine.read_core(regs);
    const CheckFault f = sim::run_check(*insn, regs, engine.reg(CoreReg::XPSR), chip.scb().ccr());
    if (f.kind == CheckFault::Kind::None) return;
    const bool unaligned = f.kind == CheckFault::Kind::Unaligned;
    Scb::FaultStatus status;
    status.cfsr = unaligned ? Scb::UNALIGNED : Scb::DIVBYZERO;
    stops.fault = DetectedFault{FaultKind::Usage, unaligned ? "unaligned access" : "division by zero", address,
                                  unaligned ? std::optional<std::uint32_t>(f.address) : std::nullopt, status};
    engine.stop();
}

} // namespace trellow::sim
