/*
 * Encrypts and decrypts single 16-byte blocks with AES by plain field arithmetic, with tables just
 * for the S-box and its inverse. A Schedule is built either from a key or from the tail of an
 * earlier schedule, and both ways fill the same w_ words, so encrypt() and decrypt() need not know
 * which was used. decrypt() walks the same round keys from last to first. last_words() gives the
 * tail that from_last_words() takes back.
 */
#include "sim/blocks/aes_cipher.h"

#include <stdexcept>

namespace trellow::sim::aes {
namespace {

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1 (FIPS-197 4.2).
constexpr std::uint8_t xtime(std::uint8_t b)
{
    // The cast drops the bit shifted out of the top, and 0x1B stands in for it: 0x80 becomes 0x1B.
    return static_cast<std::uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0));
}
constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t p = 0;
    // Adds, by XOR, a times each power of x set in b: mul(3, 3) is 3 ^ 6 = 5.
    for (; b != 0; b = static_cast<std::uint8_t>(b >> 1), a = xtime(a))
        if (b & 1) p ^= a;
    return p;
}

// The S-box from its definition (5.1.1): the multiplicative inverse, then
// the affine transformation; tabulated once at compile time.
struct Boxes {
    std::array<std::uint8_t, 256> s{}, inv{};
    constexpr Boxes()
    {
        for (unsigned x = 0; x < 256; ++x) {
            // Zero has no inverse and keeps 0 here, so s[0] is 0x63.
            std::uint8_t invx = 0;
            for (unsigned y = 1; y < 256 && x != 0; ++y)
                if (mul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) invx = static_cast<std::uint8_t>(y);
            unsigned b = invx, r = invx;
            // XORs the inverse with its rotations by 1 to 4 bits. For x = 1 the inverse is 1, r
            // becomes 0x1F, and the entry is 0x7C.
            for (unsigned i = 1; i < 5; ++i) r ^= ((b << i) | (b >> (8 - i))) & 0xFF;
            const auto sx = static_cast<std::uint8_t>(r ^ 0x63);
            s[x] = sx;
            inv[sx] = static_cast<std::uint8_t>(x);
        }
    }
};
constexpr Boxes kBoxes{};

constexpr std::uint32_t sub_word(std::uint32_t w)
{
    std::uint32_t out = 0;
    for (unsigned i = 0; i < 4; ++i) out |= static_cast<std::uint32_t>(kBoxes.s[(w >> (8 * i)) & 0xFF]) << (8 * i);
    return out;
}
constexpr std::uint32_t rot_word(std::uint32_t w) { return (w << 8) | (w >> 24); }

// Words hold bytes big-endian: byte 0 of the word is its top byte, as the
// standard writes them.
std::uint32_t word_at(std::span<const std::uint8_t> b, std::size_t i)
{
    return static_cast<std::uint32_t>(b[4 * i]) << 24 | static_cast<std::uint32_t>(b[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(b[4 * i + 2]) << 8 | b[4 * i + 3];
}

// Rcon[i] for the schedule word i / Nk.
std::uint32_t rcon(unsigned i)
{
    // i starts at 1, which gives 1 with no doubling; i = 9 doubles eight times and wraps to 0x1B.
    std::uint8_t r = 1;
    for (unsigned k = 1; k < i; ++k) r = xtime(r);
    return static_cast<std::uint32_t>(r) << 24;
}

// The term word i - Nk is combined with (5.2): temp of w[i - 1].
std::uint32_t schedule_term(std::uint32_t prev, unsigned i, unsigned nk)
{
    if (i % nk == 0) return sub_word(rot_word(prev)) ^ rcon(i / nk);
    // Reached with 8-word keys alone: words 12, 20, 28 and so on get an extra substitution,
    // without rotation or constant.
    if (nk > 6 && i % nk == 4) return sub_word(prev);
    return prev;
}

// Checks the length before anything is stored; the longest key, 8 words, needs 4 * 15 = 60
// schedule words, which just fills w_.
unsigned words_of(std::size_t bytes)
{
    if (bytes != 16 && bytes != 24 && bytes != 32) throw std::logic_error("AES key of " + std::to_string(bytes) + " bytes");
    return static_cast<unsigned>(bytes / 4);
}

using State = std::array<std::uint8_t, 16>; // column-major, as the input bytes

void add_round_key(State& s, const std::uint32_t* w)
{
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned r = 0; r < 4; ++r) s[4 * c + r] ^= static_cast<std::uint8_t>(w[c] >> (24 - 8 * r));
}

void shift_rows(State& s, bool inverse)
{
    // Works from a copy, since the moves within a row would overwrite bytes still to be read.
    const State t = s;
    for (unsigned r = 1; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            // Adding 4 before subtracting r keeps the unsigned column from wrapping below zero.
            const unsigned from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            s[4 * c + r] = t[4 * from + r];
        }
}

void mix_columns(State& s, bool inverse)
{
    // The first row of the matrix; each later row is the same four factors rotated by one, hence
    // the (r + n) % 4 below.
    const std::uint8_t k[4] = {static_cast<std::uint8_t>(inverse ? 0x0e : 0x02),
                               static_cast<std::uint8_t>(inverse ? 0x0b : 0x03),
                               static_cast<std::uint8_t>(inverse ? 0x0d : 0x01),
                               static_cast<std::uint8_t>(inverse ? 0x09 : 0x01)};
    for (unsigned c = 0; c < 4; ++c) {
        const std::uint8_t a[4] = {s[4 * c], s[4 * c + 1], s[4 * c + 2], s[4 * c + 3]};
        for (unsigned r = 0; r < 4; ++r)
            s[4 * c + r] = static_cast<std::uint8_t>(mul(a[r], k[0]) ^ mul(a[(r + 1) % 4], k[1]) ^
                                                     mul(a[(r + 2) % 4], k[2]) ^ mul(a[(r + 3) % 4], k[3]));
    }
}

} // namespace

Schedule Schedule::from_key(std::span<const std::uint8_t> key)
{
    Schedule s;
    s.nk_ = words_of(key.size());
    s.rounds_ = s.nk_ + 6;
    const unsigned total = 4 * (s.rounds_ + 1);
    for (unsigned i = 0; i < s.nk_; ++i) s.w_[i] = word_at(key, i);
    for (unsigned i = s.nk_; i < total; ++i) s.w_[i] = s.w_[i - s.nk_] ^ schedule_term(s.w_[i - 1], i, s.nk_);
    return s;
}

Schedule Schedule::from_last_words(std::span<const std::uint8_t> last)
{
    Schedule s;
    s.nk_ = words_of(last.size());
    s.rounds_ = s.nk_ + 6;
    const unsigned total = 4 * (s.rounds_ + 1);
    // The tail goes in first, then the loop walks down. Word i - 1 lies above i - Nk, so it is
    // already known when it is needed.
    for (unsigned i = 0; i < s.nk_; ++i) s.w_[total - s.nk_ + i] = word_at(last, i);
    // w[i] = w[i - Nk] ^ term(w[i - 1]), so w[i - Nk] = w[i] ^ term(w[i - 1]).
    for (unsigned i = total - 1; i >= s.nk_; --i) s.w_[i - s.nk_] = s.w_[i] ^ schedule_term(s.w_[i - 1], i, s.nk_);
    return s;
}

// With a 16- or 24-byte key the rest of the array stays zero. Pass just the first key_bytes()
// bytes to from_last_words(), which takes the key size from the length it is given.
std::array<std::uint8_t, 32> Schedule::last_words() const
{
    std::array<std::uint8_t, 32> out{};
    const unsigned total = 4 * (rounds_ + 1);
    for (unsigned i = 0; i < nk_; ++i)
        for (unsigned b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<std::uint8_t>(w_[total - nk_ + i] >> (24 - 8 * b));
    return out;
}

Block Schedule::encrypt(const Block& in) const
{
    State s = in;
    add_round_key(s, &w_[0]);
    for (unsigned round = 1; round <= rounds_; ++round) {
        for (std::uint8_t& b : s) b = kBoxes.s[b];
        shift_rows(s, false);
        if (round != rounds_) mix_columns(s, false);
        add_round_key(s, &w_[4 * round]);
    }
    return s;
}

Block Schedule::decrypt(const Block& in) const
{
    State s = in;
    add_round_key(s, &w_[4 * rounds_]);
    for (unsigned round = rounds_; round-- > 0;) {
        shift_rows(s, true);
        for (std::uint8_t& b : s) b = kBoxes.inv[b];
        add_round_key(s, &w_[4 * round]);
        // The key is removed before the columns are unmixed, undoing encrypt()'s order; round 0
        // has no mixing to undo.
        if (round != 0) mix_columns(s, true);
    }
    return s;
}

} // namespace trellow::sim::aes
