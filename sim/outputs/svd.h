// The chip as a CMSIS-SVD file (the XML description of a device's
// peripherals that debuggers read for their register views), written from
// the models' own register tables: what `trellow-sim --svd FILE` writes.
//
// Each block of the chip table that the board models is a peripheral at the
// table's base, with the table's size as its address block and its
// interrupt lines; each register its model declares is a register at its
// offset, with its width, access and reset value (what it reads after a
// power-on reset). Its fields are those the model names in its table
// (NamedField); the bits none of them covers (all of a register whose
// model names none) are grouped by how a write treats them, runs of
// writable bits (read-write, or write-one-to-clear) and of read-only bits,
// named by the bits they span (B7_4, B0). Blocks the chip names but the board does
// not model are left out, as are memory rows (flash, SRAM), so a debugger
// shows what the board answers.
#pragma once

#include <ostream>

namespace trellow::sim {

void write_svd(std::ostream& out);

} // namespace trellow::sim
