// What the virtual board records as it runs: frames on the serial line, LEDs
// going on and off, guest accesses to modelled registers and the faults the
// core took. Plain data with cycle stamps, shared by the board, the recorder
// and the output formats, so none of those needs the others' headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/base/clock.h"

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

// How a UART lays a character out on its line: a low start bit, the data
// bits, the address bit in address-bit multiprocessor mode, the parity bit
// if there is one, and high stop bits.
struct UartFormat {
    enum class Parity : std::uint8_t { None, Even, Odd };
    std::uint8_t data_bits = 8; // 7 or 8
    Parity parity = Parity::None;
    bool msb_first = false;
    bool address_bit = false;
    std::uint8_t stop_bits = 1; // 1 or 2
    bool operator==(const UartFormat&) const = default;

    unsigned bits() const;
    // The line's level in each bit of the frame carrying `value` (bit 0 of
    // the result is the start bit); `address` is the address bit's level.
    std::uint32_t levels(std::uint8_t value, bool address = false) const;
};

// A frame as its line shows it, for drawing: the level of each bit and the
// cycle each begins; edges[count] is where the last stop bit ends.
struct UartWire {
    static constexpr unsigned kMaxBits = 13; // 1 + 8 + 1 + 1 + 2
    std::uint32_t levels = 0;
    unsigned count = 0;
    Cycles edges[kMaxBits + 1] = {};
};

// How long each bit lasts: bit n takes `bit_ticks` periods of a clock at
// `clock_hz`, one more where bit (n mod 8) of `extra` is set (the eUSCI's
// second modulation stage), converted to MCLK cycles at `mclk_hz` and
// rounded up, as the board's clock times a deadline.
struct UartTiming {
    std::uint32_t bit_ticks = 0;
    std::uint8_t extra = 0;
    std::uint32_t clock_hz = 0;
    std::uint32_t mclk_hz = 0;
    bool operator==(const UartTiming&) const = default;

    std::uint64_t ticks(unsigned n) const { return bit_ticks + ((extra >> (n % 8)) & 1u); }
    // Clock periods from the start bit's fall to where bit n begins.
    std::uint64_t ticks_before(unsigned n) const;
    // The same in MCLK cycles.
    Cycles cycles_before(unsigned n) const;
};

// One frame the UART sent, in the format and timing it had when its start
// bit began.
struct UartFrame {
    Cycles start = 0; // start bit begins
    Cycles end = 0;   // stop bit ends
    std::uint8_t value = 0;
    bool address = false; // the address bit, in address-bit mode
    UartFormat format;
    UartTiming timing;

    UartWire wire() const;
};

struct LedChange {
    Cycles cycle = 0;
    Led led = Led::Led1;
    bool lit = false;
};

// The core entered an exception's handler, or returned from one.
struct ExceptionEvent {
    Cycles cycle = 0;
    unsigned number = 0;   // 2 NMI, 3 HardFault, ..., 15 SysTick, 16 + n interrupt n
    bool entry = true;     // false: a return
    std::uint32_t pc = 0;  // entry: where the interrupted code resumes; return: where it resumes now
};
// "NMI", "HardFault", ..., "SysTick", "IRQ5".
std::string exception_name(unsigned number);

// One guest access to a modelled register (bit-band alias accesses appear
// with the alias address, the register they map to and the bit number).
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
