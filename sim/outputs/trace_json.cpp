#include "sim/outputs/trace_json.h"

#include <cstdio>

namespace trellow::sim {
namespace {

std::string hex_field(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08x\"", static_cast<unsigned>(v));
    return text;
}

// Names come from the image and may hold anything, a newline or an ESC
// included: every control character is escaped, so that one access stays
// one line of valid JSON. Other bytes pass as they are.
std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(u));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + '"';
}

} // namespace

std::string trace_json(const PeripheralAccess& a, const ElfImage& image)
{
    std::string line = "{\"cycle\":" + std::to_string(a.cycle) + ",\"pc\":" + hex_field(a.pc) +
                       ",\"symbol\":" + json_string(image.describe(a.pc)) + ",\"address\":" + hex_field(a.address) +
                       ",\"block\":" + json_string(a.block) + ",\"register\":" + json_string(a.reg);
    if (a.bit) line += ",\"bit\":" + std::to_string(*a.bit);
    line += ",\"width\":" + std::to_string(a.width) + ",\"access\":" + (a.write ? "\"write\"" : "\"read\"") +
            ",\"value\":" + hex_field(a.value) + "}";
    return line;
}

} // namespace trellow::sim
