// What every register reads after power-on, and that reset() brings it back
// after the guest has changed it.
#include "sim/blocks/captio.h"
#include "sim/blocks/pmap.h"
#include "sim/blocks/sysctl_b.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// One row describes one read and what it must give. A register may have several rows of different
// widths: WDT_A's CTL is read as the halfword 0x6904, then as the bytes 0x04 at its offset and
// 0x69 one above, which also pins down the byte order.
struct ResetValue {
    // The key ResetValues passes to block() to find the model. CalibrationTable does not look it
    // up and goes straight to tlv.
    std::string_view block;
    // Counted in bytes within the block, so the upper half of a port pair is one further on: P2OUT
    // is Dio::OUT + 1.
    std::uint32_t offset;
    // The access width in bytes: 1, 2 or 4. The complement mask in ComeBackAfterReset is worked
    // out from it.
    unsigned size;
    // Right-aligned, with nothing above the access width, because it is compared with the whole
    // result of the read.
    std::uint32_t value;
    // Kept different in each row of a table, so that a failure points to a single register.
    const char* name;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResetValue. Without it a failing row would be shown as raw bytes.
void PrintTo(const ResetValue& r, std::ostream* os) { *os << r.name; }

// Each row here goes through both ResetValues tests, so a new register needs only a row. In the
// PMAP halfwords the lower pin sits in the low byte: P2MAP45 at 0x1514 gives P2.4 the number 0x14,
// or 20, and P2.5 the number 21.
const ResetValue kResetValues[] = {
    {"CS", Cs::KEY, 4, 0x0000A596, "CS_KEY"},
    {"CS", Cs::CTL0, 4, 0x00010000, "CS_CTL0"},
    {"CS", Cs::CTL1, 4, 0x00000033, "CS_CTL1"},
    {"CS", Cs::CTL2, 4, 0x00010003, "CS_CTL2"},
    {"CS", Cs::CTL3, 4, 0x000000BB, "CS_CTL3"},
    {"CS", Cs::CLKEN, 4, 0x0000000F, "CS_CLKEN"},
    // DCO running; LFXT powered for ACLK and BCLK but not oscillating (PJ.0
    // is a port pin), so REFO stands in for it; all four clocks on, every
    // clock ready.
    {"CS", Cs::STAT, 4, 0x1F8F00C3, "CS_STAT"},
    {"CS", Cs::IE, 4, 0, "CS_IE"},
    // LFXTIFG: LFXT has not run since power-up.
    {"CS", Cs::IFG, 4, 0x00000001, "CS_IFG"},
    {"CS", Cs::CLRIFG, 4, 0, "CS_CLRIFG"},
    {"CS", Cs::SETIFG, 4, 0, "CS_SETIFG"},
    {"CS", Cs::DCOERCAL0, 4, 0x01000000, "CS_DCOERCAL0"},
    {"CS", Cs::DCOERCAL1, 4, 0x00000100, "CS_DCOERCAL1"},
    {"WDT_A", WdtA::CTL, 2, 0x6904, "WDT_CTL"},
    {"WDT_A", WdtA::CTL, 1, 0x04, "WDT_CTL_L"},
    {"WDT_A", WdtA::CTL + 1, 1, 0x69, "WDT_CTL_H"},
    {"SYSCTL", Sysctl::REBOOT_CTL, 4, 0, "SYS_REBOOT_CTL"},
    {"SYSCTL", Sysctl::NMI_CTLSTAT, 4, 0x00000007, "SYS_NMI_CTLSTAT"},
    {"SYSCTL", Sysctl::WDTRESET_CTL, 4, 0x00000003, "SYS_WDTRESET_CTL"},
    {"SYSCTL", Sysctl::PERIHALT_CTL, 4, 0x00004000, "SYS_PERIHALT_CTL"},
    {"SYSCTL", Sysctl::SRAM_SIZE, 4, 0x00010000, "SYS_SRAM_SIZE"},
    {"SYSCTL", Sysctl::SRAM_BANKEN, 4, 0x000100FF, "SYS_SRAM_BANKEN"},
    {"SYSCTL", Sysctl::SRAM_BANKRET, 4, 0x000100FF, "SYS_SRAM_BANKRET"},
    {"SYSCTL", Sysctl::FLASH_SIZE, 4, 0x00040000, "SYS_FLASH_SIZE"},
    {"SYSCTL", Sysctl::DIO_GLTFLT_CTL, 4, 0x00000001, "SYS_DIO_GLTFLT_CTL"},
    {"SYSCTL", Sysctl::SECDATA_UNLOCK, 4, 0, "SYS_SECDATA_UNLOCK"},
    {"SYSCTL_B", SysctlB::MASTER_UNLOCK, 4, 0, "SYS_MASTER_UNLOCK"},
    {"SYSCTL_B", SysctlB::BOOTOVER_REQ0, 4, 0, "SYS_BOOTOVER_REQ0"},
    {"SYSCTL_B", SysctlB::BOOTOVER_REQ1, 4, 0, "SYS_BOOTOVER_REQ1"},
    {"SYSCTL_B", SysctlB::BOOTOVER_ACK, 4, 0, "SYS_BOOTOVER_ACK"},
    {"SYSCTL_B", SysctlB::RESET_REQ, 4, 0, "SYS_RESET_REQ"},
    {"SYSCTL_B", SysctlB::RESET_STATOVER, 4, 0, "SYS_RESET_STATOVER"},
    {"SYSCTL_B", SysctlB::SYSTEM_STAT, 4, 0, "SYS_SYSTEM_STAT"},
    {"RSTCTL", Rstctl::RESET_REQ, 4, 0, "RSTCTL_RESET_REQ"},
    {"RSTCTL", Rstctl::HARDRESET_STAT, 4, 0, "RSTCTL_HARDRESET_STAT"},
    {"RSTCTL", Rstctl::HARDRESET_CLR, 4, 0, "RSTCTL_HARDRESET_CLR"},
    {"RSTCTL", Rstctl::HARDRESET_SET, 4, 0, "RSTCTL_HARDRESET_SET"},
    {"RSTCTL", Rstctl::SOFTRESET_STAT, 4, 0, "RSTCTL_SOFTRESET_STAT"},
    {"RSTCTL", Rstctl::SOFTRESET_CLR, 4, 0, "RSTCTL_SOFTRESET_CLR"},
    {"RSTCTL", Rstctl::SOFTRESET_SET, 4, 0, "RSTCTL_SOFTRESET_SET"},
    {"RSTCTL", Rstctl::PSSRESET_STAT, 4, 0, "RSTCTL_PSSRESET_STAT"},
    {"RSTCTL", Rstctl::PSSRESET_CLR, 4, 0, "RSTCTL_PSSRESET_CLR"},
    {"RSTCTL", Rstctl::PCMRESET_STAT, 4, 0, "RSTCTL_PCMRESET_STAT"},
    {"RSTCTL", Rstctl::PCMRESET_CLR, 4, 0, "RSTCTL_PCMRESET_CLR"},
    {"RSTCTL", Rstctl::PINRESET_STAT, 4, 0, "RSTCTL_PINRESET_STAT"},
    {"RSTCTL", Rstctl::PINRESET_CLR, 4, 0, "RSTCTL_PINRESET_CLR"},
    {"RSTCTL", Rstctl::REBOOTRESET_STAT, 4, 0, "RSTCTL_REBOOTRESET_STAT"},
    {"RSTCTL", Rstctl::REBOOTRESET_CLR, 4, 0, "RSTCTL_REBOOTRESET_CLR"},
    {"RSTCTL", Rstctl::CSRESET_STAT, 4, 0, "RSTCTL_CSRESET_STAT"},
    {"RSTCTL", Rstctl::CSRESET_CLR, 4, 0, "RSTCTL_CSRESET_CLR"},
    {"FLCTL", Flctl::POWER_STAT, 4, 0x0000007B, "FLCTL_POWER_STAT"},
    {"FLCTL", Flctl::BANK0_RDCTL, 4, 0, "FLCTL_BANK0_RDCTL"},
    {"FLCTL", Flctl::BANK1_RDCTL, 4, 0, "FLCTL_BANK1_RDCTL"},
    {"FLCTL", Flctl::PRG_CTLSTAT, 4, 0x0000000C, "FLCTL_PRG_CTLSTAT"},
    {"FLCTL", Flctl::PRGBRST_CTLSTAT, 4, 0x000000C0, "FLCTL_PRGBRST_CTLSTAT"},
    {"FLCTL", Flctl::PRGBRST_DATA0_0, 4, 0xFFFFFFFF, "FLCTL_PRGBRST_DATA0_0"},
    {"FLCTL", Flctl::ERASE_CTLSTAT, 4, 0, "FLCTL_ERASE_CTLSTAT"},
    {"FLCTL", Flctl::BANK0_INFO_WEPROT, 4, 0x3, "FLCTL_BANK0_INFO_WEPROT"},
    {"FLCTL", Flctl::BANK1_MAIN_WEPROT, 4, 0xFFFFFFFF, "FLCTL_BANK1_MAIN_WEPROT"},
    {"FLCTL", Flctl::BMRK_CMP, 4, 0x01000000, "FLCTL_BMRK_CMP"},
    {"FLCTL", Flctl::IFG, 4, 0, "FLCTL_IFG"},
    // Floating inputs read high.
    {"DIO", Dio::IN, 2, 0xFFFF, "PAIN"},
    {"DIO", Dio::OUT, 1, 0xFF, "P1OUT"},
    {"DIO", Dio::OUT + 1, 1, 0xFF, "P2OUT"},
    {"DIO", Dio::DIR, 2, 0, "PADIR"},
    {"DIO", Dio::REN, 2, 0, "PAREN"},
    {"DIO", Dio::DS, 2, 0, "PADS"},
    {"DIO", Dio::SEL0, 2, 0, "PASEL0"},
    {"DIO", Dio::SEL1, 2, 0, "PASEL1"},
    {"DIO", Dio::P1IV, 2, 0, "P1IV"},
    {"DIO", Dio::SELC, 2, 0, "PASELC"},
    {"DIO", Dio::IES, 2, 0, "PAIES"},
    {"DIO", Dio::IE, 2, 0, "PAIE"},
    {"DIO", Dio::IFG, 2, 0, "PAIFG"},
    {"DIO", Dio::P2IV, 2, 0, "P2IV"},
    // Locked; eUSCI_A1 and TA0.1-4 on P2, eUSCI_A2 and B2 on P3, SMCLK,
    // the comparators, TA0.0 and TA1.4-1 on P7.
    {"PMAP", Pmap::KEYID, 2, 0x96A5, "PMAPKEYID"},
    {"PMAP", Pmap::CTL, 2, 0x0001, "PMAPCTL"},
    {"PMAP", 0x10, 2, 0x0807, "P2MAP01"},
    {"PMAP", 0x12, 2, 0x0A09, "P2MAP23"},
    {"PMAP", 0x14, 2, 0x1514, "P2MAP45"},
    {"PMAP", 0x16, 2, 0x1716, "P2MAP67"},
    {"PMAP", 0x18, 2, 0x0C0B, "P3MAP01"},
    {"PMAP", 0x1A, 2, 0x0E0D, "P3MAP23"},
    {"PMAP", 0x1C, 2, 0x100F, "P3MAP45"},
    {"PMAP", 0x1E, 2, 0x1211, "P3MAP67"},
    {"PMAP", 0x38, 2, 0x1C1E, "P7MAP01"},
    {"PMAP", 0x3A, 2, 0x131D, "P7MAP23"},
    {"PMAP", 0x3C, 2, 0x1A1B, "P7MAP45"},
    {"PMAP", 0x3E, 2, 0x1819, "P7MAP67"},
    {"CAPTIO0", Captio::CTL, 2, 0, "CAPTIO0CTL"},
    {"CAPTIO1", Captio::CTL, 2, 0, "CAPTIO1CTL"},
    {"EUSCI_A0", EusciA::CTLW0, 2, 0x0001, "UCA0CTLW0"},
    {"EUSCI_A0", EusciA::CTLW1, 2, 0x0003, "UCA0CTLW1"},
    {"EUSCI_A0", EusciA::BRW, 2, 0, "UCA0BRW"},
    {"EUSCI_A0", EusciA::MCTLW, 2, 0, "UCA0MCTLW"},
    {"EUSCI_A0", EusciA::STATW, 2, 0, "UCA0STATW"},
    {"EUSCI_A0", EusciA::RXBUF, 2, 0, "UCA0RXBUF"},
    {"EUSCI_A0", EusciA::TXBUF, 2, 0, "UCA0TXBUF"},
    {"EUSCI_A0", EusciA::ABCTL, 2, 0, "UCA0ABCTL"},
    {"EUSCI_A0", EusciA::IRCTL, 2, 0, "UCA0IRCTL"},
    {"EUSCI_A0", EusciA::IE, 2, 0, "UCA0IE"},
    {"EUSCI_A0", EusciA::IFG, 2, 0x0002, "UCA0IFG"},
    {"EUSCI_A0", EusciA::IV, 2, 0, "UCA0IV"},
    {"SCB", Scb::CPUID, 4, 0x410FC241, "SCB_CPUID"},
    {"SCB", Scb::ICSR, 4, 0, "SCB_ICSR"},
    {"SCB", Scb::VTOR, 4, 0, "SCB_VTOR"},
    {"SCB", Scb::AIRCR, 4, 0xFA050000, "SCB_AIRCR"},
    {"SCB", Scb::SCR, 4, 0, "SCB_SCR"},
    {"SCB", Scb::CCR, 4, 0x00000200, "SCB_CCR"},
    {"SCB", Scb::SHPR1, 4, 0, "SCB_SHPR1"},
    {"SCB", Scb::SHPR2, 4, 0, "SCB_SHPR2"},
    {"SCB", Scb::SHPR3, 4, 0, "SCB_SHPR3"},
    {"SCB", Scb::SHCSR, 4, 0, "SCB_SHCSR"},
    {"SCB", Scb::CFSR, 4, 0, "SCB_CFSR"},
    {"SCB", Scb::HFSR, 4, 0, "SCB_HFSR"},
    {"SCB", Scb::DFSR, 4, 0, "SCB_DFSR"},
    {"SCB", Scb::MMFAR, 4, 0, "SCB_MMFAR"},
    {"SCB", Scb::BFAR, 4, 0, "SCB_BFAR"},
    {"SCB", Scb::AFSR, 4, 0, "SCB_AFSR"},
    {"SCB", Scb::CPACR, 4, 0, "SCB_CPACR"},
};

// Flash: written at the factory, not by a reset.
const ResetValue kTableWords[] = {
    {"TLV", Tlv::DEVICE_ID, 4, 0x0000A000, "TLV_DEVICE_ID"},
    {"TLV", Tlv::DCOIR_FCAL_RSEL04, 4, 737, "TLV_DCOIR_FCAL_RSEL04"},
    {"TLV", Tlv::DCOIR_CONSTK_RSEL04, 4, 0x3B247ED0, "TLV_DCOIR_CONSTK_RSEL04"},
    {"TLV", Tlv::DCOER_FCAL_RSEL04, 4, 712, "TLV_DCOER_FCAL_RSEL04"},
    {"TLV", Tlv::DCOER_CONSTK_RSEL04, 4, 0x3B0509C0, "TLV_DCOER_CONSTK_RSEL04"},
};

// googletest builds a new fixture object for every pairing of a test with a row, so rows do not
// depend on their order in the table.
class ResetValues : public Models, public ::testing::WithParamInterface<ResetValue> {};

// There is no reset() call here on purpose: this sees the state left by construction, while
// ComeBackAfterReset sees what reset() leaves. A default kept in only one of those places fails
// one of the two tests.
TEST_P(ResetValues, ReadAfterPowerOn)
{
    const ResetValue& r = GetParam();
    // EXPECT_EQ prints integers in decimal, so the expected value is added in hex for comparison
    // with the table.
    EXPECT_EQ(block(r.block).read(r.offset, r.size), r.value) << hex(r.value);
    // Many rows expect 0, which a wrong offset or width might also read as. The error log tells
    // such a read from a real register holding 0.
    expect_no_errors();
}

// Scribble over every stored register through the back door, then reset.
TEST_P(ResetValues, ComeBackAfterReset)
{
    const ResetValue& r = GetParam();
    // A reference to the base class, so one body serves every block and the preset, reset and read
    // all reach the same instance.
    Peripheral& p = block(r.block);
    // Writes the complement of the reset value, so any stored bit that reset() forgets shows up.
    // For WDT_CTL, ~0x6904 cut to 16 bits is 0x96FB. Four bytes are a case apart because shifting
    // a 32-bit 1 by 32 is undefined.
    p.preset(r.offset, r.size, ~r.value & (r.size == 4 ? 0xFFFFFFFFu : (1u << (8 * r.size)) - 1));
    errors.clear(); // registers that only reflect others refuse the preset
    // Only this block is reset, not the chip, so a register that reflects other blocks must read
    // right with those left as they were.
    p.reset();
    EXPECT_EQ(p.read(r.offset, r.size), r.value) << hex(r.value);
}

// Rows appear under EveryBlock/ResetValues, a prefix that a test filter can select.
INSTANTIATE_TEST_SUITE_P(EveryBlock, ResetValues, ::testing::ValuesIn(kResetValues), CaseName());

// Kept apart from ResetValues because the expectation after reset() is the opposite: here the
// changed word has to survive.
class CalibrationTable : public Models, public ::testing::WithParamInterface<ResetValue> {};

// The factory word has to be read first, since set_word() then replaces it for the rest of the
// test.
TEST_P(CalibrationTable, ReadsFactoryWordsAndResetKeepsAnotherDevicesWords)
{
    const ResetValue& r = GetParam();
    EXPECT_EQ(tlv.read(r.offset, 4), r.value) << hex(r.value);
    // Every bit differs from the factory word, so a reset() that reloaded the defaults would be
    // caught: 737 is 0x000002E1 and becomes 0xFFFFFD1E. No mask is needed because these words are
    // all 32 bits wide.
    tlv.set_word(r.offset, ~r.value);
    tlv.reset();
    // Compared with the complement, not with the table's value: the replaced word must still be
    // there.
    EXPECT_EQ(tlv.read(r.offset, 4), ~r.value);
    // Covers both reads as well as the replacement and the reset between them.
    expect_no_errors();
}

// Uses the same row type as the register table, though only the offset, value and name matter to
// this suite.
INSTANTIATE_TEST_SUITE_P(Tlv, CalibrationTable, ::testing::ValuesIn(kTableWords), CaseName());

} // namespace
} // namespace trellow::sim::test
