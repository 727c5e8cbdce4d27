// What the board shows, as a Value Change Dump (IEEE 1364) for a waveform
// viewer such as GTKWave: the serial line on P1.3 bit by bit, the four LEDs,
// and the byte of each frame. The format of `trellow-sim --vcd`.
//
// Times are in nanoseconds ($timescale 1 ns), so the viewer reads real
// seconds whatever MCLK runs at. No VCD timescale divides a cycle of 3 MHz
// (333.3 ns) exactly; each stamp is the cycle's time rounded to the nearest
// nanosecond, halves up, which keeps the order of events and never
// accumulates. Bit edges are placed on whole cycles first, from the frame's
// own timing, and only then converted.
//
// A frame is reported when its stop bit ends, after LED changes that happen
// while it is on the wire, so LED changes wait in a small buffer until the
// next frame is written or the caller says the line is idle. The file is
// written as the run goes; there is no $date, so the same run gives the same
// bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>

#include "sim/events.h"

namespace trellow::sim {

class VcdWriter {
public:
    // Writes the header and the power-up values: the line idle high, every
    // LED dark, no byte yet. `clock` converts cycles to time as the events
    // are fed, at the rate MCLK runs at then.
    VcdWriter(std::ostream& out, const VirtualClock& clock);

    // Fed from the board's listeners, as the events happen.
    void led_change(const LedChange& change);
    void uart_frame(const UartFrame& frame); // 8N1: ten equal bits
    // No frame is on the wire now, so nothing that comes later can start
    // earlier: the buffered LED changes are written.
    void line_idle();
    // Writes what is buffered and a last stamp, so the dump spans the run.
    void finish(Cycles final_cycle);

private:
    enum Signal : unsigned { Tx, Led1, Led2Red, Led2Green, Led2Blue, Byte, kSignals };
    struct Change {
        std::uint64_t ns;
        Signal signal;
        unsigned value;
    };

    std::uint64_t ns(Cycles cycle);
    // Writes the buffered LED changes up to `ns` (all of them without one).
    void write_leds(std::uint64_t up_to = UINT64_MAX);
    void write(const Change& change);

    std::ostream& out_;
    const VirtualClock& clock_;
    // Cycles count at MCLK rate `hz_` since `anchor_cycle_`, which was at
    // `anchor_ns_`: re-anchored when the rate changes.
    Cycles anchor_cycle_ = 0;
    std::uint64_t anchor_ns_ = 0;
    std::uint32_t hz_ = VirtualClock::kResetMclkHz;
    std::uint64_t last_ns_ = 0; // of the last stamp written
    unsigned values_[kSignals] = {};
    std::deque<Change> leds_;   // LED changes not written yet, in time order
};

} // namespace trellow::sim
