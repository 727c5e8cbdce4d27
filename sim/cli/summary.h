// The closing summary on stderr: how the run stopped, its figures, the
// faults and guest errors (a storm of one kind told once, with a count),
// and the stack's high-water mark.
#pragma once

#include "sim/board/board.h"

namespace trellow::sim::cli {

void summary(const Board& board, const RunResult& r);

} // namespace trellow::sim::cli
