/*
 * Turns fault kinds, LEDs, buttons and exception numbers into text, and builds a one-line fault
 * description from them.
 */
#include "sim/events.h"

#include "sim/core/hex.h"

namespace trellow::sim {

std::string_view to_string(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Bus: return "bus fault";
    case FaultKind::Usage: return "usage fault";
    case FaultKind::MemManage: return "memory management fault";
    case FaultKind::Hard: return "hard fault";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string_view to_string(Led led)
{
    switch (led) {
    case Led::Led1: return "LED1";
    case Led::Led2Red: return "LED2 red";
    case Led::Led2Green: return "LED2 green";
    case Led::Led2Blue: return "LED2 blue";
    }
    return "?";
}

std::string_view to_string(Button button) { return button == Button::S1 ? "S1" : "S2"; }

std::string Fault::describe() const
{
    // Optional parts are appended in a fixed order after the kind, cause and program counter.
    std::string s = std::string(to_string(kind)) + " (" + cause + ") at " + hex(pc, 8, HexCase::Lower);
    if (!where.empty()) s += " (" + where + ")";
    if (address) s += ", address " + hex(*address, 8, HexCase::Lower);
    // Lockup takes precedence: a fault that is also marked escalated reports only the lockup.
    if (lockup) s += ", lockup";
    else if (escalated) s += ", escalated to HardFault";
    return s;
}

std::string exception_name(unsigned number)
{
    static constexpr const char* kSystem[16] = {"Thread", "Reset", "NMI", "HardFault", "MemManage", "BusFault",
                                                "UsageFault", "Reserved7", "Reserved8", "Reserved9", "Reserved10",
                                                "SVCall", "DebugMonitor", "Reserved13", "PendSV", "SysTick"};
    // The first 16 numbers are the core's own exceptions, so interrupts count from there: 16 gives
    // IRQ0 and 21 gives IRQ5.
    return number < 16 ? kSystem[number] : "IRQ" + std::to_string(number - 16);
}

} // namespace trellow::sim
