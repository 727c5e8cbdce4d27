/*
 * Holds a device's calibration table as a block of read-only words that start from constants and
 * stay put across resets. The constant register list names each word and gives its starting value;
 * the Peripheral base keeps the working copy, which reads assemble byte by byte. A guest write
 * only produces a report, while preset() and set_word() are the two ways in that do change a word,
 * and such a change outlives reset() because that does nothing. The typed getters at the end look
 * words up by offset and hold no numbers of their own, turning raw bits into a signed or
 * floating-point value where the word needs it.
 */
#include "sim/blocks/tlv.h"

#include <bit>
#include <iterator>
#include <stdexcept>


namespace trellow::sim {

namespace {
// The calibration constants are IEEE-754 single bit patterns.
constexpr std::uint32_t k(float constant) { return std::bit_cast<std::uint32_t>(constant); }

// Word by word, each record a tag, a length in words and its words; the
// values are a plausible device's, not any real unit's.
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
    // ADC14 calibration, 16 words. Gains a few parts per thousand from 1.0.
    {.offset = Tlv::ADC14_CAL_TAG, .name = "ADC14_CAL_TAG", .widths = W32, .reset = 0x00000005},
    {.offset = Tlv::ADC14_CAL_LEN, .name = "ADC14_CAL_LEN", .widths = W32, .reset = 16},
    {.offset = Tlv::ADC14_GF_EXTREF30C, .name = "ADC14_GF_EXTREF30C", .widths = W32, .reset = 32802},
    {.offset = Tlv::ADC14_GF_EXTREF85C, .name = "ADC14_GF_EXTREF85C", .widths = W32, .reset = 32791},
    {.offset = Tlv::ADC14_GF_BUF_EXTREF30C, .name = "ADC14_GF_BUF_EXTREF30C", .widths = W32, .reset = 32745},
    {.offset = Tlv::ADC14_GF_BUF_EXTREF85C, .name = "ADC14_GF_BUF_EXTREF85C", .widths = W32, .reset = 32733},
    {.offset = Tlv::ADC14_GF_BUF_INTREF30C_REFOUT0, .name = "ADC14_GF_BUF_INTREF30C_REFOUT0", .widths = W32,
     .reset = 32870},
    {.offset = Tlv::ADC14_GF_BUF_INTREF85C_REFOUT0, .name = "ADC14_GF_BUF_INTREF85C_REFOUT0", .widths = W32,
     .reset = 32851},
    {.offset = Tlv::ADC14_GF_BUF_INTREF30C_REFOUT1, .name = "ADC14_GF_BUF_INTREF30C_REFOUT1", .widths = W32,
     .reset = 32688},
    {.offset = Tlv::ADC14_GF_BUF_INTREF85C_REFOUT1, .name = "ADC14_GF_BUF_INTREF85C_REFOUT1", .widths = W32,
     .reset = 32671},
    // Signed codes: -3 and +2.
    {.offset = Tlv::ADC14_OFFSET_VRSEL_1, .name = "ADC14_OFFSET_VRSEL_1", .widths = W32, .reset = 0xFFFFFFFD},
    {.offset = Tlv::ADC14_OFFSET_VRSEL_0, .name = "ADC14_OFFSET_VRSEL_0", .widths = W32, .reset = 2},
    // A sensor near 742 mV at 30 °C and 847 mV at 85 °C, read against each
    // reference: code = mV / ref mV * 16384.
    {.offset = Tlv::ADC14_REF1P2V_TS30C, .name = "ADC14_REF1P2V_TS30C", .widths = W32, .reset = 10131},
    {.offset = Tlv::ADC14_REF1P2V_TS85C, .name = "ADC14_REF1P2V_TS85C", .widths = W32, .reset = 11565},
    {.offset = Tlv::ADC14_REF1P45V_TS30C, .name = "ADC14_REF1P45V_TS30C", .widths = W32, .reset = 8384},
    {.offset = Tlv::ADC14_REF1P45V_TS85C, .name = "ADC14_REF1P45V_TS85C", .widths = W32, .reset = 9571},
    {.offset = Tlv::ADC14_REF2P5V_TS30C, .name = "ADC14_REF2P5V_TS30C", .widths = W32, .reset = 4863},
    {.offset = Tlv::ADC14_REF2P5V_TS85C, .name = "ADC14_REF2P5V_TS85C", .widths = W32, .reset = 5551},
    // REF_A calibration, 3 words, in µV.
    {.offset = Tlv::REF_CAL_TAG, .name = "REF_CAL_TAG", .widths = W32, .reset = 0x00000008},
    {.offset = Tlv::REF_CAL_LEN, .name = "REF_CAL_LEN", .widths = W32, .reset = 3},
    {.offset = Tlv::REF_1P2V, .name = "REF_1P2V", .widths = W32, .reset = 1'199'412},
    {.offset = Tlv::REF_1P45V, .name = "REF_1P45V", .widths = W32, .reset = 1'450'873},
    {.offset = Tlv::REF_2P5V, .name = "REF_2P5V", .widths = W32, .reset = 2'498'756},
    // Flash information, 2 words.
    {.offset = Tlv::FLASH_INFO_TAG, .name = "FLASH_INFO_TAG", .widths = W32, .reset = 0x00000004},
    {.offset = Tlv::FLASH_INFO_LEN, .name = "FLASH_INFO_LEN", .widths = W32, .reset = 2},
    {.offset = Tlv::FLASH_MAX_PROG_PULSES, .name = "FLASH_MAX_PROG_PULSES", .widths = W32, .reset = 5},
    {.offset = Tlv::FLASH_MAX_ERASE_PULSES, .name = "FLASH_MAX_ERASE_PULSES", .widths = W32, .reset = 50},
    // Random numbers, 4 words.
    {.offset = Tlv::RANDOM_NUM_TAG, .name = "RANDOM_NUM_TAG", .widths = W32, .reset = 0x0000000D},
    {.offset = Tlv::RANDOM_NUM_LEN, .name = "RANDOM_NUM_LEN", .widths = W32, .reset = 4},
    {.offset = Tlv::RANDOM_NUM_1, .name = "RANDOM_NUM_1", .widths = W32, .reset = 0x7C3A91E4},
    {.offset = Tlv::RANDOM_NUM_2, .name = "RANDOM_NUM_2", .widths = W32, .reset = 0x1F08D65B},
    {.offset = Tlv::RANDOM_NUM_3, .name = "RANDOM_NUM_3", .widths = W32, .reset = 0xA64E2B97},
    {.offset = Tlv::RANDOM_NUM_4, .name = "RANDOM_NUM_4", .widths = W32, .reset = 0x53D7F012},
    // Boot-code settings, 4 words: the bootloader on eUSCI_A0's UART pins,
    // its SPI and I2C pins unassigned.
    {.offset = Tlv::BSL_CFG_TAG, .name = "BSL_CFG_TAG", .widths = W32, .reset = 0x0000000F},
    {.offset = Tlv::BSL_CFG_LEN, .name = "BSL_CFG_LEN", .widths = W32, .reset = 4},
    {.offset = Tlv::BSL_PERIPHIF_SEL, .name = "BSL_PERIPHIF_SEL", .widths = W32, .reset = 0xFC48FFFF},
    {.offset = Tlv::BSL_PORTIF_CFG_UART, .name = "BSL_PORTIF_CFG_UART", .widths = W32, .reset = 0xFFFF0002},
    {.offset = Tlv::BSL_PORTIF_CFG_SPI, .name = "BSL_PORTIF_CFG_SPI", .widths = W32, .reset = 0xFFFFFFFF},
    {.offset = Tlv::BSL_PORTIF_CFG_I2C, .name = "BSL_PORTIF_CFG_I2C", .widths = W32, .reset = 0xFFFFFFFF},
    {.offset = Tlv::TLV_END, .name = "TLV_END", .widths = W32, .reset = Tlv::kEndWord},
};
static_assert(well_formed(kRegisters));
// Each entry stands for one 32-bit word, so an entry added or dropped without a matching change to
// kPopulatedBytes stops the build. Only the total is compared here: a record's length word has to
// be kept in step by hand, as REF_CAL_LEN = 3 is with the three REF_ words after it.
static_assert(std::size(kRegisters) * 4 == Tlv::kPopulatedBytes);
} // namespace

// The .reset values have to get in through the base's construction, since reset() below loads
// nothing. The list has static storage, so it outlives every block built on it.
Tlv::Tlv(const BlockContext& ctx) : Peripheral(ctx, kRegisters) {}

// Any width, any alignment, so long as it stays in the table.
std::uint32_t Tlv::read(std::uint32_t offset, unsigned size)
{
    // The whole access is tested before a byte is fetched, so one that starts inside the table and
    // runs past its end yields 0, not the bytes that do exist.
    if (!inside(offset, size)) {
        no_register(offset);
        return 0;
    }
    // Byte i of the result comes from whichever word holds offset + i, which lets an access
    // straddle two words. A two-byte read one past DEVICE_ID (0x0000A000) takes lane 1, 0xA0, then
    // lane 2, 0x00, and gives 0x00A0. The size is at most 4, as the shift by 8 * i must stay below
    // 32.
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= bytes_of(stored(offset + i), (offset + i) % 4, 1) << (8 * i);
    return value;
}

// The size plays no part because no width is accepted: whatever the offset, the call ends in the
// report and no stored word changes.
void Tlv::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value)
{
    guest_error(offset, "write of " + hex(value) + " to the read-only calibration table at " + describe(offset) +
                            " ignored");
}

// The table is flash: a reset leaves it as it is.
void Tlv::reset() {}

// The counterpart of read() for setting contents up: it takes the same widths and alignments and
// puts bytes where read() will find them, without the read-only report that write() makes. An
// access that leaves the table is dropped whole, with no leading bytes stored.
void Tlv::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!inside(offset, size)) {
        no_register(offset);
        return;
    }
    // The word is looked up afresh for each byte, since a straddling value moves on to the next
    // one. Presetting the two bytes 0x1234 at lane 3 puts 0x34 in bits 24-31 of the first word and
    // 0x12 in bits 0-7 of the second; the other lanes keep their contents.
    for (unsigned i = 0; i < size; ++i) {
        const Field lane{8 * ((offset + i) % 4), 8}; // the byte's place in its word
        std::uint32_t& word = stored(offset + i);
        // set() hands back the changed word and the assignment through the reference is what
        // stores it.
        word = lane.set(word, value >> (8 * i));
    }
}

namespace {
// Where to find the words that belong to one reference voltage. These are offsets, not values, so
// the getters fetch the word at the time of the call.
struct ReferenceWords {
    Tlv::Reg at_30c, at_85c, microvolts;
};
// The rows must stand in the order of Tlv::Reference, whose numeric value is the index. A swapped
// pair would still compile and would give the codes of one voltage for another.
constexpr ReferenceWords kReferenceWords[] = {
    {Tlv::ADC14_REF1P2V_TS30C, Tlv::ADC14_REF1P2V_TS85C, Tlv::REF_1P2V},
    {Tlv::ADC14_REF1P45V_TS30C, Tlv::ADC14_REF1P45V_TS85C, Tlv::REF_1P45V},
    {Tlv::ADC14_REF2P5V_TS30C, Tlv::ADC14_REF2P5V_TS85C, Tlv::REF_2P5V},
};
// The index is not checked, so ref has to be one of the enumerators that has a row above.
const ReferenceWords& words_of(Tlv::Reference ref) { return kReferenceWords[static_cast<unsigned>(ref)]; }
} // namespace

// The raw ADC code, meaningful only with the same reference as the conversion it is compared with:
// the same 742 mV is 10131 against 1.2 V (742 / 1200 * 16384) but 4863 against 2.5 V.
std::uint32_t Tlv::temp_sensor_30c(Reference ref) const { return word(words_of(ref).at_30c); }
// With the 30 °C code this gives the second point of a line: against 1.2 V, 11565 - 10131 = 1434
// codes over 55 degrees, about 26 codes per degree.
std::uint32_t Tlv::temp_sensor_85c(Reference ref) const { return word(words_of(ref).at_85c); }
// In whole microvolts, so the 2.5 V reference starts out as 2498756, a little under its nominal
// value.
std::uint32_t Tlv::reference_microvolts(Reference ref) const { return word(words_of(ref).microvolts); }
std::int32_t Tlv::adc_offset(bool vrsel_1) const
{
    // The word holds a two's complement number, so the cast turns 0xFFFFFFFD into -3; left
    // unsigned it would be taken as 4294967293.
    return static_cast<std::int32_t>(word(vrsel_1 ? ADC14_OFFSET_VRSEL_1 : ADC14_OFFSET_VRSEL_0));
}
// The 30 °C gain word is used whatever the temperature; the 85 °C ones are not consulted. The
// result is the raw integer, 32688 with refout and 32870 without until a word is changed.
std::uint32_t Tlv::adc_gain_internal_ref(bool refout) const
{
    return word(refout ? ADC14_GF_BUF_INTREF30C_REFOUT1 : ADC14_GF_BUF_INTREF30C_REFOUT0);
}

// Undoes k(): the stored bits are reinterpreted, not converted, so 0.00251f comes back exactly. It
// suits only words that hold a float pattern, such as the CONSTK ones; the integer 737 read this
// way would be a tiny number near 1e-42.
float Tlv::constant(Reg reg) const { return std::bit_cast<float>(word(reg)); }

void Tlv::set_word(std::uint32_t offset, std::uint32_t value)
{
    // Unlike preset(), a bad offset throws, and nothing has been stored by then. Alignment is
    // tested as well because the byte loops above rely on stored() accepting an offset in the
    // middle of a word, so without the test a misaligned offset would replace a whole word
    // unnoticed.
    if (offset % 4 != 0 || !inside(offset, 4))
        throw std::out_of_range("no calibration word at offset " + hex(offset, 3));
    // Only this word changes; TLV_CHECKSUM keeps the value it had.
    stored(offset) = value;
}

} // namespace trellow::sim
