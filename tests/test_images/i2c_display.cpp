// The i2c-display image: eUSCI_B0 as I2C controller at 100 kHz (SMCLK /
// 30) on P1.6 SDA / P1.7 SCL sets up a 128x64 display at 0x3C (horizontal
// addressing over the whole panel, charge pump on, display on) in one
// transfer of commands, then draws a border and a diagonal from the top
// left in a second transfer of 1024 data bytes, and says so; an address no
// one acknowledges is printed as such.
#include "eusci_b_block.h"
#include "trellow.h"

namespace {
constexpr std::uint16_t kDisplay = 0x3C;
// Control bytes: every byte after is a command, or every byte display data.
constexpr std::uint8_t kCommands = 0x00, kData = 0x40;
constexpr std::uint8_t kSetup[] = {0xAE, 0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7, 0x8D, 0x14, 0xAF};

// The byte for column `c` of page `p`: the border and the line y = x / 2.
std::uint8_t pixels(unsigned p, unsigned c)
{
    unsigned b = 0;
    if (c == 0 || c == 127) b = 0xFF;
    if (p == 0) b |= 0x01;
    if (p == 7) b |= 0x80;
    if (c / 2 / 8 == p) b |= 1u << (c / 2 % 8);
    return static_cast<std::uint8_t>(b);
}

bool wait_tx()
{
    while ((kB0->IFG & (kTxIfg0 | kNackIfg)) == 0) {
    }
    return (kB0->IFG & kNackIfg) == 0;
}

// One write transfer: the control byte, then `n` bytes from `next(i)`.
template <class Next>
bool transfer(std::uint8_t control, unsigned n, Next next)
{
    kB0->IFG = 0;
    kB0->CTLW0 |= kTr | kTxstt;
    bool ok = wait_tx();
    if (ok) {
        kB0->TXBUF = control;
        for (unsigned i = 0; ok && i < n; ++i) {
            ok = wait_tx();
            if (ok) kB0->TXBUF = next(i);
        }
        ok = ok && wait_tx();
    }
    i2c_stop();
    return ok;
}
} // namespace

int main()
{
    i2c_controller_on_p1(kDisplay);
    const bool drawn = transfer(kCommands, sizeof kSetup, [](unsigned i) { return kSetup[i]; }) &&
                       transfer(kData, 1024, [](unsigned i) { return pixels(i / 128, i % 128); });
    if (drawn) uart_println("display drawn");
    else uart_println("no display at 0x%02x", kDisplay);
    for (;;) asm volatile("wfi" ::: "memory");
}
