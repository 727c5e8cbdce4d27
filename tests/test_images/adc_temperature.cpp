// The die temperature from ADC14's temperature sensor against REF_A's
// 1.2 V, 14 bits, a line on the UART per reading: the code and the
// temperature in tenths of a degree from the device's two calibration
// points, read from the TLV as firmware for this chip reads them.
#include "trellow.h"
#include "adc14_block.h"

using namespace adc14;

namespace {

// REF_A at REFVSEL 0 (1.2 V), REFTCOFF clear: the sensor powered.
constexpr std::uint32_t kSht192 = 7u << 8, kModclk = 0u << 19;
constexpr std::uint32_t kTcmap = 1u << 23, kTemperatureInput = 22;
// The TLV's words holding the sensor's codes at 30 and 85 degrees C
// against the 1.2 V reference.
auto* const kTlvRef1p2Ts30c = reinterpret_cast<const volatile std::uint32_t*>(0x0020'10BC);
auto* const kTlvRef1p2Ts85c = reinterpret_cast<const volatile std::uint32_t*>(0x0020'10C0);
} // namespace

int main()
{
    *kRefCtl0 = kRefOn;
    while ((*kRefCtl0 & kRefGenRdy) == 0) {
    }
    kAdc->CTL0 = kOn | kShp | kSht192 | kModclk;
    kAdc->CTL1 = kRes14 | kTcmap;
    kAdc->MCTL[0] = kTemperatureInput | kVrefBuffered;
    const auto kCode30 = static_cast<std::int32_t>(*kTlvRef1p2Ts30c);
    const auto kCode85 = static_cast<std::int32_t>(*kTlvRef1p2Ts85c);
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
