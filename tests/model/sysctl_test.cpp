// System controller: SRAM bank enables, fixed sizes, reboot.
#include "sim/blocks/sysctl_b.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Checks the system controller's two register groups and the flash controller's read settings:
// which writes take, which are reported and ignored, and which cause a reset. Registers are
// written and read back through the models, with direct accessors, the reset counter and the reset
// controller as a second view of the result. The second group accepts guarded writes only after
// its key is in MASTER_UNLOCK, so those tests unlock first and lock again where that matters. Each
// expected error is checked before the next access that could raise another.
struct BankCase {
    const char* name;
    std::uint32_t first, second; // written one after the other
    std::uint32_t reads;
    unsigned banks;
};

class SramBanks : public Models, public ::testing::WithParamInterface<BankCase> {};

TEST_P(SramBanks, EnabledBanksStayContiguousFromBankZero)
{
    const BankCase& c = GetParam();
    // The first write only sets the starting state. The second is the one under test, which lets a
    // row show banks being switched off as well as on.
    sysctl.write(Sysctl::SRAM_BANKEN, 4, c.first);
    sysctl.write(Sysctl::SRAM_BANKEN, 4, c.second);
    EXPECT_EQ(sysctl.read(Sysctl::SRAM_BANKEN, 4), c.reads);
    EXPECT_EQ(sysctl.sram_banks_enabled(), c.banks);
    // The last byte of the enabled banks must work and the first byte after them must not. With
    // all eight banks on, that second offset lies past the end of the SRAM.
    EXPECT_TRUE(sysctl.sram_enabled(c.banks * Sysctl::kSramBankBytes - 1));
    EXPECT_FALSE(sysctl.sram_enabled(c.banks * Sysctl::kSramBankBytes));
    expect_no_errors();
}

// The highest bank bit in the second write decides: 0x05 has bit 2 on top, so banks 0 to 2 come on
// and the register reads 0x07. A write of 0 leaves bank 0. Bit 16 in the values read is the ready
// bit, and writing it back is no error.
INSTANTIATE_TEST_SUITE_P(
    Table, SramBanks,
    ::testing::Values(BankCase{"TopBankEnablesAll", 0x01, 0x80, 0x000100FF, 8},
                      BankCase{"BankZeroOnly", 0x80, 0x01, 0x00010001, 1},
                      BankCase{"BankZeroCannotGo", 0x80, 0x00, 0x00010001, 1},
                      BankCase{"EnablingBankThreeEnablesLower", 0x01, 0x08, 0x0001000F, 4},
                      BankCase{"GapIsFilled", 0x01, 0x05, 0x00010007, 3},
                      BankCase{"DisablingBankTwoDisablesHigher", 0x0F, 0x03, 0x00010003, 2},
                      BankCase{"ReadBackWithReadyBit", 0x01, 0x000100FF, 0x000100FF, 8}),
    CaseName());

TEST_F(Models, SramReadyBitAndSizesAreReadOnly)
{
    sysctl.write(Sysctl::SRAM_BANKEN, 4, 0x00020080); // bit 17 is reserved
    expect_one_error("SYSCTL", Sysctl::SRAM_BANKEN);
    EXPECT_EQ(sysctl.read(Sysctl::SRAM_BANKEN, 4), 0x000100FFu);
    for (const std::uint32_t reg : {0x10u, 0x20u}) { // SRAM_SIZE, FLASH_SIZE
        // Compared with the value before the write, so the test does not depend on the sizes
        // themselves.
        const std::uint32_t before = sysctl.read(reg, 4);
        sysctl.write(reg, 4, 0);
        expect_one_error("SYSCTL", reg);
        EXPECT_EQ(sysctl.read(reg, 4), before);
    }
    // Bank 0's bit is written as 0 and still reads 1, but unlike the reserved bit above this is
    // not reported.
    sysctl.write(Sysctl::SRAM_BANKRET, 4, 0x000100FE); // bank 0 is always retained
    EXPECT_EQ(sysctl.read(Sysctl::SRAM_BANKRET, 4), 0x000100FFu);
    expect_no_errors();
}

TEST_F(Models, RebootNeedsItsKey)
{
    // Bit 0 asks for the reboot, but the key 0x69 is missing from bits 8-15, so the request is
    // reported and nothing resets.
    sysctl.write(Sysctl::REBOOT_CTL, 4, 0x0001);
    expect_one_error("SYSCTL", Sysctl::REBOOT_CTL);
    EXPECT_EQ(signals.software_resets, 0);
    sysctl.write(Sysctl::REBOOT_CTL, 4, 0x6901);
    EXPECT_EQ(signals.software_resets, 1);
    // Neither the key nor the request stays in the register.
    EXPECT_EQ(sysctl.read(Sysctl::REBOOT_CTL, 4), 0u);
    expect_no_errors();
}

TEST_F(Models, SysctlTakesWordsOnlyAndReportsUnknownOffsets)
{
    // Had this byte write been honoured, only bank 0 would be left on. Eight enabled banks below
    // show that it was dropped.
    sysctl.write(Sysctl::SRAM_BANKEN, 1, 0x01);
    expect_one_error("SYSCTL", Sysctl::SRAM_BANKEN);
    EXPECT_EQ(sysctl.sram_banks_enabled(), 8u);
    sysctl.read(0x1C, 4);
    expect_one_error("SYSCTL", 0x1C);
}

TEST_F(Models, FlashBufferingBitsClearAndTheRestStays)
{
    for (const std::uint32_t reg : {Flctl::BANK0_RDCTL, Flctl::BANK1_RDCTL}) {
        flctl.write(reg, 4, 0x00001031); // one wait state, buffering on, read mode 1
        EXPECT_EQ(flctl.read(reg, 4), 0x00011031u); // status follows the read mode
        // Bit 16 of the value written back is read-only status, but it matches what the register
        // holds, so this read-modify-write is accepted.
        flctl.write(reg, 4, flctl.read(reg, 4) & ~0x30u);
        EXPECT_EQ(flctl.read(reg, 4), 0x00011001u);
    }
    // The accessor gives the control bits alone, without the status at bit 16.
    EXPECT_EQ(flctl.rdctl(0), 0x00001001u);
    expect_no_errors();
}

TEST_F(Models, FlashControllerReportsWhatItDoesNotModel)
{
    flctl.write(Flctl::BANK0_RDCTL, 4, 0x00000040); // reserved bit
    expect_one_error("FLCTL", Flctl::BANK0_RDCTL);
    // Here the status bits differ from what the register reads, so the write is reported, unlike a
    // write that hands the same status back.
    flctl.write(Flctl::BANK0_RDCTL, 4, 0x00050000); // status is read-only
    expect_one_error("FLCTL", Flctl::BANK0_RDCTL);
    EXPECT_EQ(flctl.read(Flctl::BANK0_RDCTL, 4), 0u);
    flctl.write(Flctl::POWER_STAT, 4, 0);
    expect_one_error("FLCTL", Flctl::POWER_STAT);
    flctl.write(0x030, 4, 0); // a gap between the read-burst registers
    expect_one_error("FLCTL", 0x030);
    // The offset is valid and the width is not: this register takes words only.
    flctl.read(Flctl::BANK1_RDCTL, 2);
    expect_one_error("FLCTL", Flctl::BANK1_RDCTL);
}

// The second group: a write lands only while MASTER_UNLOCK holds its key.
struct GuardedCase {
    const char* name;
    std::uint32_t offset, value, reads; // reads: after the write, unlocked
};

class SysctlSecondGroup : public Models, public ::testing::WithParamInterface<GuardedCase> {
protected:
    SysctlB& group = chip.get<SysctlB>();
};

TEST_P(SysctlSecondGroup, LockedWritesAreReportedAndIgnored)
{
    const GuardedCase& c = GetParam();
    group.write(c.offset, 4, c.value);
    expect_one_error("SYSCTL_B", c.offset);
    EXPECT_EQ(group.read(c.offset, 4), 0u);
    // One bit away from the key, so the group must stay locked and the same write is reported a
    // second time.
    group.write(SysctlB::MASTER_UNLOCK, 4, 0x695B); // a wrong key opens nothing
    group.write(c.offset, 4, c.value);
    expect_one_error("SYSCTL_B", c.offset);

    group.write(SysctlB::MASTER_UNLOCK, 4, 0x695A);
    group.write(c.offset, 4, c.value);
    EXPECT_EQ(group.read(c.offset, 4), c.reads);
    expect_no_errors();
    // Writing something other than the key closes the group again.
    group.write(SysctlB::MASTER_UNLOCK, 4, 0); // locked again
    // Tries to wipe the value stored a moment ago. The read below must still find it, so locking
    // protects the contents without clearing them.
    group.write(c.offset, 4, 0);
    expect_one_error("SYSCTL_B", c.offset);
    EXPECT_EQ(group.read(c.offset, 4), c.reads);
}

// The values are nonzero on purpose: the register reads 0 before the unlock, so a lost write
// cannot pass for a stored one.
INSTANTIATE_TEST_SUITE_P(
    Table, SysctlSecondGroup,
    ::testing::Values(GuardedCase{"BootoverReq0", SysctlB::BOOTOVER_REQ0, 0xA5A5'0001, 0xA5A5'0001},
                      GuardedCase{"BootoverReq1", SysctlB::BOOTOVER_REQ1, 0x1234'5678, 0x1234'5678},
                      GuardedCase{"BootoverAck", SysctlB::BOOTOVER_ACK, 0x0000'0001, 0x0000'0001},
                      // The class bits only show a reset in progress.
                      GuardedCase{"ResetStatoverOverridesOnly", SysctlB::RESET_STATOVER, 0x0000'0700, 0x0000'0700}),
    CaseName());

struct GroupResetCase {
    const char* name;
    std::uint32_t value;
    std::uint32_t reboot_stat; // RSTCTL REBOOTRESET_STAT after
    const char* described;
};

class SysctlResetRequests : public Models, public ::testing::WithParamInterface<GroupResetCase> {};

TEST_P(SysctlResetRequests, KeyedRequestsResetAndRstctlRecordsThem)
{
    const GroupResetCase& c = GetParam();
    SysctlB& group = chip.get<SysctlB>();
    group.write(SysctlB::MASTER_UNLOCK, 4, 0x695A);
    // Leaves a hard reset on record, so that the zero expected further down shows the later reset
    // cleared it.
    rstctl.write(Rstctl::HARDRESET_SET, 4, 0x1);
    // The mask strips the 0x69 from bits 8-15 and keeps the request bits, so only the key is
    // missing.
    group.write(SysctlB::RESET_REQ, 4, c.value & 0xFF); // no key
    expect_one_error("SYSCTL_B", SysctlB::RESET_REQ);
    EXPECT_EQ(signals.software_resets, 0);
    group.write(SysctlB::RESET_REQ, 4, c.value);
    // One write gives one reset, even in the row that sets both request bits.
    EXPECT_EQ(signals.software_resets, 1);
    EXPECT_EQ(group.read(SysctlB::RESET_REQ, 4), 0u);
    EXPECT_EQ(rstctl.read(Rstctl::HARDRESET_STAT, 4), 0u) << "both are power-on class";
    EXPECT_EQ(rstctl.read(Rstctl::REBOOTRESET_STAT, 4), c.reboot_stat);
    EXPECT_EQ(rstctl.last_reset(), c.described);
    expect_no_errors();
}

// Bit 0 asks for the power-on reset and bit 1 for the reboot. 0x6903 sets both, and the record
// must name the power-on reset and leave the reboot status at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SysctlResetRequests,
    ::testing::Values(GroupResetCase{"Reboot", 0x6902, 1, "power-on class reset by a SYSCTL reboot"},
                      GroupResetCase{"PowerOn", 0x6901, 0, "power-on class reset by SYSCTL's RESET_REQ.POR"},
                      GroupResetCase{"PowerOnWinsOverReboot", 0x6903, 0, "power-on class reset by SYSCTL's RESET_REQ.POR"}),
    CaseName());

TEST_F(Models, SystemStatReadsNoSecurityAndTakesNoWrites)
{
    SysctlB& group = chip.get<SysctlB>();
    group.write(SysctlB::MASTER_UNLOCK, 4, 0x695A);
    // The group is unlocked at this point, so the refusal comes from the register being read-only
    // and not from the lock.
    group.write(SysctlB::SYSTEM_STAT, 4, 0x38);
    expect_one_error("SYSCTL_B", SysctlB::SYSTEM_STAT);
    EXPECT_EQ(group.read(SysctlB::SYSTEM_STAT, 4), 0u);
    group.write(SysctlB::RESET_STATOVER, 4, 0x7); // the class bits are read-only
    expect_one_error("SYSCTL_B", SysctlB::RESET_STATOVER);
}

TEST_F(Models, GlitchFilterAndSecureDataKeyAreKept)
{
    sysctl.write(Sysctl::DIO_GLTFLT_CTL, 4, 0);
    EXPECT_EQ(sysctl.read(Sysctl::DIO_GLTFLT_CTL, 4), 0u);
    sysctl.write(Sysctl::SECDATA_UNLOCK, 4, 0x695A);
    // The key stays readable after it is written, where REBOOT_CTL reads back 0.
    EXPECT_EQ(sysctl.read(Sysctl::SECDATA_UNLOCK, 4), 0x695Au);
    expect_no_errors();
    // Only bit 1 is set here, and it is reported, while the write of 0 above was accepted.
    sysctl.write(Sysctl::DIO_GLTFLT_CTL, 4, 0x2);
    expect_one_error("SYSCTL", Sysctl::DIO_GLTFLT_CTL);
}

} // namespace
} // namespace trellow::sim::test
