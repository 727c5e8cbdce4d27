#include "sim/outputs/vcd.h"

#include <cmath>

namespace trellow::sim {
namespace {

constexpr unsigned kNoByte = 0x100; // before the first frame: all bits unknown

// One-character identifier codes, the usual printable run from '!'.
char code(unsigned signal) { return static_cast<char>('!' + signal); }

// `cycles` at `hz` in nanoseconds, to the nearest, halves up.
std::uint64_t to_ns(Cycles cycles, std::uint32_t hz)
{
    const unsigned __int128 twice = static_cast<unsigned __int128>(cycles) * 2'000'000'000u;
    return static_cast<std::uint64_t>((twice + hz) / (2u * static_cast<unsigned __int128>(hz)));
}

} // namespace

VcdWriter::VcdWriter(std::ostream& out, const VirtualClock& clock) : out_(out), clock_(clock)
{
    static constexpr const char* kNames[kSignals] = {"uart_tx", "LED1", "LED2_red", "LED2_green", "LED2_blue",
                                                     "uart_byte [7:0]"};
    out_ << "$version trellow-sim $end\n$timescale 1 ns $end\n$scope module board $end\n";
    for (unsigned s = 0; s < kSignals; ++s)
        out_ << "$var wire " << (s == Byte ? 8 : 1) << ' ' << code(s) << ' ' << kNames[s] << " $end\n";
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    values_[Tx] = 1;
    values_[Byte] = kNoByte;
    for (unsigned s = Tx; s < Byte; ++s) out_ << values_[s] << code(s) << '\n';
    out_ << "bxxxxxxxx " << code(Byte) << "\n$end\n";
}

std::uint64_t VcdWriter::ns(Cycles cycle)
{
    // Events are fed as they happen, so a new rate applies to them; the
    // clock knows when it changed, to the double's precision.
    if (clock_.mclk_hz() != hz_) {
        anchor_ns_ = static_cast<std::uint64_t>(std::llround(clock_.seconds() * 1e9));
        anchor_cycle_ = clock_.now();
        hz_ = clock_.mclk_hz();
    }
    // A frame's start may lie before the anchor.
    return cycle >= anchor_cycle_ ? anchor_ns_ + to_ns(cycle - anchor_cycle_, hz_)
                                  : anchor_ns_ - to_ns(anchor_cycle_ - cycle, hz_);
}

void VcdWriter::led_change(const LedChange& change)
{
    leds_.push_back({ns(change.cycle), static_cast<Signal>(Led1 + static_cast<unsigned>(change.led)), change.lit});
}

void VcdWriter::uart_frame(const UartFrame& f)
{
    // Bit k begins k tenths into the frame, on a whole cycle.
    const auto edge = [&](unsigned k) { return ns(f.start + (f.end - f.start) * k / 10); };
    const auto put = [&](Change c) {
        write_leds(c.ns);
        write(c);
    };
    put({edge(0), Byte, f.value});
    put({edge(0), Tx, 0});
    for (unsigned i = 0; i < 8; ++i) put({edge(1 + i), Tx, (f.value >> i) & 1u});
    put({edge(9), Tx, 1});
    // The next frame starts after this one ends; LED changes fed so far
    // happened by now.
    write_leds();
}

void VcdWriter::line_idle() { write_leds(); }

void VcdWriter::finish(Cycles final_cycle)
{
    write_leds();
    const std::uint64_t end = ns(final_cycle);
    if (end > last_ns_) out_ << '#' << end << '\n';
    out_.flush();
}

void VcdWriter::write_leds(std::uint64_t up_to)
{
    while (!leds_.empty() && leds_.front().ns <= up_to) {
        write(leds_.front());
        leds_.pop_front();
    }
}

void VcdWriter::write(const Change& c)
{
    if (values_[c.signal] == c.value) return;
    values_[c.signal] = c.value;
    if (c.ns != last_ns_) out_ << '#' << c.ns << '\n';
    last_ns_ = c.ns;
    if (c.signal != Byte) {
        out_ << c.value << code(c.signal) << '\n';
        return;
    }
    out_ << 'b';
    for (int i = 7; i >= 0; --i) out_ << ((c.value >> i) & 1u);
    out_ << ' ' << code(Byte) << '\n';
}

} // namespace trellow::sim
