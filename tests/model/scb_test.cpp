// System control block: FPU access, fault status for the core, the AIRCR
// key, and the registers the guest may not change.
#include "tests/support/addresses.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Drives the system control block model and the calibration table model through their registers
// and checks both the values that come back and the errors reported. Guest accesses go through
// read and write, while preset, record_fault and set_word change state from the simulator's side,
// and direct accessors such as cfsr and vtor must agree with the register reads. A refused access
// is followed by expect_one_error for that block and offset, which has to come before the test
// goes on, because later checks expect no error left over. The parameterized suites run one body
// over a table of cases.
struct CpacrCase {
    const char* name;
    std::uint32_t value;
    bool fpu;
};

class Cpacr : public Models, public ::testing::WithParamInterface<CpacrCase> {};

TEST_P(Cpacr, FpuNeedsBothCoprocessorsGranted)
{
    // Bits 20-21 grant CP10 and bits 22-23 grant CP11. The value must read back as written in
    // every row, even where it does not turn the FPU on.
    scb.write(Scb::CPACR, 4, GetParam().value);
    EXPECT_EQ(scb.cpacr(), GetParam().value);
    EXPECT_EQ(scb.fpu_enabled(), GetParam().fpu);
    expect_no_errors();
}

// 0x00500000 puts 01 (privileged) in both fields and 0x00700000 puts 11 in CP10 and 01 in CP11, so
// both enable the FPU. 0x00A00000 puts the reserved 10 in both, which grants nothing, and the last
// two rows leave one field at 00.
INSTANTIATE_TEST_SUITE_P(Table, Cpacr,
                         ::testing::Values(CpacrCase{"Denied", 0x00000000, false},
                                           CpacrCase{"Full", 0x00F00000, true},
                                           CpacrCase{"Privileged", 0x00500000, true},
                                           CpacrCase{"FullAndPrivileged", 0x00700000, true},
                                           CpacrCase{"ReservedEncoding", 0x00A00000, false},
                                           CpacrCase{"Cp10Only", 0x00300000, false},
                                           CpacrCase{"Cp11Only", 0x00C00000, false}),
                         CaseName());

TEST_F(Models, CpacrReadModifyWriteKeepsBitsItCannotChange)
{
    // Plants bits 2 and 3, which a guest's write cannot change, so that the next steps can show
    // they survive.
    scb.preset(Scb::CPACR, 4, 0x0000000C);
    // The value written is 0x00F0000C. Its low bits equal what the register already reads, so the
    // usual read-modify-write must pass without an error.
    scb.write(Scb::CPACR, 4, scb.read(Scb::CPACR, 4) | 0x00F00000);
    EXPECT_EQ(scb.read(Scb::CPACR, 4), 0x00F0000Cu);
    expect_no_errors();
    scb.write(Scb::CPACR, 4, 0x00F00003); // sets bits that read 0: reported
    expect_one_error("SCB", Scb::CPACR);
    // Neither direction took: bits 0 and 1 were written as 1 and still read 0, bits 2 and 3 were
    // written as 0 and still read 1.
    EXPECT_EQ(scb.read(Scb::CPACR, 4), 0x00F0000Cu);
}

TEST_F(Models, RecordedFaultsShowInTheStatusAndAddressRegisters)
{
    // An address that is given also sets its valid bit, so BFARVALID appears below though cfsr
    // does not name it. The empty mmfar leaves MMARVALID clear.
    scb.record_fault({.cfsr = Scb::PRECISERR, .hfsr = Scb::FORCED, .mmfar = {}, .bfar = 0x40000000});
    EXPECT_EQ(scb.read(Scb::CFSR, 4), Scb::PRECISERR | Scb::BFARVALID);
    EXPECT_EQ(scb.read(Scb::HFSR, 4), static_cast<std::uint32_t>(Scb::FORCED));
    EXPECT_EQ(scb.read(Scb::BFAR, 4), 0x40000000u);
    // A second fault adds to the first: the status bits accumulate, and an empty bfar does not
    // take BFARVALID away again.
    scb.record_fault({.cfsr = Scb::DACCVIOL | Scb::NOCP, .hfsr = 0, .mmfar = 0x1234, .bfar = {}});
    EXPECT_EQ(scb.read(Scb::MMFAR, 4), 0x1234u);
    EXPECT_EQ(scb.cfsr(), Scb::PRECISERR | Scb::BFARVALID | Scb::DACCVIOL | Scb::MMARVALID | Scb::NOCP);
    // The sub-registers as bytes and halfwords.
    EXPECT_EQ(scb.read(Scb::CFSR, 1), Scb::DACCVIOL | Scb::MMARVALID);
    // A narrow read returns its bits moved down to bit 0. Byte 1 holds bits 8-15, hence the shift
    // by 8, and the halfword at offset 2 holds the usage faults from bit 16 up.
    EXPECT_EQ(scb.read(Scb::CFSR + 1, 1), (Scb::PRECISERR | Scb::BFARVALID) >> 8);
    EXPECT_EQ(scb.read(Scb::CFSR + 2, 2), Scb::NOCP >> 16);
    expect_no_errors();
}

TEST_F(Models, FaultStatusClearsOnlyTheOnesWritten)
{
    // No address is given, so no valid bits are set and the expected values below hold just these
    // four causes.
    scb.record_fault({.cfsr = Scb::IBUSERR | Scb::PRECISERR | Scb::UNDEFINSTR | Scb::IACCVIOL,
                      .hfsr = Scb::FORCED | Scb::VECTTBL,
                      .mmfar = {},
                      .bfar = {}});
    // Writing a 1 clears that bit and writing a 0 leaves it, so only PRECISERR goes.
    scb.write(Scb::CFSR, 4, Scb::PRECISERR);
    EXPECT_EQ(scb.cfsr(), Scb::IBUSERR | Scb::UNDEFINSTR | Scb::IACCVIOL);
    scb.write(Scb::CFSR + 1, 1, 0xFF); // the bus-fault byte only
    EXPECT_EQ(scb.cfsr(), Scb::UNDEFINSTR | Scb::IACCVIOL);
    // Bit 0 of this halfword is bit 16 of the whole register, which is UNDEFINSTR. The
    // memory-management byte must not be touched.
    scb.write(Scb::CFSR + 2, 2, 0x0001); // usage faults
    EXPECT_EQ(scb.cfsr(), static_cast<std::uint32_t>(Scb::IACCVIOL));
    scb.write(Scb::HFSR, 4, Scb::FORCED);
    EXPECT_EQ(scb.hfsr(), static_cast<std::uint32_t>(Scb::VECTTBL));
    // All ones also covers bits that hold no fault, and that must not be reported.
    scb.write(Scb::CFSR, 4, 0xFFFFFFFF);
    scb.write(Scb::HFSR, 4, 0xFFFFFFFF);
    EXPECT_EQ(scb.cfsr(), 0u);
    EXPECT_EQ(scb.hfsr(), 0u);
    expect_no_errors();
}

TEST_F(Models, AircrNeedsItsKey)
{
    // The upper half must be 0x05FA. Without it the whole write is dropped: no reset from bit 2,
    // and the priority grouping in bits 8-10 stays 0.
    scb.write(Scb::AIRCR, 4, 0x00000504);
    expect_one_error("SCB", Scb::AIRCR);
    EXPECT_EQ(signals.software_resets, 0);
    // The key field reads as 0xFA05, the complement of the key that is written, so writing back a
    // plain read would not pass the key check.
    EXPECT_EQ(scb.read(Scb::AIRCR, 4), 0xFA050000u);
    scb.write(Scb::AIRCR, 4, 0x05FA0500);
    EXPECT_EQ(scb.read(Scb::AIRCR, 4), 0xFA050500u);
    // Bit 2 requests the system reset. The count is still 0 before this write and becomes exactly
    // 1.
    scb.write(Scb::AIRCR, 4, 0x05FA0504);
    EXPECT_EQ(signals.software_resets, 1);
    expect_no_errors();
    // The key is right here, so the error is about the bit itself and not about the key.
    scb.write(Scb::AIRCR, 4, 0x05FA0001); // VECTRESET
    expect_one_error("SCB", Scb::AIRCR);
}

TEST_F(Models, PriorityRegistersKeepTheirThreeImplementedBits)
{
    // SysTick, PendSV, a reserved byte, the debug monitor.
    scb.write(Scb::SHPR3, 4, 0xFFFFFFFF);
    // Each implemented byte keeps its top three bits, so 0xFF becomes 0xE0, and the reserved byte
    // reads 0 without an error.
    EXPECT_EQ(scb.read(Scb::SHPR3, 4), 0xE0E000E0u);
    scb.write(Scb::SHPR3 + 3, 1, 0x40);
    EXPECT_EQ(scb.read(Scb::SHPR3, 4), 0x40E000E0u);
    // The halfword at offset 2 has the 0xE0 of PendSV in its low byte and the new 0x40 of SysTick
    // in its high byte.
    EXPECT_EQ(scb.read(Scb::SHPR3 + 2, 2), 0x40E0u);
    scb.write(Scb::SHPR1, 4, 0xFFFFFFFF);
    EXPECT_EQ(scb.read(Scb::SHPR1, 4), 0x00E0E0E0u);
    expect_no_errors();
}

TEST_F(Models, ScbReportsWhatTheGuestCannotDo)
{
    scb.write(Scb::CPUID, 4, 0);
    expect_one_error("SCB", Scb::CPUID);
    EXPECT_EQ(scb.read(Scb::CPUID, 4), 0x410FC241u);
    // A vector table base has to be aligned, and 4 is not. The next write uses an aligned base and
    // must take.
    scb.write(Scb::VTOR, 4, 0x00000004);
    expect_one_error("SCB", Scb::VTOR);
    scb.write(Scb::VTOR, 4, 0x20000000);
    EXPECT_EQ(scb.vtor(), 0x20000000u);
    // Byte access is refused here, although CFSR and the priority registers accept it.
    scb.read(Scb::VTOR, 1);
    expect_one_error("SCB", Scb::VTOR);
    scb.read(0x40, 4);
    expect_one_error("SCB", 0x40);
}

TEST_F(Models, PendBitsSetAndClear)
{
    scb.write(Scb::ICSR, 4, 1u << 28); // PENDSVSET
    // PendSV is exception 14 and VECTPENDING starts at bit 12, so the expected word is 0x1000E000.
    // Clearing the pending bit must empty both fields.
    EXPECT_EQ(scb.read(Scb::ICSR, 4), 1u << 28 | 14u << 12) << "VECTPENDING names PendSV";
    scb.write(Scb::ICSR, 4, 1u << 27); // PENDSVCLR
    EXPECT_EQ(scb.read(Scb::ICSR, 4), 0u);
    scb.write(Scb::ICSR, 4, 0x00000010); // VECTACTIVE is the core's
    expect_one_error("SCB", Scb::ICSR);
}

TEST_F(Models, CalibrationTableReadsAtAnyWidthInsideIt)
{
    EXPECT_EQ(tlv.read(Tlv::DEVICE_ID, 2), 0xA000u);
    EXPECT_EQ(tlv.read(Tlv::DEVICE_ID + 1, 1), 0xA0u);
    // The low half comes from the upper half of DEVICE_ID, 0x0000, and the high half from the
    // first two bytes of HWREV, 0x0043.
    EXPECT_EQ(tlv.read(Tlv::DEVICE_ID + 2, 4), 0x00430000u); // straddles into HWREV
    EXPECT_EQ(tlv.read(Tlv::DCOER_CONSTK_RSEL5, 4), tlv.word(Tlv::DCOER_CONSTK_RSEL5));
    expect_no_errors();
    tlv.read(Tlv::TLV_END + 2, 4); // runs past the table
    expect_one_error("TLV", Tlv::TLV_END + 2);
    EXPECT_EQ(tlv.register_name(Tlv::DCOIR_FCAL_RSEL04), "DCOIR_FCAL_RSEL04");
}

// What firmware does with the table: from the first tag, each record is a
// tag, a length in words and that many words, until the end word.
TEST_F(Models, CalibrationRecordsChainFromTheFirstTagToTheEndWord)
{
    std::vector<std::uint32_t> tags;
    std::uint32_t at = Tlv::DEVICE_INFO_TAG;
    // The bound is tested before the read, so a table without its end word stops the walk instead
    // of reading outside.
    while (at < Tlv::kPopulatedBytes && tlv.read(at, 4) != Tlv::kEndWord) {
        tags.push_back(tlv.read(at, 4));
        // Eight bytes cover the tag and length words, then four per word of data: a length of 4
        // moves on by 24. A length of 0 still moves on by 8.
        at += 8 + 4 * tlv.read(at + 4, 4);
    }
    // Stopping exactly here shows that the lengths add up, since one wrong length would throw the
    // walk off the following tags.
    EXPECT_EQ(at, Tlv::TLV_END);
    // Device info, die record, CS, ADC14, REF, flash, random numbers, boot code.
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{0x0B, 0x0C, 0x03, 0x05, 0x08, 0x04, 0x0D, 0x0F}));
    expect_no_errors();
}

struct ReferenceCase {
    const char* name;
    Tlv::Reference ref;
    std::uint32_t ts30_at, ts85_at, microvolts_at; // where the words sit
    std::uint32_t microvolts_near;
};

class CalibrationForReferences : public Models, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(CalibrationForReferences, AccessorsReadTheirOwnWords)
{
    const ReferenceCase& c = GetParam();
    // The offsets are spelled out in the case table, so these checks do not lean on the accessors'
    // own idea of where a word sits.
    EXPECT_EQ(tlv.temp_sensor_30c(c.ref), tlv.read(c.ts30_at, 4));
    EXPECT_EQ(tlv.temp_sensor_85c(c.ref), tlv.read(c.ts85_at, 4));
    EXPECT_EQ(tlv.reference_microvolts(c.ref), tlv.read(c.microvolts_at, 4));
    // The sensor reads higher when hotter, and within 14 bits.
    EXPECT_LT(tlv.temp_sensor_30c(c.ref), tlv.temp_sensor_85c(c.ref));
    EXPECT_LT(tlv.temp_sensor_85c(c.ref), 1u << 14);
    // The tolerance is 5 mV: for the 1.2 V row, 1,195,000 to 1,205,000 microvolts pass.
    EXPECT_NEAR(tlv.reference_microvolts(c.ref), c.microvolts_near, 5'000);
    // Another device's calibration reaches the accessors.
    tlv.set_word(c.ts30_at, 9000);
    // The same accessor was already called above, so a value held over from that call would fail
    // here.
    EXPECT_EQ(tlv.temp_sensor_30c(c.ref), 9000u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationForReferences,
    ::testing::Values(ReferenceCase{"Ref1V2", Tlv::Reference::V1p2, 0xBC, 0xC0, 0xDC, 1'200'000},
                      ReferenceCase{"Ref1V45", Tlv::Reference::V1p45, 0xC4, 0xC8, 0xE0, 1'450'000},
                      ReferenceCase{"Ref2V5", Tlv::Reference::V2p5, 0xCC, 0xD0, 0xE4, 2'500'000}),
    CaseName());

TEST_F(Models, AdcOffsetsAreSignedAndGainsNearOne)
{
    EXPECT_EQ(tlv.adc_offset(true), -3);
    EXPECT_EQ(tlv.adc_offset(false), 2);
    // A gain of 1.0 is stored as 32768, so 200 either way allows about 0.6 percent.
    for (const bool refout : {false, true}) EXPECT_NEAR(tlv.adc_gain_internal_ref(refout), 32768u, 200u);
}

TEST_F(Models, CalibrationTableRefusesTheGuestsWrites)
{
    tlv.write(Tlv::DCOIR_FCAL_RSEL04, 4, 768);
    expect_one_error("TLV", Tlv::DCOIR_FCAL_RSEL04);
    EXPECT_EQ(tlv.word(Tlv::DCOIR_FCAL_RSEL04), 737u);
    // The simulator's own setter throws where a guest's write is reported. It rejects an offset at
    // the end of the table, and next one that is not on a word boundary.
    EXPECT_THROW(tlv.set_word(Tlv::kPopulatedBytes, 0), std::out_of_range);
    EXPECT_THROW(tlv.set_word(Tlv::DEVICE_ID + 1, 0), std::out_of_range);
}

struct OutsideTable {
    const char* name;
    std::uint32_t offset;
};

class CalibrationTableOutside : public Models, public ::testing::WithParamInterface<OutsideTable> {};

// Offsets near the top of the address space must not wrap back into the
// table when the access's size is added.
TEST_P(CalibrationTableOutside, WordsAreRefusedAndTheTableIsUntouched)
{
    const std::uint32_t offset = GetParam().offset;
    std::vector<std::uint32_t> before;
    // The snapshot covers the whole table, so a stray write landing in any word shows up in the
    // comparison at the end.
    for (std::uint32_t at = 0; at < Tlv::kPopulatedBytes; at += 4) before.push_back(tlv.read(at, 4));
    EXPECT_THROW(tlv.set_word(offset, 0x12345678), std::out_of_range);
    // A refused read gives 0 and one error that carries the offset as it was passed in.
    EXPECT_EQ(tlv.read(offset, 4), 0u);
    expect_one_error("TLV", offset);
    // Unlike set_word, preset reports the bad offset and does not throw.
    tlv.preset(offset, 4, 0x12345678);
    expect_one_error("TLV", offset);
    for (std::uint32_t at = 0; at < Tlv::kPopulatedBytes; at += 4) EXPECT_EQ(tlv.read(at, 4), before[at / 4]) << at;
}

// In 32 bits 0xFFFF'FFFC + 4 is 0 and 0xFFFF'FFFE + 4 is 2, so a plain test of offset plus size
// against the table's length would let both through.
INSTANTIATE_TEST_SUITE_P(Table, CalibrationTableOutside,
                         ::testing::Values(OutsideTable{"JustPastTheEnd", Tlv::kPopulatedBytes},
                                           OutsideTable{"StraddlingTheEnd", Tlv::kPopulatedBytes - 2},
                                           OutsideTable{"EndOfTheWindow", trellow::test::addresses::kTlvWindow - 4},
                                           OutsideTable{"WrapsToZero", 0xFFFF'FFFC},
                                           OutsideTable{"WrapsIntoTheTable", 0xFFFF'FFFE},
                                           OutsideTable{"LastByte", 0xFFFF'FFFF}),
                         CaseName());

} // namespace
} // namespace trellow::sim::test
