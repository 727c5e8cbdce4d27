#include "sim/blocks/tlv.h"

#include <bit>
#include <iterator>
#include <stdexcept>


namespace trellow::sim {

namespace {
// The calibration constants are IEEE-754 single bit patterns.
constexpr std::uint32_t k(float constant) { return std::bit_cast<std::uint32_t>(constant); }

// Word by word; the values are a plausible device's, not any real unit's.
constexpr Register kRegisters[] = {
    // Device descriptor and die record.
    {Tlv::CHECKSUM, "TLV_CHECKSUM", W32, 0x3A1F5C7E},
    {Tlv::DEVICE_INFO_TAG, "DEVICE_INFO_TAG", W32, 0x0000000B},
    {Tlv::DEVICE_INFO_LEN, "DEVICE_INFO_LEN", W32, 0x00000004},
    {Tlv::DEVICE_ID, "DEVICE_ID", W32, 0x0000A000},
    {Tlv::HWREV, "HWREV", W32, 0x00000043},
    {Tlv::BCREV, "BCREV", W32, 0x00420043},
    {Tlv::ROM_DRVLIB_REV, "ROM_DRVLIB_REV", W32, 0x03010000},
    {Tlv::DIE_REC_TAG, "DIE_REC_TAG", W32, 0x0000000C},
    {Tlv::DIE_REC_LEN, "DIE_REC_LEN", W32, 0x00000008},
    {Tlv::DIE_XPOS, "DIE_XPOS", W32, 0x0000001B},
    {Tlv::DIE_YPOS, "DIE_YPOS", W32, 0x0000002E},
    {Tlv::WAFER_ID, "WAFER_ID", W32, 0x00000011},
    {Tlv::LOT_ID, "LOT_ID", W32, 0x0041C7D2},
    {Tlv::RESERVED0, "RESERVED0", W32, 0x00000000},
    {Tlv::RESERVED1, "RESERVED1", W32, 0x00000000},
    {Tlv::RESERVED2, "RESERVED2", W32, 0x00000000},
    // 0: all passed.
    {Tlv::TEST_RESULTS, "TEST_RESULTS", W32, 0x00000000},
    // Clock-system calibration.
    {Tlv::CS_CAL_TAG, "CS_CAL_TAG", W32, 0x00000003},
    {Tlv::CS_CAL_LEN, "CS_CAL_LEN", W32, 0x00000010},
    // Internal resistor: FCAL 0-4, FCAL 5, tune limits, K 0-4, K 5.
    {Tlv::DCOIR_FCAL_RSEL04, "DCOIR_FCAL_RSEL04", W32, 737},
    {Tlv::DCOIR_FCAL_RSEL5, "DCOIR_FCAL_RSEL5", W32, 726},
    {Tlv::DCOIR_MAXPOSTUNE_RSEL04, "DCOIR_MAXPOSTUNE_RSEL04", W32, 503},
    {Tlv::DCOIR_MAXNEGTUNE_RSEL04, "DCOIR_MAXNEGTUNE_RSEL04", W32, 511},
    {Tlv::DCOIR_MAXPOSTUNE_RSEL5, "DCOIR_MAXPOSTUNE_RSEL5", W32, 497},
    {Tlv::DCOIR_MAXNEGTUNE_RSEL5, "DCOIR_MAXNEGTUNE_RSEL5", W32, 511},
    {Tlv::DCOIR_CONSTK_RSEL04, "DCOIR_CONSTK_RSEL04", W32, k(0.00251f)},
    {Tlv::DCOIR_CONSTK_RSEL5, "DCOIR_CONSTK_RSEL5", W32, k(0.00267f)},
    // External resistor.
    {Tlv::DCOER_FCAL_RSEL04, "DCOER_FCAL_RSEL04", W32, 712},
    {Tlv::DCOER_FCAL_RSEL5, "DCOER_FCAL_RSEL5", W32, 698},
    {Tlv::DCOER_MAXPOSTUNE_RSEL04, "DCOER_MAXPOSTUNE_RSEL04", W32, 507},
    {Tlv::DCOER_MAXNEGTUNE_RSEL04, "DCOER_MAXNEGTUNE_RSEL04", W32, 511},
    {Tlv::DCOER_MAXPOSTUNE_RSEL5, "DCOER_MAXPOSTUNE_RSEL5", W32, 499},
    {Tlv::DCOER_MAXNEGTUNE_RSEL5, "DCOER_MAXNEGTUNE_RSEL5", W32, 511},
    {Tlv::DCOER_CONSTK_RSEL04, "DCOER_CONSTK_RSEL04", W32, k(0.00203f)},
    {Tlv::DCOER_CONSTK_RSEL5, "DCOER_CONSTK_RSEL5", W32, k(0.00219f)},
};
static_assert(well_formed(kRegisters));
static_assert(std::size(kRegisters) * 4 == Tlv::kPopulatedBytes);
} // namespace

Tlv::Tlv(const BlockContext& ctx) : Peripheral(ctx, kRegisters) {}

// Any width, any alignment, so long as it stays in the table.
std::uint32_t Tlv::read(std::uint32_t offset, unsigned size)
{
    if (!inside(offset, size)) {
        no_register(offset);
        return 0;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= bytes_of(stored(offset + i), (offset + i) % 4, 1) << (8 * i);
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
        const unsigned shift = 8 * ((offset + i) % 4);
        std::uint32_t& word = stored(offset + i);
        word = (word & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFFu) << shift);
    }
}

float Tlv::constant(Reg reg) const { return std::bit_cast<float>(word(reg)); }

void Tlv::set_word(std::uint32_t offset, std::uint32_t value)
{
    if (offset % 4 != 0 || !inside(offset, 4))
        throw std::out_of_range("no calibration word at offset " + hex(offset, 3));
    stored(offset) = value;
}

} // namespace trellow::sim
