// The closing summary on stderr: how the run stopped, its figures, the
// faults and guest errors (a storm of one kind told once, with a count),
// and the stack's high-water mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"

namespace trellow::sim::cli {

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n);

// `warnings`: what the run could not deliver (serial output a pty's client
// did not take in time), each a line of its own after the figures.
// `stopped_by`, if given, says what stopped a run that the board saw as
// interrupted (an expectation decided, a scenario's last step).
void summary(const Board& board, const RunResult& r, const std::vector<std::string>& warnings = {},
             std::string_view stopped_by = {});

} // namespace trellow::sim::cli
