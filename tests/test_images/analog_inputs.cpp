// What the analog pins carry, as firmware reads it: ADC14's A0 (P5.5) at
// 14 bits against AVCC and against REF_A's 2.5 V, and COMP_E1's output for
// C1.7 (P5.6) against half of VCC on its ladder, a line on the UART every
// 50 ms or so: "a0 CODE_AVCC CODE_2V5 c1 OUT".
#include "trellow.h"
#include "adc14_block.h"

using namespace adc14;

namespace {
struct CompBlock {
    volatile std::uint16_t CTL0, CTL1, CTL2, CTL3;
};
auto* const kComp1 = reinterpret_cast<CompBlock*>(0x4000'3800);

constexpr std::uint16_t kRefVsel2v5 = 3u << 4;
constexpr std::uint32_t kSht16 = 2u << 8, kA0 = 0;
// C1.7 on the + terminal; the ladder's tap 16/32 of VCC on the -.
constexpr std::uint16_t kIpen = 1u << 7, kC7 = 7, kCeon = 1u << 10, kCeout = 1u << 0;
constexpr std::uint16_t kRsel = 1u << 5, kRsVcc = 1u << 6, kTap16 = 15, kTap16For1 = 15u << 8;

std::uint32_t convert(std::uint32_t mctl)
{
    kAdc->CTL0 &= ~kEnc;
    kAdc->MCTL[0] = mctl;
    kAdc->CTL0 |= kEnc | kSc;
    while ((kAdc->IFGR0 & 1u) == 0) {
    }
    return kAdc->MEM[0];
}
} // namespace

int main()
{
    *kRefCtl0 = kRefOn | kRefVsel2v5;
    while ((*kRefCtl0 & kRefGenRdy) == 0) {
    }
    kAdc->CTL0 = kOn | kShp | kSht16;
    kAdc->CTL1 = kRes14;
    kComp1->CTL0 = kIpen | kC7;
    kComp1->CTL2 = kRsel | kRsVcc | kTap16 | kTap16For1;
    kComp1->CTL1 = kCeon;
    for (;;) {
        const std::uint32_t avcc = convert(kA0);
        const std::uint32_t ref = convert(kA0 | kVrefBuffered);
        uart_println("a0 %lu %lu c1 %u", static_cast<unsigned long>(avcc), static_cast<unsigned long>(ref),
                     (kComp1->CTL1 & kCeout) != 0 ? 1u : 0u);
        for (std::uint32_t i = 0; i < 20'000; ++i) asm volatile("" ::: "memory");
    }
}
