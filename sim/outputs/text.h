// Names and text from an image, as outputs show them. An image may name a
// symbol anything, escape codes and newlines included; what reaches a
// terminal or a JSON line has its control characters escaped, and bytes
// that are not UTF-8 count as control characters too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace trellow::sim {

// One character of `s` at `at`: its bytes, its code point (for a byte that
// is not UTF-8, the byte's value), and whether it may pass as it is.
struct TextChar {
    std::size_t length = 1;
    std::uint32_t code = 0;
    bool plain = false;
};

inline TextChar text_char(std::string_view s, std::size_t at)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return {1, c, c >= 0x20 && c != 0x7F};
    const std::size_t len = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (len == 0 || at + len > s.size()) return {1, c, false};
    std::uint32_t code = c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return {1, c, false};
        code = code << 6 | (b(k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    const std::uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return {1, c, false};
    return {len, code, code >= 0xA0}; // U+0080..U+009F: the C1 controls
}

// For a terminal: control characters and stray bytes as \xNN.
inline std::string printable(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const TextChar t = text_char(s, i);
        if (t.plain) {
            out.append(s.substr(i, t.length));
        } else {
            for (std::size_t k = 0; k < t.length; ++k) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(s[i + k])));
                out += esc;
            }
        }
        i += t.length;
    }
    return out;
}

} // namespace trellow::sim
