// A compute mix for trellow-bench: a bitwise CRC-32, an insertion sort,
// an 8x8 matrix multiply and a tokenising state machine, COMPUTE_ROUNDS
// times, then one line with a checksum of them all and the end. Built for
// the virtual board and for QEMU's mps2-an386 from this one source (the
// peer probe's two platforms), so both run the same code; compiled at -O2,
// as speed-minded firmware is.
#include <cstdint>

#include "peer_platform.h"

namespace {

std::uint32_t crc32(const std::uint8_t* data, unsigned n, std::uint32_t crc)
{
    crc = ~crc;
    for (unsigned i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB8'8320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void insertion_sort(std::uint32_t* v, unsigned n)
{
    for (unsigned i = 1; i < n; ++i) {
        const std::uint32_t x = v[i];
        unsigned j = i;
        for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

void matrix_multiply(const std::int32_t a[8][8], const std::int32_t b[8][8], std::int32_t out[8][8])
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            std::int32_t s = 0;
            for (int k = 0; k < 8; ++k) s += a[i][k] * b[k][j];
            out[i][j] = s;
        }
}

// Words, numbers and other characters, counted by a state machine.
std::uint32_t tokenise(const char* text)
{
    enum State { Space, Word, Number } state = Space;
    std::uint32_t words = 0, numbers = 0, others = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        switch (state) {
        case Space:
            if (letter) state = Word, ++words;
            else if (digit) state = Number, ++numbers;
            else if (c != ' ') ++others;
            break;
        case Word:
            if (!letter && !digit) state = Space, others += c != ' ';
            break;
        case Number:
            if (letter) state = Word, ++words;
            else if (!digit) state = Space, others += c != ' ';
            break;
        }
    }
    return words << 20 | numbers << 10 | others;
}

const char kText[] = "The quick brown fox, 42 times; jumps over 7 lazy dogs (and 1999 cats) - twice: 3.14!";

std::uint8_t bytes[256];
std::uint32_t words[64];
std::int32_t ma[8][8], mb[8][8], mc[8][8];

} // namespace

// QEMU's start-up sends every exception here: nothing is expected.
extern "C" void probe_vector() { platform_finish(); }

int main()
{
    platform_init();
    std::uint32_t seed = 12345, sum = 0;
    for (int round = 0; round < COMPUTE_ROUNDS; ++round) {
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        for (std::uint32_t& w : words) w = seed = seed * 1664525u + 1013904223u;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                ma[i][j] = static_cast<std::int32_t>((seed = seed * 1664525u + 1013904223u) >> 28) - 8;
                mb[i][j] = static_cast<std::int32_t>(seed >> 24 & 15u) - 8;
            }
        sum += crc32(bytes, sizeof bytes, sum);
        insertion_sort(words, 64);
        sum += words[0] ^ words[63];
        matrix_multiply(ma, mb, mc);
        sum += static_cast<std::uint32_t>(mc[3][5]);
        sum += tokenise(kText);
    }
    char line[] = "mix 00000000";
    for (int i = 0; i < 8; ++i) line[4 + i] = "0123456789abcdef"[sum >> (28 - 4 * i) & 15u];
    platform_put_line(line);
    platform_finish();
}
