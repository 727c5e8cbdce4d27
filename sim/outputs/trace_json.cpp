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

// Symbol and register names are C identifiers with '+', ':' and digits:
// nothing that needs escaping but quotes and backslashes, for safety.
std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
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
