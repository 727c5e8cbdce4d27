// One peripheral access as a line of JSON, the format of `trellow-sim --trace`:
// {"cycle":5,"pc":"0x0000011c","symbol":"SystemInit+0x4","address":"0xe000ed88",
//  "block":"SCB","register":"CPACR","width":32,"access":"read","value":"0x00000000"}
// Bit-band accesses add "bit":N (the bit within the register).
#pragma once

#include <string>

#include "sim/core/elf_image.h"
#include "sim/base/events.h"

namespace trellow::sim {

std::string trace_json(const PeripheralAccess& access, const ElfImage& image);
// An exception entry or return, a line of its own kind:
// {"cycle":900,"kind":"exception_entry","exception":15,"name":"SysTick","pc":"0x00000412","symbol":"main+0x1e"}
// ("exception_return": "pc" is where execution resumes).
std::string trace_json(const ExceptionEvent& event, const ElfImage& image);
// A power-mode change, a line of its own kind:
// {"cycle":3000,"kind":"power_mode","from":"active","to":"LPM3"}
std::string trace_power_json(std::uint64_t cycle, std::string_view from, std::string_view to);

} // namespace trellow::sim
