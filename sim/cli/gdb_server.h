// A GDB remote stub for the virtual board: `trellow-sim IMAGE --gdb PORT`
// waits for one gdb on the loopback interface and lets it drive the core
// (registers, memory through the models, breakpoints, steps, Ctrl-C).
#pragma once

#include <cstdint>

#include "sim/board.h"

namespace trellow::sim {

// Listens on 127.0.0.1:port (0: any free port; the line on stderr names the
// one taken), serves one connection from reset until gdb detaches, kills
// or hangs up. 0 then; 2 if the port cannot be listened on.
int serve_gdb(Board& board, std::uint16_t port);

} // namespace trellow::sim
