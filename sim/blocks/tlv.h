// Factory calibration table (TLV): base 0x00201000, window 0x1000.
//
// Written once at the factory into the information flash; the guest can only
// read it, at any width, inside the populated words (0x000-0x08B). Tests and
// users who want another device's calibration call set_word().
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Tlv : public Peripheral {
public:

    // Word offsets; the factory values are in the table in tlv.cpp.
    enum Reg : std::uint32_t {
        CHECKSUM = 0x00,
        DEVICE_INFO_TAG = 0x04,
        DEVICE_INFO_LEN = 0x08,
        DEVICE_ID = 0x0C,
        HWREV = 0x10,
        BCREV = 0x14,
        ROM_DRVLIB_REV = 0x18,
        DIE_REC_TAG = 0x1C,
        DIE_REC_LEN = 0x20,
        DIE_XPOS = 0x24,
        DIE_YPOS = 0x28,
        WAFER_ID = 0x2C,
        LOT_ID = 0x30,
        RESERVED0 = 0x34,
        RESERVED1 = 0x38,
        RESERVED2 = 0x3C,
        TEST_RESULTS = 0x40,
        CS_CAL_TAG = 0x44,
        CS_CAL_LEN = 0x48,
        DCOIR_FCAL_RSEL04 = 0x4C,
        DCOIR_FCAL_RSEL5 = 0x50,
        DCOIR_MAXPOSTUNE_RSEL04 = 0x54,
        DCOIR_MAXNEGTUNE_RSEL04 = 0x58,
        DCOIR_MAXPOSTUNE_RSEL5 = 0x5C,
        DCOIR_MAXNEGTUNE_RSEL5 = 0x60,
        DCOIR_CONSTK_RSEL04 = 0x64,
        DCOIR_CONSTK_RSEL5 = 0x68,
        DCOER_FCAL_RSEL04 = 0x6C,
        DCOER_FCAL_RSEL5 = 0x70,
        DCOER_MAXPOSTUNE_RSEL04 = 0x74,
        DCOER_MAXNEGTUNE_RSEL04 = 0x78,
        DCOER_MAXPOSTUNE_RSEL5 = 0x7C,
        DCOER_MAXNEGTUNE_RSEL5 = 0x80,
        DCOER_CONSTK_RSEL04 = 0x84,
        DCOER_CONSTK_RSEL5 = 0x88,
    };
    static constexpr std::uint32_t kPopulatedBytes = DCOER_CONSTK_RSEL5 + 4;

    explicit Tlv(const BlockContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    std::uint32_t word(Reg reg) const { return stored(reg); }
    // The calibration constants are IEEE-754 single bit patterns.
    float constant(Reg reg) const;
    // Another device's calibration: replaces one aligned word of the
    // populated table (std::out_of_range otherwise). reset() keeps it, as a
    // reset does not rewrite flash.
    void set_word(std::uint32_t offset, std::uint32_t value);

private:
    // Whether [offset, offset + size) lies in the table, for any offset.
    static bool inside(std::uint32_t offset, unsigned size)
    {
        return offset <= kPopulatedBytes && size <= kPopulatedBytes - offset;
    }
};

} // namespace trellow::sim
