// What the board shows, as a Value Change Dump (IEEE 1364) for a waveform
// viewer or a logic-analyser program: the serial line on P1.3 bit by bit and
// the four LEDs, and on request the byte of each frame and the receive line
// on P1.2 as the host drives it. The format of `trellow-sim --vcd`.
//
// Each frame is drawn in the format it was sent in (data bits, bit order,
// address and parity bits, stop bits), every bit edge on the cycle its
// sender's bit clock puts it: the UART's with its divider and modulation,
// the host's at its baud rate.
//
// Every signal is a 1-bit wire, the one kind every reader takes (libsigrok,
// and with it sigrok-cli and PulseView, reads nothing else). The byte, when
// asked for, is eight wires uart_byte[7] .. uart_byte[0], which a viewer
// can combine into a bus; they hold the frame's value from its start bit to
// the end of its stop bit and are x (unknown) otherwise, which libsigrok
// reads as 0. A frame that follows another at once finds them x for the
// last tick of the other's stop bit, so each frame is a span of its own and
// two equal bytes back to back read as two.
//
// The timescale is the longest a VCD can state (1, 10 or 100 of a decimal
// unit) that is no longer than one MCLK cycle when the dump starts: 100 ns at
// the reset rate of 3 MHz. A stamp is its cycle's time rounded to the nearest
// tick, halves up, so every cycle has a tick of its own and can be read back
// from it, rounding never accumulates, and a logic-analyser program that
// samples at one sample a tick (10 MHz here) has no more samples than it
// needs: a finer timescale only multiplies the samples it decodes. No
// decimal timescale divides a 3 MHz cycle (333.3 ns) exactly. If MCLK gets
// faster during the run the timescale stays, and stamps are to the nearest
// tick. Bit edges are placed on whole cycles first, from the frame's own
// timing, and only then converted.
//
// A frame is reported when its stop bit ends, after LED changes that happen
// while it is on the wire, so LED changes wait in a small buffer until the
// next frame is written or the caller says the line is idle; so does the
// byte's end, which a frame that follows at once moves a tick earlier. The host's
// frames arrive as they are queued, ahead of the clock, and wait until the
// clock has passed them. The file is
// written as the run goes; there is no $date, so the same run gives the same
// bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "sim/base/events.h"

namespace trellow::sim {

struct VcdOptions {
    bool bytes = false; // the uart_byte wires
    bool rx = false;    // the uart_rx wire
};

class VcdWriter {
public:
    // Writes the header and the power-up values: the line idle high, every
    // LED dark, no byte yet. `clock` converts cycles to time as the events
    // are fed, at the rate MCLK runs at then; its rate now sets the timescale.
    VcdWriter(std::ostream& out, const VirtualClock& clock, VcdOptions options = {});

    // Fed from the board's listeners, as the events happen.
    void led_change(const LedChange& change);
    void uart_frame(const UartFrame& frame);
    // A frame the host put on the receive line (without the rx option,
    // ignored); it may start later than anything fed so far.
    void rx_frame(const UartWire& frame);
    // No frame is on the wire now, so nothing that comes later can start
    // earlier: the buffered changes up to now are written.
    void line_idle();
    // Writes what is buffered up to `final_cycle` and a last stamp, so the
    // dump spans the run.
    void finish(Cycles final_cycle);

    // The scope the wires are declared in, and their names in the order
    // declared with these options.
    static constexpr const char* kScope = "board";
    static std::vector<std::string> wire_names(VcdOptions options);
    // The time the dump spans so far, in its timescale's unit (ns for a
    // timescale of 100 ns), as a viewer counts time.
    std::uint64_t span_in_units() const;

private:
    // The byte stands for its eight wires, which follow it.
    enum Signal : unsigned { Tx, Led1, Led2Red, Led2Green, Led2Blue, Byte, Rx = Byte + 8, kWires };
    struct Change {
        std::uint64_t tick;
        Signal signal;
        unsigned value; // of the byte: kNoByte when it is cleared
    };

    static std::vector<unsigned> declared(VcdOptions options);
    static std::string wire_name(unsigned wire);
    std::uint64_t tick(Cycles cycle);
    // Writes the buffered changes before `tick` (UINT64_MAX: all of them),
    // the host's only up to `rx_until` (a cycle) unless a later change
    // written now passes them.
    void write_pending(std::uint64_t before, Cycles rx_until);
    void write(const Change& change);
    void set(unsigned wire, char level, std::uint64_t tick);

    std::ostream& out_;
    const VirtualClock& clock_;
    const bool bytes_;
    const bool rx_wire_;
    std::uint64_t tick_ps_; // the timescale
    // Cycles count at MCLK rate `hz_` since `anchor_cycle_`, which was at
    // `anchor_tick_`: re-anchored when the rate changes.
    Cycles anchor_cycle_ = 0;
    std::uint64_t anchor_tick_ = 0;
    std::uint32_t hz_;
    std::uint64_t last_tick_ = 0; // of the last stamp written
    char levels_[kWires] = {};
    std::deque<Change> pending_; // changes not written yet, in time order
    struct RxChange {
        Cycles cycle;
        bool level;
    };
    std::deque<RxChange> rx_; // the host's, in time order
    bool rx_level_ = true;    // after the last of them
};

} // namespace trellow::sim
