// A clock rate as the datasheet writes it, for messages: "48 MHz",
// "128 kHz", "1.5 MHz", "32768 Hz".
#pragma once

#include <cstdint>
#include <string>

namespace trellow::sim {

inline std::string rate(std::uint32_t hz)
{
    const auto with_unit = [](std::uint32_t v, std::uint32_t unit, const char* name) {
        std::string s = std::to_string(v / unit);
        std::uint32_t frac = v % unit;
        if (frac != 0) {
            std::string digits = std::to_string(unit + frac).substr(1);
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            s += "." + digits;
        }
        return s + " " + name;
    };
    if (hz >= 1'000'000) return with_unit(hz, 1'000'000, "MHz");
    if (hz >= 1'000) return with_unit(hz, 1'000, "kHz");
    return std::to_string(hz) + " Hz";
}

} // namespace trellow::sim
