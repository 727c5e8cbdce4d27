// A GTKWave save file for a VCD the board wrote: the view GTKWave opens
// with (`gtkwave FILE.gtkw`), every wire shown, the serial lines first,
// the LEDs after them, and the byte wires, when the dump has them, as one
// bus uart_byte[7:0] twice, in hex and as ASCII, so the line reads as the
// bytes it carried. Zoomed to show the whole dump in the window it asks
// for.
//
// Follows the save-file lines GTKWave 3.3 reads and writes: [dumpfile],
// [size], the zoom line (`*` and the zoom as a power of two of pixels per
// time unit), the trace flags (`@28` binary, `@22` hex, `@820` ASCII), and
// `#{name} bits ...` for a bus made of single wires. The first line marks
// the file as this program's: a view the user saved from GTKWave (which
// writes its own first line) is never overwritten.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace trellow::sim {

inline constexpr std::string_view kGtkwFirstLine = "[*] trellow-sim: the view of a waveform it wrote";

struct GtkwView {
    std::string dumpfile;           // the VCD's path, as GTKWave is to open it
    std::string scope;              // the VCD's scope ("board")
    std::vector<std::string> wires; // as the VCD declares them
    std::uint64_t span = 0;         // the dump's length in its time unit
};

void write_gtkw(std::ostream& out, const GtkwView& view);

} // namespace trellow::sim
