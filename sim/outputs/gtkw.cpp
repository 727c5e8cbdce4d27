#include "sim/outputs/gtkw.h"

#include <cmath>

namespace trellow::sim {

namespace {

// The window asked for, and the part of it the waves get beside the
// signal names.
constexpr unsigned kWidth = 1400, kHeight = 600, kSignalsWidth = 220;
constexpr unsigned kWaveWidth = kWidth - kSignalsWidth - 60;

constexpr unsigned kBinary = 0x28; // right-justified, binary
constexpr unsigned kHex = 0x22;    // right-justified, hex
constexpr unsigned kAscii = 0x820; // right-justified, ASCII

bool is_byte_wire(const std::string& wire) { return wire.rfind("uart_byte[", 0) == 0; }

} // namespace

void write_gtkw(std::ostream& out, const GtkwView& view)
{
    // GTKWave's zoom z shows 2^-z time units a pixel: the whole span fits
    // the wave area at z = -log2(span / width).
    const double zoom = view.span > 0 ? -std::log2(static_cast<double>(view.span) / kWaveWidth) : 0.0;
    out << kGtkwFirstLine << '\n'
        << "[dumpfile] \"" << view.dumpfile << "\"\n"
        << "[timestart] 0\n"
        << "[size] " << kWidth << ' ' << kHeight << '\n'
        << "[signals_width] " << kSignalsWidth << '\n'
        << "[sst_expanded] 1\n"
        << "[treeopen] " << view.scope << ".\n";
    out.setf(std::ios::fixed);
    out.precision(6);
    out << '*' << zoom << " -1\n";
    out << '@' << std::hex << kBinary << std::dec << '\n';
    std::vector<std::string> bits;
    for (const std::string& w : view.wires) {
        if (is_byte_wire(w)) bits.push_back(w);
        else out << view.scope << '.' << w << '\n';
    }
    if (bits.empty()) return;
    for (const unsigned flags : {kHex, kAscii}) {
        out << '@' << std::hex << flags << std::dec << "\n#{" << view.scope << ".uart_byte[" << bits.size() - 1
            << ":0]}";
        for (const std::string& b : bits) out << ' ' << view.scope << '.' << b;
        out << '\n';
    }
}

} // namespace trellow::sim
