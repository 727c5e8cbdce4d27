// How the program says what went wrong, one line at a time.
#pragma once

#include <cstdio>
#include <string>

#include "sim/outputs/text.h"

namespace trellow::sim::cli {

// One line on stderr with the program's prefix; `text` is made printable.
inline void complain(const std::string& text) { std::fprintf(stderr, "trellow-sim: %s\n", printable(text).c_str()); }

} // namespace trellow::sim::cli
