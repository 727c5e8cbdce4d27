// `trellow-sim IMAGE --gdb PORT`: waits for one gdb on the loopback
// interface and puts the stub on that connection.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/board/board.h"
#include "sim/debug/gdb_stub.h"

namespace trellow::sim {

// Listens on 127.0.0.1:port (0: any free port; the line on stderr names the
// one taken), then serves one connection from reset until gdb detaches,
// kills or hangs up, and says which on stderr. nullopt, after one line on
// stderr, if the port cannot be listened on. `inputs` reach the board
// during the session as they would without gdb.
std::optional<gdb::SessionEnd> serve_gdb(Board& board, std::uint16_t port, gdb::Inputs& inputs);

} // namespace trellow::sim
