/*
 * Wraps payloads in checksummed packets, picks packets out of a received stream, and converts
 * between values and hex text. The reader is a state machine fed one character at a time; its
 * payload is complete once feed reports a packet, and lasts until the next '$' clears it. Both
 * directions sum the characters as they travel, escapes included, so unescaping is a separate step
 * for the caller. The parsing helpers report bad input through their return values.
 */
#include "sim/debug/gdb_packet.h"

namespace trellow::sim::gdb {

std::string frame(std::string_view payload)
{
    std::string framed(1, '$');
    unsigned sum = 0;
    // Sums what is sent, not what was given: a payload of "#" goes out as '}' and 0x03, so its
    // checksum is 7d + 03 = 80.
    auto put = [&](char c) {
        framed += c;
        sum += static_cast<unsigned char>(c);
    };
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    return framed.append(1, '#').append(hex_byte(sum & 0xFF));
}

std::vector<std::uint8_t> unescape(std::string_view data)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A '}' with nothing after it is kept as a plain byte, which also keeps the read of the
        // next character in bounds.
        const bool escaped = data[i] == '}' && i + 1 < data.size();
        bytes.push_back(static_cast<std::uint8_t>(escaped ? data[++i] ^ 0x20 : data[i]));
    }
    return bytes;
}

PacketReader::Event PacketReader::feed(char c)
{
    switch (state_) {
    case State::Idle:
    case State::Discard:
        if (c == '$') {
            state_ = State::Body;
            payload_.clear();
            sum_ = 0;
            return Event::None;
        }
        // Only '$' ends a discard; a '+', '-' or 0x03 in the tail of a dropped packet must not
        // pass for a signal.
        if (state_ == State::Discard) return Event::None;
        if (c == '+') return Event::Ack;
        if (c == '-') return Event::Nak;
        if (c == kInterrupt) return Event::Interrupt;
        return Event::None;
    case State::Body:
        if (c == '#') {
            state_ = State::Sum1;
            return Event::None;
        }
        if (c == '$') { // the packet before was cut off: this one starts afresh
            payload_.clear();
            sum_ = 0;
            return Event::None;
        }
        // Tested before appending, so a payload of exactly kMaxPayload characters is still
        // accepted.
        if (payload_.size() == kMaxPayload) {
            state_ = State::Discard;
            payload_.clear();
            payload_.shrink_to_fit();
            return Event::Overflow;
        }
        payload_ += c;
        sum_ += static_cast<unsigned char>(c);
        return Event::None;
    case State::Sum1:
        // A bad digit is held as -1 and judged with the second one, so both characters are
        // consumed before the reader goes idle.
        sum_high_ = hex_digit(c);
        state_ = State::Sum2;
        return Event::None;
    case State::Sum2: {
        state_ = State::Idle;
        const int low = hex_digit(c);
        const bool good = sum_high_ >= 0 && low >= 0 && static_cast<unsigned>(sum_high_ << 4 | low) == (sum_ & 0xFF);
        return good ? Event::Packet : Event::BadChecksum;
    }
    }
    return Event::None;
}

std::string hex_byte(unsigned b)
{
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[(b >> 4) & 0xF], digits[b & 0xF]};
}

std::string hex_le32(std::uint32_t v)
{
    std::string s;
    // Lowest byte first: 0x12345678 becomes "78563412".
    for (unsigned i = 0; i < 4; ++i) s += hex_byte((v >> (8 * i)) & 0xFF);
    return s;
}

std::string hex_text(std::string_view text)
{
    std::string s;
    for (char c : text) s += hex_byte(static_cast<unsigned char>(c));
    return s;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view s)
{
    // An even length keeps s[i + 1] in range below; empty text yields an empty vector, not
    // nullopt.
    if (s.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<std::uint32_t> le32(std::string_view s)
{
    const auto bytes = hex_bytes(s);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    // Bytes promote to int, where a top byte of 0x80 or more would not fit once shifted by 24,
    // hence the cast.
    return (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

std::optional<std::uint32_t> take_hex(std::string_view& s)
{
    // Nine digits need 36 bits, so "100000000" is seen as too large instead of wrapping to 0.
    std::uint64_t v = 0;
    std::size_t n = 0;
    while (n < s.size() && hex_digit(s[n]) >= 0 && n < 9) v = v << 4 | static_cast<unsigned>(hex_digit(s[n++]));
    if (n == 0 || v > 0xFFFF'FFFFu) return std::nullopt;
    // Reached only on success: a refused number leaves `s` where it was.
    s.remove_prefix(n);
    return static_cast<std::uint32_t>(v);
}

bool take(std::string_view& s, char c)
{
    // A mismatch consumes nothing, so a caller can probe for an optional separator.
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

} // namespace trellow::sim::gdb
