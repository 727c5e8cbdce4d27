// The GDB remote protocol's framing: `$payload#cs` packets with a modulo-256
// checksum, '+'/'-' acknowledgements, the interrupt byte, binary escaping,
// and the hex encodings the payloads use. Knows no board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellow::sim::gdb {

inline constexpr char kInterrupt = 0x03;

// The largest payload the reader holds. gdb sends nothing longer than the
// PacketSize the stub advertises (kPacketSize); the reader keeps four times
// that so that no well-formed packet comes near it, while a sender that
// never sends '#' costs at most this much.
inline constexpr std::size_t kPacketSize = 0x1000;
inline constexpr std::size_t kMaxPayload = 4 * kPacketSize;

// `$payload#cs`, with the characters the framing and run-length encoding
// give meaning to ('$', '#', '}', '*') escaped, so that no reply reads as
// compressed.
std::string frame(std::string_view payload);
// The bytes of a binary payload (X packets): "}c" stands for c ^ 0x20.
std::vector<std::uint8_t> unescape(std::string_view data);

// Splits the byte stream from gdb into packets, acknowledgements and
// interrupts, one byte at a time, holding at most kMaxPayload bytes.
class PacketReader {
public:
    enum class Event {
        None,        // more bytes needed
        Packet,      // a packet with a good checksum: payload()
        BadChecksum, // a whole packet whose checksum does not match: ask again
        Overflow,    // a packet longer than kMaxPayload: dropped up to the next '$'
        Ack,         // '+' between packets
        Nak,         // '-' between packets
        Interrupt,   // the interrupt byte between packets
    };

    Event feed(char c);
    const std::string& payload() const { return payload_; }

private:
    enum class State { Idle, Body, Sum1, Sum2, Discard };
    State state_ = State::Idle;
    std::string payload_;
    unsigned sum_ = 0;
    int sum_high_ = 0;
};

// --- Hex as the payloads carry it ---
std::string hex_byte(unsigned b);
// Registers and memory travel in target order (little-endian).
std::string hex_le32(std::uint32_t v);
std::string hex_text(std::string_view text);
int hex_digit(char c);
// Pairs of hex digits as bytes; nullopt unless the whole text is such pairs.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view s);
// Eight hex digits in target order as a word.
std::optional<std::uint32_t> le32(std::string_view s);
// A hex number at the front of `s`, consumed; nullopt if there is none or
// it does not fit 32 bits.
std::optional<std::uint32_t> take_hex(std::string_view& s);
// Consumes `c` if `s` starts with it.
bool take(std::string_view& s, char c);

} // namespace trellow::sim::gdb
