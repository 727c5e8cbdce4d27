// Factory calibration table (TLV): base 0x00201000, window 0x1000.
//
// Written once at the factory into the information flash; the guest can only
// read it, at any width, inside the populated words (0x000-0x12B). Tests and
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
        // ADC14 calibration: gain factors (1.0 is 32768) at 30 and 85 °C with
        // an external reference, buffered or not, and the internal one on
        // and off the REFOUT pin; offsets (signed ADC codes) per VRSEL; the
        // temperature sensor's 14-bit codes at 30 and 85 °C per reference.
        ADC14_CAL_TAG = 0x8C,
        ADC14_CAL_LEN = 0x90,
        ADC14_GF_EXTREF30C = 0x94,
        ADC14_GF_EXTREF85C = 0x98,
        ADC14_GF_BUF_EXTREF30C = 0x9C,
        ADC14_GF_BUF_EXTREF85C = 0xA0,
        ADC14_GF_BUF_INTREF30C_REFOUT0 = 0xA4,
        ADC14_GF_BUF_INTREF85C_REFOUT0 = 0xA8,
        ADC14_GF_BUF_INTREF30C_REFOUT1 = 0xAC,
        ADC14_GF_BUF_INTREF85C_REFOUT1 = 0xB0,
        ADC14_OFFSET_VRSEL_1 = 0xB4,
        ADC14_OFFSET_VRSEL_0 = 0xB8,
        ADC14_REF1P2V_TS30C = 0xBC,
        ADC14_REF1P2V_TS85C = 0xC0,
        ADC14_REF1P45V_TS30C = 0xC4,
        ADC14_REF1P45V_TS85C = 0xC8,
        ADC14_REF2P5V_TS30C = 0xCC,
        ADC14_REF2P5V_TS85C = 0xD0,
        // REF_A calibration: each reference's measured voltage, in µV.
        REF_CAL_TAG = 0xD4,
        REF_CAL_LEN = 0xD8,
        REF_1P2V = 0xDC,
        REF_1P45V = 0xE0,
        REF_2P5V = 0xE4,
        // Flash: the most program and erase pulses an operation may take.
        FLASH_INFO_TAG = 0xE8,
        FLASH_INFO_LEN = 0xEC,
        FLASH_MAX_PROG_PULSES = 0xF0,
        FLASH_MAX_ERASE_PULSES = 0xF4,
        // Four random words, a seed for the firmware's generators.
        RANDOM_NUM_TAG = 0xF8,
        RANDOM_NUM_LEN = 0xFC,
        RANDOM_NUM_1 = 0x100,
        RANDOM_NUM_2 = 0x104,
        RANDOM_NUM_3 = 0x108,
        RANDOM_NUM_4 = 0x10C,
        // The boot code's bootloader settings: interface and pins.
        BSL_CFG_TAG = 0x110,
        BSL_CFG_LEN = 0x114,
        BSL_PERIPHIF_SEL = 0x118,
        BSL_PORTIF_CFG_UART = 0x11C,
        BSL_PORTIF_CFG_SPI = 0x120,
        BSL_PORTIF_CFG_I2C = 0x124,
        TLV_END = 0x128, // the end word, kEndWord
    };
    static constexpr std::uint32_t kPopulatedBytes = TLV_END + 4;
    static constexpr std::uint32_t kEndWord = 0x0BD0'E11D;

    // The ADC's internal references, as REF_A offers them.
    enum class Reference : std::uint8_t { V1p2, V1p45, V2p5 };
    // The temperature sensor's ADC14 conversion result (14 bits, against
    // `ref`) measured at the factory at 30 °C and at 85 °C: a reading r is
    // 30 + (r - at_30c) * 55 / (at_85c - at_30c) °C.
    std::uint32_t temp_sensor_30c(Reference ref) const;
    std::uint32_t temp_sensor_85c(Reference ref) const;
    // The internal reference's measured voltage, in microvolts.
    std::uint32_t reference_microvolts(Reference ref) const;
    // ADC14's offset, a signed code, for VRSEL's two settings (0: AVCC/
    // internal, 1: the external reference).
    std::int32_t adc_offset(bool vrsel_1) const;
    // ADC14's gain factor at 30 °C (1.0 is 32768) with the buffered
    // internal reference, on REFOUT or not.
    std::uint32_t adc_gain_internal_ref(bool refout) const;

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
