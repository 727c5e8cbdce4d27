// What the ITM's stimulus ports carry, written as a trace decoder shows SWO
// output: port 0 as text, the bytes of each write in order (printf over
// ITM writes characters there), and a write to any other port as a line
// of its own naming the port, "[itm 5] 0x0000002a", on a fresh line.
// Control characters other than tab, CR and LF are written as \xNN, so
// the text is safe for a terminal.
#pragma once

#include <cstdint>
#include <ostream>

namespace trellow::sim {

class ItmText {
public:
    explicit ItmText(std::ostream& out) : out_(out) {}

    void write(unsigned port, std::uint32_t value, unsigned bytes);
    // The run is over: port 0's last line ended, so what follows (the
    // summary, on stderr) starts a line of its own.
    void finish()
    {
        if (line_open_) out_.put('\n');
        line_open_ = false;
    }

private:
    void put(std::uint8_t c);

    std::ostream& out_;
    bool line_open_ = false; // port 0's text since its last LF
};

} // namespace trellow::sim
