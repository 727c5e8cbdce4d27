// What the virtual board records as it runs: frames on the serial line, LEDs
// going on and off, guest accesses to modelled registers and the faults the
// core took. Plain data with cycle stamps, shared by the board, the recorder
// and the output formats, so none of those needs the others' headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/core/clock.h"

namespace trellow::sim {

enum class FaultKind { Bus, Usage, MemManage, Hard };
std::string_view to_string(FaultKind kind);

// One fault the core took (or could not take: lockup).
struct Fault {
    Cycles cycle = 0;
    FaultKind kind = FaultKind::Hard;
    std::string cause;                   // "precise data access", "undefined instruction", ...
    std::uint32_t pc = 0;                // the faulting instruction
    std::optional<std::uint32_t> address; // data or fetch address, where there is one
    bool escalated = false;              // taken as HardFault (HFSR.FORCED)
    bool lockup = false;
    std::string where;                   // symbol+offset of pc
    // One line: "bus fault (precise data access) at 0x00000120 (SystemInit+0x1c),
    // address 0x50000000, escalated to HardFault".
    std::string describe() const;
};

enum class Led { Led1, Led2Red, Led2Green, Led2Blue };
std::string_view to_string(Led led);

// The LaunchPad's user buttons: S1 on P1.1, S2 on P1.4, each connecting
// its pin to ground while pressed.
enum class Button { S1, S2 };
std::string_view to_string(Button button);

struct UartFrame {
    Cycles start = 0; // start bit begins
    Cycles end = 0;   // stop bit ends
    std::uint8_t value = 0;
};

struct LedChange {
    Cycles cycle = 0;
    Led led = Led::Led1;
    bool lit = false;
};

// One guest access to a modelled register (bit-band alias accesses appear
// with the alias address, the register they map to and the bit number).
// The core entered an exception's handler, or returned from one.
struct ExceptionEvent {
    Cycles cycle = 0;
    unsigned number = 0;   // 2 NMI, 3 HardFault, ..., 15 SysTick, 16 + n interrupt n
    bool entry = true;     // false: a return
    std::uint32_t pc = 0;  // entry: where the interrupted code resumes; return: where it resumes now
};
// "NMI", "HardFault", ..., "SysTick", "IRQ5".
std::string exception_name(unsigned number);

struct PeripheralAccess {
    Cycles cycle = 0;
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    std::string_view block;    // "CS"
    std::string_view reg;      // "CTL1", empty where no register
    std::optional<unsigned> bit; // bit-band accesses: the bit within reg
    unsigned width = 0;        // bits: 8, 16 or 32
    bool write = false;
    std::uint32_t value = 0;   // value written, or value the guest read
};

} // namespace trellow::sim
