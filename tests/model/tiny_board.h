// A virtual board running a TinyProgram, powered up with the watchdog held
// (through the back door), so that a program which ends in `b .` parks.
#pragma once

#include <memory>
#include <string>

#include "sim/board/board.h"
#include "tests/support/addresses.h"
#include "tests/support/tiny_elf.h"

namespace trellow::test {

using namespace addresses;

inline std::unique_ptr<sim::Board> boot(const TinyProgram& program, const std::string& name, bool hold_watchdog = true)
{
    auto board = std::make_unique<sim::Board>(program.elf().write(name));
    if (hold_watchdog) board->preset(kWdtCtl, 2, kWdtHeld);
    board->reset();
    return board;
}

inline sim::StopWhen until_fault()
{
    sim::StopWhen s;
    s.fault = true;
    s.cycles = 100'000;
    return s;
}

} // namespace trellow::test
