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
    {.offset = Tlv::CHECKSUM, .name = "TLV_CHECKSUM", .widths = W32, .reset = 0x3A1F5C7E},
    {.offset = Tlv::DEVICE_INFO_TAG, .name = "DEVICE_INFO_TAG", .widths = W32, .reset = 0x0000000B},
    {.offset = Tlv::DEVICE_INFO_LEN, .name = "DEVICE_INFO_LEN", .widths = W32, .reset = 0x00000004},
    {.offset = Tlv::DEVICE_ID, .name = "DEVICE_ID", .widths = W32, .reset = 0x0000A000},
    {.offset = Tlv::HWREV, .name = "HWREV", .widths = W32, .reset = 0x00000043},
    {.offset = Tlv::BCREV, .name = "BCREV", .widths = W32, .reset = 0x00420043},
    {.offset = Tlv::ROM_DRVLIB_REV, .name = "ROM_DRVLIB_REV", .widths = W32, .reset = 0x03010000},
    {.offset = Tlv::DIE_REC_TAG, .name = "DIE_REC_TAG", .widths = W32, .reset = 0x0000000C},
    {.offset = Tlv::DIE_REC_LEN, .name = "DIE_REC_LEN", .widths = W32, .reset = 0x00000008},
    {.offset = Tlv::DIE_XPOS, .name = "DIE_XPOS", .widths = W32, .reset = 0x0000001B},
    {.offset = Tlv::DIE_YPOS, .name = "DIE_YPOS", .widths = W32, .reset = 0x0000002E},
    {.offset = Tlv::WAFER_ID, .name = "WAFER_ID", .widths = W32, .reset = 0x00000011},
    {.offset = Tlv::LOT_ID, .name = "LOT_ID", .widths = W32, .reset = 0x0041C7D2},
    {.offset = Tlv::RESERVED0, .name = "RESERVED0", .widths = W32, .reset = 0x00000000},
    {.offset = Tlv::RESERVED1, .name = "RESERVED1", .widths = W32, .reset = 0x00000000},
    {.offset = Tlv::RESERVED2, .name = "RESERVED2", .widths = W32, .reset = 0x00000000},
    // 0: all passed.
    {.offset = Tlv::TEST_RESULTS, .name = "TEST_RESULTS", .widths = W32, .reset = 0x00000000},
    // Clock-system calibration.
    {.offset = Tlv::CS_CAL_TAG, .name = "CS_CAL_TAG", .widths = W32, .reset = 0x00000003},
    {.offset = Tlv::CS_CAL_LEN, .name = "CS_CAL_LEN", .widths = W32, .reset = 0x00000010},
    // Internal resistor: FCAL 0-4, FCAL 5, tune limits, K 0-4, K 5.
    {.offset = Tlv::DCOIR_FCAL_RSEL04, .name = "DCOIR_FCAL_RSEL04", .widths = W32, .reset = 737},
    {.offset = Tlv::DCOIR_FCAL_RSEL5, .name = "DCOIR_FCAL_RSEL5", .widths = W32, .reset = 726},
    {.offset = Tlv::DCOIR_MAXPOSTUNE_RSEL04, .name = "DCOIR_MAXPOSTUNE_RSEL04", .widths = W32, .reset = 503},
    {.offset = Tlv::DCOIR_MAXNEGTUNE_RSEL04, .name = "DCOIR_MAXNEGTUNE_RSEL04", .widths = W32, .reset = 511},
    {.offset = Tlv::DCOIR_MAXPOSTUNE_RSEL5, .name = "DCOIR_MAXPOSTUNE_RSEL5", .widths = W32, .reset = 497},
    {.offset = Tlv::DCOIR_MAXNEGTUNE_RSEL5, .name = "DCOIR_MAXNEGTUNE_RSEL5", .widths = W32, .reset = 511},
    {.offset = Tlv::DCOIR_CONSTK_RSEL04, .name = "DCOIR_CONSTK_RSEL04", .widths = W32, .reset = k(0.00251f)},
    {.offset = Tlv::DCOIR_CONSTK_RSEL5, .name = "DCOIR_CONSTK_RSEL5", .widths = W32, .reset = k(0.00267f)},
    // External resistor.
    {.offset = Tlv::DCOER_FCAL_RSEL04, .name = "DCOER_FCAL_RSEL04", .widths = W32, .reset = 712},
    {.offset = Tlv::DCOER_FCAL_RSEL5, .name = "DCOER_FCAL_RSEL5", .widths = W32, .reset = 698},
    {.offset = Tlv::DCOER_MAXPOSTUNE_RSEL04, .name = "DCOER_MAXPOSTUNE_RSEL04", .widths = W32, .reset = 507},
    {.offset = Tlv::DCOER_MAXNEGTUNE_RSEL04, .name = "DCOER_MAXNEGTUNE_RSEL04", .widths = W32, .reset = 511},
    {.offset = Tlv::DCOER_MAXPOSTUNE_RSEL5, .name = "DCOER_MAXPOSTUNE_RSEL5", .widths = W32, .reset = 499},
    {.offset = Tlv::DCOER_MAXNEGTUNE_RSEL5, .name = "DCOER_MAXNEGTUNE_RSEL5", .widths = W32, .reset = 511},
    {.offset = Tlv::DCOER_CONSTK_RSEL04, .name = "DCOER_CONSTK_RSEL04", .widths = W32, .reset = k(0.00203f)},
    {.offset = Tlv::DCOER_CONSTK_RSEL5, .name = "DCOER_CONSTK_RSEL5", .widths = W32, .reset = k(0.00219f)},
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
        const Field lane{8 * ((offset + i) % 4), 8}; // the byte's place in its word
        std::uint32_t& word = stored(offset + i);
        word = lane.set(word, value >> (8 * i));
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
