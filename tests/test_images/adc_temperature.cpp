// The die temperature from ADC14's temperature sensor against REF_A's
// 1.2 V, 14 bits, a line on the UART per reading: the code and the
// temperature in tenths of a degree from the two calibration points.
#include "trellow.h"

namespace {
struct AdcBlock {
    volatile std::uint32_t CTL0, CTL1, LO0, HI0, LO1, HI1, MCTL[32], MEM[32];
    std::uint32_t reserved[9];
    volatile std::uint32_t IER0, IER1, IFGR0, IFGR1, CLRIFGR0, CLRIFGR1, IV;
};
static_assert(__builtin_offsetof(AdcBlock, IER0) == 0x13C);
auto* const kAdc = reinterpret_cast<AdcBlock*>(0x4001'2000);
auto* const kRefCtl0 = reinterpret_cast<volatile std::uint16_t*>(0x4000'3000);

constexpr std::uint16_t kRefOn = 1u << 0, kRefGenRdy = 1u << 12; // REFVSEL 0: 1.2 V, REFTCOFF clear
constexpr std::uint32_t kSc = 1u << 0, kEnc = 1u << 1, kOn = 1u << 4, kShp = 1u << 26;
constexpr std::uint32_t kSht192 = 7u << 8, kModclk = 0u << 19;
constexpr std::uint32_t kRes14 = 3u << 4, kTcmap = 1u << 23;
constexpr std::uint32_t kTemperatureInput = 22, kVrefBuffered = 1u << 8;
// The sensor's codes at 30 and 85 degrees C with this setup: the device's
// calibration points.
constexpr std::int32_t kCode30 = 10130, kCode85 = 11557;
} // namespace

int main()
{
    *kRefCtl0 = kRefOn;
    while ((*kRefCtl0 & kRefGenRdy) == 0) {
    }
    kAdc->CTL0 = kOn | kShp | kSht192 | kModclk;
    kAdc->CTL1 = kRes14 | kTcmap;
    kAdc->MCTL[0] = kTemperatureInput | kVrefBuffered;
    for (;;) {
        kAdc->CTL0 |= kEnc | kSc;
        while ((kAdc->IFGR0 & 1u) == 0) {
        }
        const std::int32_t code = static_cast<std::int32_t>(kAdc->MEM[0]);
        const std::int32_t scaled = (code - kCode30) * 550;
        const std::int32_t half = (scaled >= 0 ? 1 : -1) * (kCode85 - kCode30) / 2;
        const std::int32_t tenths = 300 + (scaled + half) / (kCode85 - kCode30);
        const std::int32_t whole = tenths / 10, frac = (tenths < 0 ? -tenths : tenths) % 10;
        uart_println("adc %ld: %s%ld.%ld C", static_cast<long>(code), tenths < 0 && whole == 0 ? "-" : "",
                     static_cast<long>(whole), static_cast<long>(frac));
        for (std::uint32_t i = 0; i < 100'000; ++i) asm volatile("" ::: "memory");
    }
}
