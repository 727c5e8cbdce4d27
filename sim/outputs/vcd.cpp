#include "sim/outputs/vcd.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/launchpad/wiring.h"

namespace trellow::sim {
namespace {

constexpr unsigned kNoByte = 0x100; // outside a frame: every bit unknown
constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000;

// One-character identifier codes, the usual printable run from '!'.
char code(unsigned wire) { return static_cast<char>('!' + wire); }

// The longest power of ten picoseconds no longer than a cycle at `hz`.
std::uint64_t timescale_ps(std::uint32_t hz)
{
    std::uint64_t ps = 1;
    while (ps * 10 * hz <= kPsPerSecond) ps *= 10;
    return ps;
}

// As a VCD states it: 1, 10 or 100 of a unit.
std::string timescale_text(std::uint64_t ps)
{
    static constexpr const char* kUnits[] = {"ps", "ns", "us", "ms", "s"};
    unsigned unit = 0;
    while (ps >= 1000) {
        ps /= 1000;
        ++unit;
    }
    return std::to_string(ps) + ' ' + kUnits[unit];
}

// `cycles` at `hz` in ticks of `ps`, to the nearest, halves up.
std::uint64_t to_ticks(Cycles cycles, std::uint32_t hz, std::uint64_t ps)
{
    using U = unsigned __int128;
    const U tick = static_cast<U>(hz) * ps;
    return static_cast<std::uint64_t>((static_cast<U>(cycles) * 2 * kPsPerSecond + tick) / (2 * tick));
}

} // namespace

// The wires in the order declared: uart_rx after uart_tx when there is one.
std::vector<unsigned> VcdWriter::declared(VcdOptions options)
{
    std::vector<unsigned> wires = {Tx};
    if (options.rx) wires.push_back(Rx);
    for (unsigned w = Led1; w < Byte; ++w) wires.push_back(w);
    if (options.bytes)
        for (unsigned w = Rx; w-- > Byte;) wires.push_back(w);
    return wires;
}

std::string VcdWriter::wire_name(unsigned w)
{
    if (w == Tx) return "uart_tx";
    if (w < Byte) return wiring(kLeds[w - Led1]).identifier();
    if (w == Rx) return "uart_rx";
    return "uart_byte[" + std::to_string(w - Byte) + ']';
}

std::vector<std::string> VcdWriter::wire_names(VcdOptions options)
{
    std::vector<std::string> names;
    for (const unsigned w : declared(options)) names.push_back(wire_name(w));
    return names;
}

std::uint64_t VcdWriter::span_in_units() const
{
    std::uint64_t unit = 1;
    while (unit * 1000 <= tick_ps_) unit *= 1000;
    return last_tick_ * (tick_ps_ / unit);
}

VcdWriter::VcdWriter(std::ostream& out, const VirtualClock& clock, VcdOptions options)
    : out_(out), clock_(clock), bytes_(options.bytes), rx_wire_(options.rx), tick_ps_(timescale_ps(clock.mclk_hz())),
      hz_(clock.mclk_hz())
{
    std::vector<unsigned> wires = declared(options);
    out_ << "$version trellow-sim $end\n$timescale " << timescale_text(tick_ps_) << " $end\n$scope module "
         << kScope << " $end\n";
    for (const unsigned w : wires) out_ << "$var wire 1 " << code(w) << ' ' << wire_name(w) << " $end\n";
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    std::fill(std::begin(levels_), std::end(levels_), 'x');
    levels_[Tx] = levels_[Rx] = '1';
    for (unsigned w = Led1; w < Byte; ++w) levels_[w] = '0';
    std::sort(wires.begin(), wires.end());
    for (const unsigned w : wires) out_ << levels_[w] << code(w) << '\n';
    out_ << "$end\n";
}

std::uint64_t VcdWriter::tick(Cycles cycle)
{
    // Events are fed as they happen, so a new rate applies to them; the
    // clock knows when it changed, to the double's precision.
    if (clock_.mclk_hz() != hz_) {
        anchor_tick_ = static_cast<std::uint64_t>(
            std::llround(clock_.seconds() * static_cast<double>(kPsPerSecond) / static_cast<double>(tick_ps_)));
        anchor_cycle_ = clock_.now();
        hz_ = clock_.mclk_hz();
    }
    // A frame's start may lie before the anchor.
    return cycle >= anchor_cycle_ ? anchor_tick_ + to_ticks(cycle - anchor_cycle_, hz_, tick_ps_)
                                  : anchor_tick_ - to_ticks(anchor_cycle_ - cycle, hz_, tick_ps_);
}

void VcdWriter::led_change(const LedChange& change)
{
    pending_.push_back(
        {tick(change.cycle), static_cast<Signal>(Led1 + static_cast<unsigned>(change.led)), change.lit});
}

void VcdWriter::uart_frame(const UartFrame& f)
{
    const UartWire w = f.wire();
    const auto put = [&](Change c) {
        write_pending(c.tick + 1, f.end);
        write(c);
    };
    const std::uint64_t start = tick(w.edges[0]);
    write_pending(start, f.end);
    // A byte that ends where this one starts is x for the last tick of its
    // stop bit instead, so that each frame is a span of its own: two equal
    // bytes back to back read as two, and this byte is still set on its
    // start bit. Nothing before `start` is left to write, so that tick is free.
    if (const auto end = std::find_if(pending_.begin(), pending_.end(), [](const Change& c) { return c.signal == Byte; });
        end != pending_.end()) {
        pending_.erase(end);
        write({start - 1, Byte, kNoByte});
    }
    put({start, Byte, f.value});
    for (unsigned n = 0; n < w.count; ++n) put({tick(w.edges[n]), Tx, (w.levels >> n) & 1u});
    // The next frame starts after this one ends; LED changes fed so far
    // happened by now. The byte's end waits for that next frame.
    write_pending(UINT64_MAX, f.end);
    pending_.push_back({tick(f.end), Byte, kNoByte});
}

void VcdWriter::rx_frame(const UartWire& w)
{
    if (!rx_wire_) return;
    for (unsigned n = 0; n <= w.count; ++n) {
        // After the last bit the line idles high.
        const bool level = n == w.count || ((w.levels >> n) & 1u) != 0;
        if (level == rx_level_) continue;
        rx_.push_back({w.edges[n], level});
        rx_level_ = level;
    }
}

void VcdWriter::line_idle() { write_pending(UINT64_MAX, clock_.now()); }

void VcdWriter::finish(Cycles final_cycle)
{
    write_pending(UINT64_MAX, final_cycle);
    const std::uint64_t end = tick(final_cycle);
    if (end > last_tick_) {
        out_ << '#' << end << '\n';
        last_tick_ = end;
    }
    out_.flush();
}

void VcdWriter::write_pending(std::uint64_t before, Cycles rx_until)
{
    for (;;) {
        const bool change = !pending_.empty() && pending_.front().tick < before;
        if (!rx_.empty()) {
            const RxChange r = rx_.front();
            const std::uint64_t at = tick(r.cycle);
            // The host's change comes first if it is due, or if a change
            // written now comes no earlier.
            if (at < before && (r.cycle <= rx_until || (change && pending_.front().tick >= at))) {
                rx_.pop_front();
                set(Rx, r.level ? '1' : '0', at);
                continue;
            }
        }
        if (!change) return;
        write(pending_.front());
        pending_.pop_front();
    }
}

void VcdWriter::write(const Change& c)
{
    if (c.signal != Byte) return set(c.signal, static_cast<char>('0' + c.value), c.tick);
    if (!bytes_) return;
    for (unsigned i = 8; i-- > 0;)
        set(Byte + i, c.value == kNoByte ? 'x' : static_cast<char>('0' + ((c.value >> i) & 1u)), c.tick);
}

void VcdWriter::set(unsigned wire, char level, std::uint64_t at)
{
    if (levels_[wire] == level) return;
    levels_[wire] = level;
    if (at != last_tick_) out_ << '#' << at << '\n';
    last_tick_ = at;
    out_ << level << code(wire) << '\n';
}

} // namespace trellow::sim
