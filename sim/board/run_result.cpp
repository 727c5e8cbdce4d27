// The run's outcome as words, for logs and test failures.
#include "sim/board/board.h"

#include "sim/base/hex.h"

namespace trellow::sim {

std::string_view to_string(StopReason reason)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a StopReason added without a name here.
    switch (reason) {
    case StopReason::Lines: return "lines";
    case StopReason::Elapsed: return "elapsed";
    case StopReason::PcReached: return "pc reached";
    case StopReason::Returned: return "returned";
    case StopReason::Parked: return "parked";
    case StopReason::Fault: return "fault";
    case StopReason::Lockup: return "lockup";
    case StopReason::WatchdogReset: return "watchdog reset";
    case StopReason::SoftwareReset: return "software reset";
    case StopReason::PinReset: return "pin reset";
    case StopReason::WakeReset: return "wake-up reset";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Watchpoint: return "watchpoint";
    case StopReason::Stepped: return "stepped";
    case StopReason::Interrupted: return "interrupted";
    }
    // Reached only by a value that matches no case above; the caller still gets printable text.
    return "?";
}

// Reason, pc and cycle count are always written; each optional part brings its own separator, so a
// missing one leaves no gap. With 120 cycles and no optional part, the text ends in "after 120
// cycles".
std::string RunResult::describe() const
{
    std::string s = std::string(to_string(reason)) + " at " + hex(pc, 8, HexCase::Lower);
    if (!where.empty()) s += " (" + where + ")";
    s += " after " + std::to_string(cycles) + " cycles";
    if (reason == StopReason::Returned) s += ", returned " + hex(value, 8, HexCase::Lower);
    if (!reset.empty()) s += "; " + reset;
    if (asleep) s += ", asleep with no wake-up source";
    if (fault) s += "; " + fault->describe();
    return s;
}

} // namespace trellow::sim
