// The DMA controller two ways: a 1 KiB memory-to-memory copy on channel 7
// (auto-request, words, 16 per arbitration, one software trigger), checked
// word by word, and a line sent on eUSCI_A0 by channel 0 from its TXIFG
// trigger (basic, bytes, the destination fixed at TXBUF), DMA_INT1 waking
// main when it is through.
#include "trellow.h"

namespace {
struct DmaChip {
    volatile std::uint32_t DEVICE_CFG, SW_CHTRIG, reserved0[2], CH_SRCCFG[8], reserved1[52], INT1_SRCCFG,
        INT2_SRCCFG, INT3_SRCCFG, reserved2, INT0_SRCFLG, INT0_CLRFLG;
};
struct DmaController {
    volatile std::uint32_t STAT, CFG, CTLBASE, ALTBASE, WAITSTAT, SWREQ, USEBURSTSET, USEBURSTCLR, REQMASKSET,
        REQMASKCLR, ENASET, ENACLR, ALTSET, ALTCLR, PRIOSET, PRIOCLR, reserved[3], ERRCLR;
};
static_assert(__builtin_offsetof(DmaChip, INT1_SRCCFG) == 0x100);
static_assert(__builtin_offsetof(DmaController, ERRCLR) == 0x4C);
auto* const kDma = reinterpret_cast<DmaChip*>(0x4000'E000);
auto* const kUdma = reinterpret_cast<DmaController*>(0x4000'F000);
auto* const kIser1 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E104);

struct Structure {
    const volatile void* src_end;
    volatile void* dst_end;
    std::uint32_t control;
    std::uint32_t unused;
};
// Primary structures of the eight channels, then the alternate ones.
alignas(256) volatile Structure table[16];

constexpr std::uint32_t kBasic = 1, kAuto = 2;
constexpr std::uint32_t control(std::uint32_t cycle, std::uint32_t n, std::uint32_t size, std::uint32_t r_power,
                                std::uint32_t src_inc, std::uint32_t dst_inc)
{
    return cycle | (n - 1) << 4 | r_power << 14 | size << 24 | src_inc << 26 | size << 28 | dst_inc << 30;
}
constexpr std::uint32_t kNoIncrement = 3;

constexpr std::uint32_t kWords = 256;
std::uint32_t source[kWords];
std::uint32_t copy[kWords];
const char kLine[] = "sent by the DMA\r\n";

volatile bool line_done = false;
} // namespace

extern "C" void DMA_INT1_IRQHandler(void) { line_done = true; }

int main()
{
    std::uint32_t x = 0x1234'5678;
    for (std::uint32_t& w : source) w = x = x * 1'664'525u + 1'013'904'223u;

    kUdma->CTLBASE = reinterpret_cast<std::uint32_t>(&table[0]);
    kUdma->CFG = 1;
    table[7].src_end = &source[kWords - 1];
    table[7].dst_end = &copy[kWords - 1];
    table[7].control = control(kAuto, kWords, 2, 4, 2, 2);
    kUdma->ENASET = 1u << 7;
    kDma->SW_CHTRIG = 1u << 7;
    while ((kDma->INT0_SRCFLG & (1u << 7)) == 0) {
    }
    kDma->INT0_CLRFLG = 1u << 7;
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < kWords; ++i) wrong += copy[i] != source[i];
    uart_println("dma copy: %lu words, %lu differ", static_cast<unsigned long>(kWords), static_cast<unsigned long>(wrong));

    // Channel 0's source 1 is eUSCI_A0's transmit flag; its completion goes to DMA_INT1.
    table[0].src_end = &kLine[sizeof kLine - 2];
    table[0].dst_end = &EUSCI_A0->TXBUF;
    table[0].control = control(kBasic, sizeof kLine - 1, 0, 0, 0, kNoIncrement);
    kDma->CH_SRCCFG[0] = 1;
    kDma->INT1_SRCCFG = 1u << 5 | 0;
    *kIser1 = 1u << (33 - 32);
    kUdma->ENASET = 1u << 0;
    while (!line_done) asm volatile("wfi" ::: "memory");
    uart_println("dma uart: done");
    for (;;) asm volatile("wfi" ::: "memory");
}
