// What the engine reports from inside a run, between and during blocks:
// the block hook (stops, waits, FP use, parking on a self-loop), failed
// fetches and accesses, breakpoint and watchpoint hooks.
#include <algorithm>
#include <string>

#include "sim/board_impl.h"
#include "sim/memory_map.h"

namespace trellow::sim {

void Board::Impl::data_fault(std::uint32_t address, bool store, const std::string& cause, std::uint32_t pc)
{
    // A second report for the same stop (the engine may retry) keeps the first.
    if (pending_fault) return;
    Scb::FaultStatus status;
    status.cfsr = Scb::PRECISERR;
    status.bfar = address;
    // The chip has something there the board does not model: the firmware
    // may well be right.
    const UnmodelledBlock* missing = region_at(address) == nullptr ? unmodelled_at(address) : nullptr;
    const std::string why = missing != nullptr ? std::string(missing->name) + ": not modelled" : cause;
    pending_fault = DetectedFault{FaultKind::Bus, why + (store ? " (write)" : " (read)"), pc, address, status};
    engine.stop();
}

void Board::Impl::failed_access(FailedAccess kind, std::uint32_t a, unsigned size)
{
    switch (kind) {
    case FailedAccess::FetchUnmapped:
        if (in_call && a == kReturnAddress) {
            call_returned = true;
            break;
        }
        [[fallthrough]];
    case FailedAccess::FetchProtected: {
        Scb::FaultStatus status;
        status.cfsr = Scb::IBUSERR;
        pending_fault = DetectedFault{FaultKind::Bus, "instruction fetch", a, a, status};
        break;
    }
    case FailedAccess::WriteProtected:
    case FailedAccess::WriteUnmapped:
    case FailedAccess::Read: {
        if (pending_fault) break;
        const bool store = kind != FailedAccess::Read;
        const char* cause = kind == FailedAccess::WriteProtected ? "store to read-only memory" : "precise data access";
        data_fault(a, store, cause, timing.attribute(a, size, store));
        break;
    }
    }
}

void Board::Impl::stop_here(StopReason reason)
{
    stop_reason = reason;
    timing.abandon(); // not begun: nothing of it to charge
    engine.stop();
}

// Runs between blocks: the previous block is complete, this one not begun.
void Board::Impl::block(std::uint32_t address, std::uint32_t size)
{
    engine.note_code(address, size);
    const bool continued = timing.in_block();
    const BlockInfo& b = timing.enter(address, size);

    if (watch_hit) return stop_here(StopReason::Watchpoint); // made by the block before's last instruction
    if (recorder.reset_requested()) return stop_here(reset_reason());
    if (recorder.lines() >= line_target) return stop_here(StopReason::Lines);
    if (clock.now() >= cycle_target) return stop_here(StopReason::Elapsed);
    if (stepping && continued) return stop_here(StopReason::Stepped);
    if (interrupt->load(std::memory_order_relaxed)) return stop_here(StopReason::Interrupted);
    if (exceptions.ready()) return stop_for_exception();
    // A wait ends the block and the engine stops after it, so what the last
    // block waited on holds until the run loop looks.
    if (b.sev || b.waits != BlockInfo::Wait::None) [[unlikely]] {
        if (b.sev) exceptions.set_event();
        waits = b.waits;
        wait_end = b.end();
    }
    if (b.first_fp) {
        if (!chip.scb.fpu_enabled()) {
            nocp_at = *b.first_fp;
            stop_reason.reset();
            timing.abandon();
            engine.stop();
            return;
        }
        exceptions.fp_context_used();
    }
    // A step runs the branch once; a breakpoint on the loop stops there.
    if (b.self_loop && !stepping && !breakpoints.contains(address)) {
        // Spinning on itself: nothing changes until the next deadline.
        const std::optional<Cycles> next = clock.next_deadline();
        if (!next && !(wait_when_parked && cycle_target != UINT64_MAX)) return stop_here(StopReason::Parked);
        clock.advance_to(next ? std::min(*next, cycle_target) : cycle_target);
        timing.restart();
        if (recorder.reset_requested()) return stop_here(reset_reason());
        if (recorder.lines() >= line_target) return stop_here(StopReason::Lines);
        if (clock.now() >= cycle_target) return stop_here(StopReason::Elapsed);
        if (exceptions.ready()) return stop_for_exception();
    }
}

// A watched access is noted as it is made and stops the run before the
// next instruction: a stop from inside an access would wait for the block's end.
void Board::Impl::memory_hook(std::uint32_t address, unsigned size, bool write)
{
    if (watch_hit) return;
    watch_hit = watchpoints.match(address, size, write);
}

void Board::Impl::instruction_hook(std::uint32_t)
{
    if (!watch_hit || stop_reason || nocp_at) return;
    stop_reason = StopReason::Watchpoint;
    engine.stop();
}

void Board::Impl::code_hook(std::uint32_t)
{
    // A stop the block hook already asked for, or a pass that only runs up
    // to a denied FP instruction, outranks a breakpoint.
    if (stepping || stop_reason || nocp_at) return;
    stop_reason = StopReason::Breakpoint;
    engine.stop();
}

} // namespace trellow::sim
