// Board bring-up (SystemInit) and the core clock bookkeeping
// (SystemCoreClockUpdate, SystemCoreClock).

#include "board/system_msp432p401r.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "board/msp432p401r.h"

namespace {

// SCB CPACR: CP10 and CP11 (the FPU) at full access.
constexpr std::uint32_t cpacr_fpu_full_access = 0x00F00000;

// WDT_A CTL: password 0x5A with the hold bit.
constexpr std::uint16_t wdt_password_hold = 0x5A80;

// SYSCTL SRAM_BANKEN: enabling bank 7 enables banks 0..6 with it.
constexpr std::uint32_t sram_bank7_enable = 0x00000080;

// CS KEY values. Any value but the unlock key locks.
constexpr std::uint32_t cs_unlock = 0x695A;
constexpr std::uint32_t cs_lock_after_init = 0;
constexpr std::uint32_t cs_lock_after_clear = 1;

// CS CTL0: DCO range in bits 18..16, tune in 9..0, resistor select bit 22.
constexpr std::uint32_t dco_range_shift = 16;
constexpr std::uint32_t dco_range_mask = 0x7u << dco_range_shift;
constexpr std::uint32_t dco_range_3mhz = 1u << dco_range_shift;
constexpr std::uint32_t dco_tune_mask = 0x3FF;
constexpr std::uint32_t dco_tune_sign = 0x200;
constexpr unsigned dco_external_resistor_bit = 22;
constexpr std::uint32_t dco_highest_range = 5;

// CS CTL1: MCLK source in bits 2..0, MCLK divider in bits 18..16.
constexpr std::uint32_t mclk_source_mask = 0x7;
constexpr std::uint32_t mclk_divider_shift = 16;
constexpr std::uint32_t mclk_divider_mask = 0x7u << mclk_divider_shift;
constexpr std::uint32_t mclk_source_dco = 3;

// CS CLKEN bit 15: REFO runs at 128 kHz instead of 32 kHz.
constexpr unsigned refo_128k_bit = 15;
// CS IFG / CLRIFG: crystal fault flags and their clear bits.
constexpr unsigned lfxt_fault_bit = 0;
constexpr unsigned hfxt_fault_bit = 1;

// FLCTL BANKn_RDCTL: read buffering for instruction fetches (4) and data (5).
constexpr std::uint32_t flash_read_buffers = 0x00000030;

// Port pins: LED1 on P1.0, LED2 on P2.0..2, UART on P1.2 (RX) and P1.3 (TX).
constexpr std::uint8_t p1_led_outputs = 0x01;
constexpr std::uint8_t p2_led_outputs = 0x07;
constexpr std::uint8_t p1_uart_pins = 0x0C;

// eUSCI_A CTLW0: software reset (bit 0), clock from SMCLK (bits 7..6 = 2).
constexpr std::uint16_t uart_swrst = 0x0001;
constexpr std::uint16_t uart_smclk = 0x0080;
// 3 MHz / 26 = 115385 baud, no oversampling, no modulation.
constexpr std::uint16_t uart_prescaler = 26;
constexpr std::uint16_t uart_no_modulation = 0;

// Oscillator frequencies in Hz.
constexpr std::uint32_t lfxt_hz = 32768;
constexpr std::uint32_t vlo_hz = 10000;
constexpr std::uint32_t refo_low_hz = 32000;
constexpr std::uint32_t refo_high_hz = 128000;
constexpr std::uint32_t modosc_hz = 24000000;
constexpr std::uint32_t hfxt_hz = 48000000;
constexpr std::uint32_t dco_range0_hz = 1500000; // each range doubles it

constexpr std::uintptr_t cs_register(std::size_t offset) { return CS_BASE + offset; }

// One bit of a CS register, read through its bit-band alias with a byte load.
bool cs_bit(std::size_t offset, unsigned bit)
{
    return *reinterpret_cast<volatile const std::uint8_t*>(bitband_alias(cs_register(offset), bit)) != 0;
}

std::uint32_t refo_hz()
{
    return cs_bit(offsetof(CS_Type, CLKEN), refo_128k_bit) ? refo_high_hz : refo_low_hz;
}

// A crystal that reports a fault gets one attempt at clearing it; if the
// fault persists the clock system has fallen back to REFO.
std::uint32_t crystal_or_refo_hz(std::uint32_t crystal_hz, unsigned fault_bit)
{
    if (cs_bit(offsetof(CS_Type, IFG), fault_bit)) {
        CS->KEY = cs_unlock;
        CS->CLRIFG = CS->CLRIFG | (1u << fault_bit);
        CS->KEY = cs_lock_after_clear;
        if (cs_bit(offsetof(CS_Type, IFG), fault_bit)) {
            return refo_hz();
        }
    }
    return crystal_hz;
}

// Truncates toward zero, saturating: negative and NaN give 0, 2^32 and more
// (infinity included) give the largest value.
std::uint32_t saturating_to_u32(float value)
{
    constexpr float two_to_32 = 4294967296.0f;
    if (!(value >= 0.0f)) {
        return 0;
    }
    if (value >= two_to_32) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

// The tuned DCO frequency from the factory calibration. Each step is its own
// single-precision operation (multiply and add stay unfused), so the result
// is the same on every build. Division by zero is meant: with IEEE-754
// arithmetic it gives an infinity or NaN that the saturation turns into a
// defined result.
static_assert(std::numeric_limits<float>::is_iec559);
std::uint32_t tuned_dco_hz(std::uint32_t centeredFreq, std::int16_t dcoTune)
{
    float dcoConst;
    std::int32_t calVal;
    if (cs_bit(offsetof(CS_Type, CTL0), dco_external_resistor_bit)) {
        dcoConst = std::bit_cast<float>(std::uint32_t{TLV->DCOER_CONSTK_RSEL04});
        calVal = static_cast<std::int32_t>(TLV->DCOER_FCAL_RSEL04);
    } else {
        dcoConst = std::bit_cast<float>(std::uint32_t{TLV->DCOIR_CONSTK_RSEL04});
        calVal = static_cast<std::int32_t>(TLV->DCOIR_FCAL_RSEL04);
    }
    // 768 - calVal wraps like the hardware's 32-bit subtraction.
    const auto offset = static_cast<std::int32_t>(0x300u - static_cast<std::uint32_t>(calVal));
    const float scale = (1.0f + static_cast<float>(offset) * dcoConst) * 8.0f;
    const float shift = static_cast<float>(dcoTune) * dcoConst / scale;
    return saturating_to_u32(static_cast<float>(centeredFreq) / (1.0f - shift));
}

} // namespace

extern "C" {

std::uint32_t SystemCoreClock = 3000000;

// Runs from Reset_Handler before the C environment exists: nothing here may
// read or write static storage, and every access keeps its width and order.
void SystemInit(void)
{
    // FPU first, watchdog second: nothing else may run with the watchdog live.
    SCB->CPACR = SCB->CPACR | cpacr_fpu_full_access;
    WDT_A->CTL = wdt_password_hold;

    SYSCTL->SRAM_BANKEN = sram_bank7_enable;

    // MCLK = DCO at 3 MHz, divider 1; the other clock fields keep their values.
    CS->KEY = cs_unlock;
    CS->CTL0 = dco_range_3mhz;
    CS->CTL1 = (CS->CTL1 & ~(mclk_divider_mask | mclk_source_mask)) | mclk_source_dco;
    CS->KEY = cs_lock_after_init;

    FLCTL->BANK0_RDCTL = FLCTL->BANK0_RDCTL & ~flash_read_buffers;
    FLCTL->BANK1_RDCTL = FLCTL->BANK1_RDCTL & ~flash_read_buffers;

    // Latch low before the pin becomes an output, so no LED flashes.
    P1->OUT = 0;
    P1->DIR = p1_led_outputs;
    P2->OUT = 0;
    P2->DIR = p2_led_outputs;
    P1->SEL0 = p1_uart_pins;

    // The UART may only be configured while held in software reset.
    EUSCI_A0->CTLW0 = uart_swrst | uart_smclk;
    EUSCI_A0->BRW = uart_prescaler;
    EUSCI_A0->MCTLW = uart_no_modulation;
    EUSCI_A0->CTLW0 = static_cast<std::uint16_t>(EUSCI_A0->CTLW0 & ~uart_swrst);
}

void SystemCoreClockUpdate(void)
{
    const std::uint32_t divider = (CS->CTL1 & mclk_divider_mask) >> mclk_divider_shift;
    const auto dividerValue = static_cast<std::uint8_t>(1u << divider);
    const std::uint32_t source = CS->CTL1 & mclk_source_mask;

    std::uint32_t frequency;
    switch (source) {
    case 0:
        frequency = crystal_or_refo_hz(lfxt_hz, lfxt_fault_bit);
        break;
    case 1:
        frequency = vlo_hz;
        break;
    case 2:
        frequency = refo_hz();
        break;
    case mclk_source_dco: {
        const std::uint32_t rawTune = CS->CTL0 & dco_tune_mask;
        const auto dcoTune = static_cast<std::int16_t>((rawTune & dco_tune_sign) != 0 ? static_cast<std::int32_t>(rawTune) - 0x400
                                                                                      : static_cast<std::int32_t>(rawTune));
        const std::uint32_t range = (CS->CTL0 & dco_range_mask) >> dco_range_shift;
        if (range > dco_highest_range) {
            return; // no nominal frequency: keep the last known value
        }
        const std::uint32_t centeredFreq = dco_range0_hz << range;
        frequency = dcoTune == 0 ? centeredFreq : tuned_dco_hz(centeredFreq, dcoTune);
        break;
    }
    case 4:
        frequency = modosc_hz;
        break;
    case 5:
        frequency = crystal_or_refo_hz(hfxt_hz, hfxt_fault_bit);
        break;
    default:
        return; // sources 6 and 7 are reserved: keep the last known value
    }
    SystemCoreClock = frequency / dividerValue;
}
}
