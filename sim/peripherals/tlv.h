// Factory calibration table (TLV): base 0x00201000, window 0x1000.
//
// Written once at the factory into the information flash; the guest can only
// read it, at any width, inside the populated words (0x000-0x08B). Tests and
// users who want another device's calibration call set_word().
#pragma once

#include <array>

#include "sim/peripherals/peripheral.h"

namespace trellow::sim {

class Tlv : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x0020'1000;
    static constexpr std::uint32_t kWindow = 0x1000;

    // Word offsets. The values are a plausible device's, not any real unit's.
    enum Reg : std::uint32_t {
        CHECKSUM = 0x00,                // 0x3A1F5C7E
        DEVICE_INFO_TAG = 0x04,         // 0x0000000B
        DEVICE_INFO_LEN = 0x08,         // 0x00000004
        DEVICE_ID = 0x0C,               // 0x0000A000
        HWREV = 0x10,                   // 0x00000043
        BCREV = 0x14,                   // 0x00420043
        ROM_DRVLIB_REV = 0x18,          // 0x03010000
        DIE_REC_TAG = 0x1C,             // 0x0000000C
        DIE_REC_LEN = 0x20,             // 0x00000008
        DIE_XPOS = 0x24,                // 0x0000001B
        DIE_YPOS = 0x28,                // 0x0000002E
        WAFER_ID = 0x2C,                // 0x00000011
        LOT_ID = 0x30,                  // 0x0041C7D2
        RESERVED0 = 0x34,               // 0x00000000
        RESERVED1 = 0x38,               // 0x00000000
        RESERVED2 = 0x3C,               // 0x00000000
        TEST_RESULTS = 0x40,            // 0x00000000: all passed
        CS_CAL_TAG = 0x44,              // 0x00000003
        CS_CAL_LEN = 0x48,              // 0x00000010
        DCOIR_FCAL_RSEL04 = 0x4C,       // 737
        DCOIR_FCAL_RSEL5 = 0x50,        // 726
        DCOIR_MAXPOSTUNE_RSEL04 = 0x54, // 503
        DCOIR_MAXNEGTUNE_RSEL04 = 0x58, // 511
        DCOIR_MAXPOSTUNE_RSEL5 = 0x5C,  // 497
        DCOIR_MAXNEGTUNE_RSEL5 = 0x60,  // 511
        DCOIR_CONSTK_RSEL04 = 0x64,     // 0.00251f (IEEE-754 single bits)
        DCOIR_CONSTK_RSEL5 = 0x68,      // 0.00267f
        DCOER_FCAL_RSEL04 = 0x6C,       // 712
        DCOER_FCAL_RSEL5 = 0x70,        // 698
        DCOER_MAXPOSTUNE_RSEL04 = 0x74, // 507
        DCOER_MAXNEGTUNE_RSEL04 = 0x78, // 511
        DCOER_MAXPOSTUNE_RSEL5 = 0x7C,  // 499
        DCOER_MAXNEGTUNE_RSEL5 = 0x80,  // 511
        DCOER_CONSTK_RSEL04 = 0x84,     // 0.00203f
        DCOER_CONSTK_RSEL5 = 0x88,      // 0.00219f
    };
    static constexpr std::uint32_t kPopulatedBytes = DCOER_CONSTK_RSEL5 + 4;

    explicit Tlv(PeripheralContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::string_view register_name(std::uint32_t offset) const override;

    std::uint32_t word(Reg reg) const { return words_[reg / 4]; }
    // The calibration constants are IEEE-754 single bit patterns.
    float constant(Reg reg) const;
    // Another device's calibration: replaces one aligned word of the
    // populated table (std::out_of_range otherwise). reset() keeps it, as a
    // reset does not rewrite flash.
    void set_word(std::uint32_t offset, std::uint32_t value);

private:
    bool inside(std::uint32_t offset, unsigned size) const { return offset + size <= kPopulatedBytes; }
    std::array<std::uint32_t, kPopulatedBytes / 4> words_;
};

} // namespace trellow::sim
