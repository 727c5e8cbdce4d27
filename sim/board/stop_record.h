// Why the engine stopped: what the board's hooks note while the engine runs
// a pass, and the one reading of it the run loop acts on. Several notes can
// be made in one pass (a block with a wait, then an exception due at the
// next block); which one counts is decided here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/block_model.h"
#include "sim/core/engine.h"
#include "sim/core/exceptions.h"
#include "sim/core/watchpoints.h"

namespace trellow::sim {

// An ignored access to where nothing is mapped (CCR.BFHFNMIGN), or a store
// there through the write buffer: the engine stops on it, and the run loop
// makes the instruction again over zeroed memory (the store's imprecise
// fault follows).
struct IgnoredAccess {
    std::uint32_t pc, next; // the instruction
    std::uint32_t first, last; // all it accesses
    std::optional<std::uint32_t> buffered_store = std::nullopt; // the store's address
};

// A deadline falls inside the block at `block`: a pass runs it up to the
// instruction at `boundary`, where the core takes what the deadline pends.
struct DeadlineStop {
    std::uint32_t block, boundary;
};

// What ended a pass, first match first.
enum class PassEnd {
    Returned,        // call(): the function returned
    Faulted,         // a fault the core takes (failed fetch or access, a core check)
    FlashStore,      // a store the flash controller programs: made again into flash
    Ignored,         // an access CCR.BFHFNMIGN ignores: made again over zeroes
    ExceptionDue,    // an exception ready to preempt before the next block
    HooksWanted,     // the next block needs check hooks: added, and it runs again
    AfterWfeOrYield, // the engine stopped after WFE or YIELD, as if undefined
    Undefined,       // an undefined instruction, or a branch out of the Thumb state
    CoreException,   // the engine raised an exception (SVC, BKPT, ...)
    EngineError,
    Asked,           // a stop the hooks asked for (a limit, a breakpoint, ...)
    DeniedFp,        // ran up to an FP instruction CPACR denies: NOCP
    FpPrefix,        // stopped at a block with a denied FP instruction: run up to it
    AfterWfi,        // the last block ended in WFI
    Ran,             // none of these: the pass ran to its end address
};

struct StopRecord {
    // --- noted during a pass, forgotten at the next (new_pass) ---
    std::optional<StopReason> asked;
    std::optional<DetectedFault> fault; // the first reported
    std::optional<IgnoredAccess> ignored; // the first met
    std::optional<IgnoredAccess> flash_store; // a store into flash being programmed
    std::optional<unsigned> core_exception;
    bool exception_due = false;
    // The last block's wait instruction and the address after it: the
    // engine stops there by itself.
    BlockInfo::Wait waits = BlockInfo::Wait::None;
    std::uint32_t wait_end = 0;
    // This pass runs only up to a denied FP instruction here, if set.
    std::optional<std::uint32_t> fp_end;
    // This pass runs only up to a deadline's boundary, if set.
    std::optional<DeadlineStop> deadline_end;

    // --- kept until the run loop deals with them ---
    // call(): a fetch from the return address was the function returning.
    bool call_returned = false;
    // Check sites of the block about to run that have no hook yet.
    std::vector<std::uint32_t> hooks_wanted;
    // A block met a denied FP instruction here: the next pass runs up to it.
    std::optional<std::uint32_t> nocp_at;
    // A deadline falls inside a block: the next pass runs up to its boundary.
    std::optional<DeadlineStop> deadline_at;

    // --- for the whole run (new_run) ---
    std::optional<WatchHit> watch_hit; // the first one

    void new_run() { watch_hit.reset(); }
    void new_pass()
    {
        asked.reset();
        fault.reset();
        core_exception.reset();
        ignored.reset();
        flash_store.reset();
        exception_due = false;
        waits = BlockInfo::Wait::None;
        fp_end = std::exchange(nocp_at, std::nullopt);
        deadline_end = std::exchange(deadline_at, std::nullopt);
    }
    void forget()
    {
        nocp_at.reset();
        deadline_at.reset();
    }

    // The one reading of a pass: what the engine's own stop (`engine`, at
    // `pc`) and the notes add up to.
    PassEnd why(Engine::Stop engine, std::uint32_t pc) const
    {
        const bool invalid = engine == Engine::Stop::InvalidInstruction;
        if (call_returned) return PassEnd::Returned;
        if (fault) return PassEnd::Faulted;
        if (flash_store) return PassEnd::FlashStore;
        if (ignored) return PassEnd::Ignored;
        if (exception_due) return PassEnd::ExceptionDue;
        if (!hooks_wanted.empty()) return PassEnd::HooksWanted;
        if (invalid && (waits == BlockInfo::Wait::Wfe || waits == BlockInfo::Wait::Yield) && pc == wait_end)
            return PassEnd::AfterWfeOrYield;
        if (invalid) return PassEnd::Undefined;
        if (core_exception) return PassEnd::CoreException;
        if (engine == Engine::Stop::Error) return PassEnd::EngineError;
        if (asked) return PassEnd::Asked;
        if (fp_end && pc == *fp_end) return PassEnd::DeniedFp;
        if (nocp_at) return PassEnd::FpPrefix;
        if (waits == BlockInfo::Wait::Wfi && pc == wait_end) return PassEnd::AfterWfi;
        return PassEnd::Ran;
    }
};

} // namespace trellow::sim
