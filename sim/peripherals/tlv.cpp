/*
 * Serves a table of 35 words to the guest byte by byte, so that an access of any width or
 * alignment inside it works. Guest writes are reported and dropped; the contents change only
 * through preset(), which patches single bytes, and set_word(), which replaces a whole word.
 * Floating-point constants sit in the table as their bit patterns and are turned back by
 * constant().
 */
#include "sim/peripherals/tlv.h"

#include <bit>
#include <stdexcept>

namespace trellow::sim {

Tlv::Tlv(PeripheralContext& ctx) : Peripheral("TLV", ctx)
{
    // The position in this list is the offset divided by 4: 737 is element 19, offset 0x4C. The
    // array would fill a missing entry at the end with zero without complaint, so a value left out
    // shifts all later ones to the wrong register.
    words_ = {0x3A1F5C7E, 0x0000000B, 0x00000004, 0x0000A000, 0x00000043, 0x00420043, 0x03010000,
              0x0000000C, 0x00000008, 0x0000001B, 0x0000002E, 0x00000011, 0x0041C7D2, 0, 0, 0, 0,
              0x00000003, 0x00000010,
              // internal resistor: FCAL 0-4, FCAL 5, tune limits, K 0-4, K 5
              737, 726, 503, 511, 497, 511, std::bit_cast<std::uint32_t>(0.00251f),
              std::bit_cast<std::uint32_t>(0.00267f),
              // external resistor
              712, 698, 507, 511, 499, 511, std::bit_cast<std::uint32_t>(0.00203f),
              std::bit_cast<std::uint32_t>(0.00219f)};
}

std::uint32_t Tlv::read(std::uint32_t offset, unsigned size)
{
    if (!inside(offset, size)) {
        no_register(offset);
        return 0;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const std::uint32_t at = offset + i;
        // Assembles the result little-endian, one byte at a time. With the initial words, a 2-byte
        // read at 0x03 takes 0x3A from the top of word 0 and 0x0B from the bottom of word 1,
        // giving 0x0B3A.
        value |= ((words_[at / 4] >> (8 * (at % 4))) & 0xFFu) << (8 * i);
    }
    return value;
}

void Tlv::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value)
{
    guest_error(offset, "write of " + hex(value) + " to the read-only calibration table at " + describe(offset) +
                            " ignored");
}

// The table is flash: a reset leaves it as it is.
void Tlv::reset() {}

void Tlv::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!inside(offset, size)) {
        no_register(offset);
        return;
    }
    for (unsigned i = 0; i < size; ++i) {
        const std::uint32_t at = offset + i;
        const unsigned shift = 8 * (at % 4);
        std::uint32_t& word = words_[at / 4];
        // Clears one byte lane, then fills it: a 1-byte preset of 0xAB at 0x01 turns 0x3A1F5C7E
        // into 0x3A1FAB7E.
        word = (word & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFFu) << shift);
    }
}

// Reinterprets the bits without converting the number, so it makes sense only for the CONSTK
// words; an integer entry such as 737 would come out as a tiny denormal.
float Tlv::constant(Reg reg) const { return std::bit_cast<float>(word(reg)); }

void Tlv::set_word(std::uint32_t offset, std::uint32_t value)
{
    // A bad offset is the host caller's mistake, so it throws instead of being reported as a guest
    // error. 0x88 is the last offset accepted.
    if (offset % 4 != 0 || !inside(offset, 4))
        throw std::out_of_range("no calibration word at offset " + hex(offset, 3));
    words_[offset / 4] = value;
}

std::string_view Tlv::register_name(std::uint32_t offset) const
{
    // Rounds down to the word, so a byte access at 0x0E is still named DEVICE_ID.
    switch (offset & ~3u) {
    case CHECKSUM: return "TLV_CHECKSUM";
    case DEVICE_INFO_TAG: return "DEVICE_INFO_TAG";
    case DEVICE_INFO_LEN: return "DEVICE_INFO_LEN";
    case DEVICE_ID: return "DEVICE_ID";
    case HWREV: return "HWREV";
    case BCREV: return "BCREV";
    case ROM_DRVLIB_REV: return "ROM_DRVLIB_REV";
    case DIE_REC_TAG: return "DIE_REC_TAG";
    case DIE_REC_LEN: return "DIE_REC_LEN";
    case DIE_XPOS: return "DIE_XPOS";
    case DIE_YPOS: return "DIE_YPOS";
    case WAFER_ID: return "WAFER_ID";
    case LOT_ID: return "LOT_ID";
    case RESERVED0: return "RESERVED0";
    case RESERVED1: return "RESERVED1";
    case RESERVED2: return "RESERVED2";
    case TEST_RESULTS: return "TEST_RESULTS";
    case CS_CAL_TAG: return "CS_CAL_TAG";
    case CS_CAL_LEN: return "CS_CAL_LEN";
    case DCOIR_FCAL_RSEL04: return "DCOIR_FCAL_RSEL04";
    case DCOIR_FCAL_RSEL5: return "DCOIR_FCAL_RSEL5";
    case DCOIR_MAXPOSTUNE_RSEL04: return "DCOIR_MAXPOSTUNE_RSEL04";
    case DCOIR_MAXNEGTUNE_RSEL04: return "DCOIR_MAXNEGTUNE_RSEL04";
    case DCOIR_MAXPOSTUNE_RSEL5: return "DCOIR_MAXPOSTUNE_RSEL5";
    case DCOIR_MAXNEGTUNE_RSEL5: return "DCOIR_MAXNEGTUNE_RSEL5";
    case DCOIR_CONSTK_RSEL04: return "DCOIR_CONSTK_RSEL04";
    case DCOIR_CONSTK_RSEL5: return "DCOIR_CONSTK_RSEL5";
    case DCOER_FCAL_RSEL04: return "DCOER_FCAL_RSEL04";
    case DCOER_FCAL_RSEL5: return "DCOER_FCAL_RSEL5";
    case DCOER_MAXPOSTUNE_RSEL04: return "DCOER_MAXPOSTUNE_RSEL04";
    case DCOER_MAXNEGTUNE_RSEL04: return "DCOER_MAXNEGTUNE_RSEL04";
    case DCOER_MAXPOSTUNE_RSEL5: return "DCOER_MAXPOSTUNE_RSEL5";
    case DCOER_MAXNEGTUNE_RSEL5: return "DCOER_MAXNEGTUNE_RSEL5";
    case DCOER_CONSTK_RSEL04: return "DCOER_CONSTK_RSEL04";
    case DCOER_CONSTK_RSEL5: return "DCOER_CONSTK_RSEL5";
    default: return {};
    }
}

} // namespace trellow::sim
