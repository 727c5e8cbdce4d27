/*
 * Port 0 bytes pass through put(), which tracks whether a line is left open; other ports close
 * that line first.
 */
#include "sim/outputs/itm_text.h"

#include <cstdio>

namespace trellow::sim {

void ItmText::put(std::uint8_t c)
{
    if (c >= 0x20 ? c != 0x7F : c == '\t' || c == '\r' || c == '\n') {
        out_.put(static_cast<char>(c));
    } else {
        // Backslash, x, two digits and the terminating NUL.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out_ << escaped;
    }
    line_open_ = c != '\n';
}

void ItmText::write(unsigned port, std::uint32_t value, unsigned bytes)
{
    if (port == 0) {
        // Lowest byte first: 0x6948 in two bytes prints Hi.
        for (unsigned i = 0; i < bytes; ++i) put(static_cast<std::uint8_t>(value >> (8 * i)));
        return;
    }
    if (line_open_) out_.put('\n');
    line_open_ = false;
    char line[32];
    std::snprintf(line, sizeof line, "[itm %u] 0x%0*x\n", port, static_cast<int>(2 * bytes), value);
    out_ << line;
}

} // namespace trellow::sim
