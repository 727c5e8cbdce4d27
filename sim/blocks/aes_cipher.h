// The AES block cipher as FIPS-197 defines it (Nb = 4; Nk = 4, 6 or 8 key
// words), for the AES256 accelerator's model. Besides the forward cipher and
// the inverse cipher it gives what the accelerator's "decryption key"
// operation makes: the last Nk words of the key schedule, from which the
// inverse cipher can run the schedule backwards without the original key.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace trellow::sim::aes {

using Block = std::array<std::uint8_t, 16>;

// Key lengths in bytes: 16, 24 or 32. A key of any other length is a
// logic error in the caller (the model only ever passes these).
class Schedule {
public:
    // From the cipher key, as FIPS-197's KeyExpansion.
    static Schedule from_key(std::span<const std::uint8_t> key);
    // From the schedule's last Nk words (what last_words() gives), run
    // backwards: the whole schedule again.
    static Schedule from_last_words(std::span<const std::uint8_t> last);

    Block encrypt(const Block& in) const;
    Block decrypt(const Block& in) const;
    // The last Nk words of the schedule, as bytes in schedule order; the
    // same length as the key.
    std::array<std::uint8_t, 32> last_words() const;
    unsigned key_bytes() const { return 4 * nk_; }

private:
    unsigned nk_ = 4, rounds_ = 10;
    std::array<std::uint32_t, 60> w_{}; // Nb * (Nr + 1) words at most
};

} // namespace trellow::sim::aes
