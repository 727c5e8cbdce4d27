// What every register reads after power-on, and that reset() brings it back
// after the guest has changed it.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

struct ResetValue {
    Device block;
    std::uint32_t offset;
    unsigned size;
    std::uint32_t value;
    const char* name;
};

void PrintTo(const ResetValue& r, std::ostream* os) { *os << r.name; }

const ResetValue kResetValues[] = {
    {Device::Cs, Cs::KEY, 4, 0x0000A596, "CS_KEY"},
    {Device::Cs, Cs::CTL0, 4, 0x00010000, "CS_CTL0"},
    {Device::Cs, Cs::CTL1, 4, 0x00000033, "CS_CTL1"},
    {Device::Cs, Cs::CTL2, 4, 0x00010003, "CS_CTL2"},
    {Device::Cs, Cs::CTL3, 4, 0x000000BB, "CS_CTL3"},
    {Device::Cs, Cs::CLKEN, 4, 0x0000000F, "CS_CLKEN"},
    // DCO and LFXT running, all four clocks on, every clock ready.
    {Device::Cs, Cs::STAT, 4, 0x1F4F0043, "CS_STAT"},
    {Device::Cs, Cs::IE, 4, 0, "CS_IE"},
    {Device::Cs, Cs::IFG, 4, 0, "CS_IFG"},
    {Device::Cs, Cs::CLRIFG, 4, 0, "CS_CLRIFG"},
    {Device::Cs, Cs::SETIFG, 4, 0, "CS_SETIFG"},
    {Device::Cs, Cs::DCOERCAL0, 4, 0x01000000, "CS_DCOERCAL0"},
    {Device::Cs, Cs::DCOERCAL1, 4, 0x00000100, "CS_DCOERCAL1"},
    {Device::WdtA, WdtA::CTL, 2, 0x6904, "WDT_CTL"},
    {Device::WdtA, WdtA::CTL, 1, 0x04, "WDT_CTL_L"},
    {Device::WdtA, WdtA::CTL + 1, 1, 0x69, "WDT_CTL_H"},
    {Device::Sysctl, Sysctl::REBOOT_CTL, 4, 0, "SYS_REBOOT_CTL"},
    {Device::Sysctl, Sysctl::NMI_CTLSTAT, 4, 0x00000007, "SYS_NMI_CTLSTAT"},
    {Device::Sysctl, Sysctl::WDTRESET_CTL, 4, 0x00000003, "SYS_WDTRESET_CTL"},
    {Device::Sysctl, Sysctl::PERIHALT_CTL, 4, 0x00004000, "SYS_PERIHALT_CTL"},
    {Device::Sysctl, Sysctl::SRAM_SIZE, 4, 0x00010000, "SYS_SRAM_SIZE"},
    {Device::Sysctl, Sysctl::SRAM_BANKEN, 4, 0x000100FF, "SYS_SRAM_BANKEN"},
    {Device::Sysctl, Sysctl::SRAM_BANKRET, 4, 0x000100FF, "SYS_SRAM_BANKRET"},
    {Device::Sysctl, Sysctl::FLASH_SIZE, 4, 0x00040000, "SYS_FLASH_SIZE"},
    {Device::Flctl, Flctl::POWER_STAT, 4, 0x0000007B, "FLCTL_POWER_STAT"},
    {Device::Flctl, Flctl::BANK0_RDCTL, 4, 0, "FLCTL_BANK0_RDCTL"},
    {Device::Flctl, Flctl::BANK1_RDCTL, 4, 0, "FLCTL_BANK1_RDCTL"},
    // Floating inputs read high.
    {Device::Ports, DioPortA::IN, 2, 0xFFFF, "PAIN"},
    {Device::Ports, DioPortA::OUT, 1, 0xFF, "P1OUT"},
    {Device::Ports, DioPortA::OUT + 1, 1, 0xFF, "P2OUT"},
    {Device::Ports, DioPortA::DIR, 2, 0, "PADIR"},
    {Device::Ports, DioPortA::REN, 2, 0, "PAREN"},
    {Device::Ports, DioPortA::DS, 2, 0, "PADS"},
    {Device::Ports, DioPortA::SEL0, 2, 0, "PASEL0"},
    {Device::Ports, DioPortA::SEL1, 2, 0, "PASEL1"},
    {Device::Ports, DioPortA::P1IV, 2, 0, "P1IV"},
    {Device::Ports, DioPortA::SELC, 2, 0, "PASELC"},
    {Device::Ports, DioPortA::IES, 2, 0, "PAIES"},
    {Device::Ports, DioPortA::IE, 2, 0, "PAIE"},
    {Device::Ports, DioPortA::IFG, 2, 0, "PAIFG"},
    {Device::Ports, DioPortA::P2IV, 2, 0, "P2IV"},
    {Device::EusciA0, EusciA::CTLW0, 2, 0x0001, "UCA0CTLW0"},
    {Device::EusciA0, EusciA::CTLW1, 2, 0x0003, "UCA0CTLW1"},
    {Device::EusciA0, EusciA::BRW, 2, 0, "UCA0BRW"},
    {Device::EusciA0, EusciA::MCTLW, 2, 0, "UCA0MCTLW"},
    {Device::EusciA0, EusciA::STATW, 2, 0, "UCA0STATW"},
    {Device::EusciA0, EusciA::RXBUF, 2, 0, "UCA0RXBUF"},
    {Device::EusciA0, EusciA::TXBUF, 2, 0, "UCA0TXBUF"},
    {Device::EusciA0, EusciA::ABCTL, 2, 0, "UCA0ABCTL"},
    {Device::EusciA0, EusciA::IRCTL, 2, 0, "UCA0IRCTL"},
    {Device::EusciA0, EusciA::IE, 2, 0, "UCA0IE"},
    {Device::EusciA0, EusciA::IFG, 2, 0x0002, "UCA0IFG"},
    {Device::EusciA0, EusciA::IV, 2, 0, "UCA0IV"},
    {Device::Scb, Scb::CPUID, 4, 0x410FC241, "SCB_CPUID"},
    {Device::Scb, Scb::ICSR, 4, 0, "SCB_ICSR"},
    {Device::Scb, Scb::VTOR, 4, 0, "SCB_VTOR"},
    {Device::Scb, Scb::AIRCR, 4, 0xFA050000, "SCB_AIRCR"},
    {Device::Scb, Scb::SCR, 4, 0, "SCB_SCR"},
    {Device::Scb, Scb::CCR, 4, 0x00000200, "SCB_CCR"},
    {Device::Scb, Scb::SHPR1, 4, 0, "SCB_SHPR1"},
    {Device::Scb, Scb::SHPR2, 4, 0, "SCB_SHPR2"},
    {Device::Scb, Scb::SHPR3, 4, 0, "SCB_SHPR3"},
    {Device::Scb, Scb::SHCSR, 4, 0, "SCB_SHCSR"},
    {Device::Scb, Scb::CFSR, 4, 0, "SCB_CFSR"},
    {Device::Scb, Scb::HFSR, 4, 0, "SCB_HFSR"},
    {Device::Scb, Scb::DFSR, 4, 0, "SCB_DFSR"},
    {Device::Scb, Scb::MMFAR, 4, 0, "SCB_MMFAR"},
    {Device::Scb, Scb::BFAR, 4, 0, "SCB_BFAR"},
    {Device::Scb, Scb::AFSR, 4, 0, "SCB_AFSR"},
    {Device::Scb, Scb::CPACR, 4, 0, "SCB_CPACR"},
};

// Flash: written at the factory, not by a reset.
const ResetValue kTableWords[] = {
    {Device::Tlv, Tlv::DEVICE_ID, 4, 0x0000A000, "TLV_DEVICE_ID"},
    {Device::Tlv, Tlv::DCOIR_FCAL_RSEL04, 4, 737, "TLV_DCOIR_FCAL_RSEL04"},
    {Device::Tlv, Tlv::DCOIR_CONSTK_RSEL04, 4, 0x3B247ED0, "TLV_DCOIR_CONSTK_RSEL04"},
    {Device::Tlv, Tlv::DCOER_FCAL_RSEL04, 4, 712, "TLV_DCOER_FCAL_RSEL04"},
    {Device::Tlv, Tlv::DCOER_CONSTK_RSEL04, 4, 0x3B0509C0, "TLV_DCOER_CONSTK_RSEL04"},
};

class ResetValues : public Models, public ::testing::WithParamInterface<ResetValue> {};

TEST_P(ResetValues, ReadAfterPowerOn)
{
    const ResetValue& r = GetParam();
    EXPECT_EQ(block(r.block).read(r.offset, r.size), r.value) << hex(r.value);
    expect_no_errors();
}

// Scribble over every stored register through the back door, then reset.
TEST_P(ResetValues, ComeBackAfterReset)
{
    const ResetValue& r = GetParam();
    Peripheral& p = block(r.block);
    p.preset(r.offset, r.size, ~r.value & (r.size == 4 ? 0xFFFFFFFFu : (1u << (8 * r.size)) - 1));
    errors.clear(); // registers that only reflect others refuse the preset
    p.reset();
    EXPECT_EQ(p.read(r.offset, r.size), r.value) << hex(r.value);
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, ResetValues, ::testing::ValuesIn(kResetValues), CaseName());

class CalibrationTable : public Models, public ::testing::WithParamInterface<ResetValue> {};

TEST_P(CalibrationTable, ReadsFactoryWordsAndResetKeepsAnotherDevicesWords)
{
    const ResetValue& r = GetParam();
    EXPECT_EQ(tlv.read(r.offset, 4), r.value) << hex(r.value);
    tlv.set_word(r.offset, ~r.value);
    tlv.reset();
    EXPECT_EQ(tlv.read(r.offset, 4), ~r.value);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Tlv, CalibrationTable, ::testing::ValuesIn(kTableWords), CaseName());

} // namespace
} // namespace trellow::sim::test
