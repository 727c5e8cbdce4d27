// The i2c-temperature image: eUSCI_B0 as I2C controller at 100 kHz (SMCLK
// / 30) on P1.6 SDA / P1.7 SCL reads the temperature register (pointer 0)
// of the sensor at 0x48 with a repeated start, twice a second apart by
// busy-waiting, and prints it; an address no one acknowledges is printed
// as such.
#include "eusci_b_block.h"
#include "trellow.h"

namespace {
constexpr std::uint16_t kSensor = 0x48;

void wait_for(std::uint16_t flags)
{
    while ((kB0->IFG & flags) == 0) {
    }
}

// The register's two bytes, most significant first; false if no one answers.
bool read_register(std::uint8_t reg, std::uint16_t& value)
{
    kB0->IFG = 0;
    kB0->CTLW0 |= kTr | kTxstt;
    wait_for(kTxIfg0 | kNackIfg);
    if (kB0->IFG & kNackIfg) {
        i2c_stop();
        return false;
    }
    kB0->TXBUF = reg;
    // The pointer is in the shift register once TXIFG0 is back up.
    wait_for(kTxIfg0 | kNackIfg);
    if (kB0->IFG & kNackIfg) {
        i2c_stop();
        return false;
    }
    kB0->CTLW0 = (kB0->CTLW0 & ~kTr) | kTxstt;
    wait_for(kRxIfg0 | kNackIfg);
    if (kB0->IFG & kNackIfg) {
        i2c_stop();
        return false;
    }
    // Stop is asked for before the second-to-last byte is read, so the
    // last one is refused.
    kB0->CTLW0 |= kTxstp;
    const unsigned high = kB0->RXBUF;
    wait_for(kRxIfg0);
    const unsigned low = kB0->RXBUF;
    while (kB0->CTLW0 & kTxstp) {
    }
    value = static_cast<std::uint16_t>(high << 8 | low);
    return true;
}
} // namespace

int main()
{
    i2c_controller_on_p1(kSensor);
    for (int i = 0; i < 2; ++i) {
        std::uint16_t raw = 0;
        if (!read_register(0, raw)) {
            uart_println("no sensor at 0x%02x", kSensor);
        } else {
            // 12 bits of sixteenths of a degree, signed.
            const int sixteenths = static_cast<std::int16_t>(raw) / 16;
            const unsigned magnitude = static_cast<unsigned>(sixteenths < 0 ? -sixteenths : sixteenths);
            uart_println("temperature 0x%04x: %s%u.%04u C", raw, sixteenths < 0 ? "-" : "", magnitude / 16,
                         magnitude % 16 * 625);
        }
        // A few tenths of a second at 3 MHz.
        for (int d = 0; d < 300000; ++d) asm volatile("" ::: "memory");
    }
    for (;;) {
        asm volatile("wfi" ::: "memory");
    }
}
