/*
 * Builds each trace event as one JSON object by joining text in a fixed key order, and returns it
 * without a line ending. Text taken from the image or from the caller passes through json_string,
 * while addresses and values pass through hex_field, so the quoting rules sit in those two
 * helpers. Nothing is kept between calls.
 */
#include "sim/outputs/trace_json.h"

#include <cstdio>

#include "sim/base/hex.h"
#include "sim/outputs/text.h"

namespace trellow::sim {
namespace {

// Quoted because JSON has no hexadecimal numbers.
std::string hex_field(std::uint32_t v) { return '"' + hex(v, 8, HexCase::Lower) + '"'; }

// One access stays one line of valid JSON whatever the image names its
// symbols: control characters (and bytes that are not UTF-8, as the code
// point of the same value) are escaped.
std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const TextChar t = text_char(s, i);
        // Tested before `plain`, because text_char lets both characters pass although JSON does
        // not. Each is a single byte, so the advance by t.length still fits.
        if (s[i] == '"' || s[i] == '\\') {
            out += '\\';
            out += s[i];
        } else if (t.plain) {
            out.append(s.substr(i, t.length));
        } else {
            char esc[16];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(t.code));
            out += esc;
        }
        i += t.length;
    }
    return out + '"';
}

} // namespace

std::string trace_json(const ExceptionEvent& e, const ElfImage& image)
{
    return "{\"cycle\":" + std::to_string(e.cycle) + ",\"kind\":" +
           (e.entry ? "\"exception_entry\"" : "\"exception_return\"") + ",\"exception\":" + std::to_string(e.number) +
           ",\"name\":" + json_string(exception_name(e.number)) + ",\"pc\":" + hex_field(e.pc) +
           ",\"symbol\":" + json_string(image.describe(e.pc)) + "}";
}

std::string trace_power_json(std::uint64_t cycle, std::string_view from, std::string_view to)
{
    return "{\"cycle\":" + std::to_string(cycle) + ",\"kind\":\"power_mode\",\"from\":" + json_string(from) +
           ",\"to\":" + json_string(to) + "}";
}

std::string trace_json(const PeripheralAccess& a, const ElfImage& image)
{
    std::string line = "{\"cycle\":" + std::to_string(a.cycle) + ",\"pc\":" + hex_field(a.pc) +
                       ",\"symbol\":" + json_string(image.describe(a.pc)) + ",\"address\":" + hex_field(a.address) +
                       ",\"block\":" + json_string(a.block) + ",\"register\":" + json_string(a.reg);
    // Tests whether a bit is present, not its value, so bit 0 is still written.
    if (a.bit) line += ",\"bit\":" + std::to_string(*a.bit);
    line += ",\"width\":" + std::to_string(a.width) + ",\"access\":" + (a.write ? "\"write\"" : "\"read\"") +
            ",\"value\":" + hex_field(a.value) + "}";
    return line;
}

} // namespace trellow::sim
