// CRC32: the chip's CRC engine, with a CRC-32 (polynomial 0x04C11DB7) and a
// CRC-16-CCITT (0x1021) channel.
//
// Follows the chip's description of the block: each channel is a shift
// register in the polynomial's own bit order, seeded by writing INIRES. A
// write to DI feeds the data least significant bit of each byte first (the
// reflected order Ethernet and zlib use); a write to DIRB feeds each byte
// most significant bit first. 8- and 16-bit writes feed that many bytes,
// low byte first. INIRES reads the register, RESR its bit reversal, so a
// reflected CRC reads straight from RESR:
//   CRC-32 of "123456789": seed 0xFFFFFFFF, bytes to CRC32DI, ~RESR = 0xCBF43926
//   CRC-16/CCITT-FALSE: seed 0xFFFF, bytes to CRC16DIRB, INIRES = 0x29B1.
// The result is ready at once (the chip's engine takes one clock per byte;
// a read cannot come sooner). DI and DIRB read back the last value written
// to either. No interrupt, no pins, no clock the firmware chooses.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Crc32 : public Peripheral {
public:
    explicit Crc32(const BlockContext& ctx);

    enum Reg : std::uint32_t {
        CRC32DI = 0x000,
        CRC32DIRB = 0x004,
        CRC32INIRES_LO = 0x008,
        CRC32INIRES_HI = 0x00A,
        CRC32RESR_LO = 0x00C,
        CRC32RESR_HI = 0x00E,
        CRC16DI = 0x010,
        CRC16DIRB = 0x014,
        CRC16INIRES = 0x018,
        CRC16RESR = 0x01E,
    };

    void reset() override;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    // Feeds `count` bytes of `data`, low byte first; `msb_first` for DIRB.
    static std::uint32_t feed(std::uint32_t state, std::uint32_t poly, unsigned bits, std::uint32_t data, unsigned count,
                              bool msb_first);

    std::uint32_t crc32_ = 0; // the CRC-32 register
    std::uint32_t crc16_ = 0; // the CRC-16 register
};

} // namespace trellow::sim
