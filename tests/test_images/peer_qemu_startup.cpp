// The peer probe on QEMU's mps2-an386 machine: its own vector table and
// start-up (code at 0, SRAM at 0x20000000), the log on the CMSDK UART at
// 0x40004000, and the end through semihosting, so that qemu-system-arm
// exits when the log is complete.
#include <cstdint>
#include <cstring>

#include "peer_platform.h"

extern "C" {

extern char __stack_top[];
extern char __bss_start__[];
extern char __bss_end__[];
extern char __data_start__[];
extern char __data_end__[];
extern char __data_load__[];

int main();
void probe_vector();

[[noreturn, gnu::naked]] void qemu_reset()
{
    // FPU access (CP10, CP11) before any C code may use FP registers.
    asm("ldr   r0, =0xE000ED88\n\t"
        "ldr   r1, [r0]\n\t"
        "orr   r1, r1, #0x00F00000\n\t"
        "str   r1, [r0]\n\t"
        "dsb\n\t"
        "isb\n\t"
        "b     qemu_start_c\n\t"
        ".ltorg");
}

[[noreturn]] void qemu_start_c()
{
    std::memset(__bss_start__, 0, static_cast<std::size_t>(__bss_end__ - __bss_start__));
    std::memcpy(__data_start__, __data_load__, static_cast<std::size_t>(__data_end__ - __data_start__));
    main();
    platform_finish();
}

using Vector = void (*)();

// Only until the probe moves VTOR to its own table: every exception goes to
// the probe's dispatcher, which reports what it did not expect and ends.
[[gnu::section(".vectors"), gnu::used]] const Vector qemu_vectors[16] = {
    reinterpret_cast<Vector>(__stack_top),
    qemu_reset,
    probe_vector, probe_vector, probe_vector, probe_vector, probe_vector,
    nullptr, nullptr, nullptr, nullptr,
    probe_vector, probe_vector, nullptr, probe_vector, probe_vector,
};

namespace {

struct CmsdkUart {
    volatile std::uint32_t data;
    volatile std::uint32_t state;
    volatile std::uint32_t ctrl;
    volatile std::uint32_t intstatus;
    volatile std::uint32_t bauddiv;
};

CmsdkUart& uart0()
{
    return *reinterpret_cast<CmsdkUart*>(0x4000'4000u);
}

constexpr std::uint32_t kTxFull = 1u << 0;  // STATE
constexpr std::uint32_t kTxEnable = 1u << 0; // CTRL

void put_char(char c)
{
    while ((uart0().state & kTxFull) != 0) {
    }
    uart0().data = static_cast<std::uint8_t>(c);
}

} // namespace

void platform_init()
{
    uart0().bauddiv = 16; // the least the block accepts; QEMU ignores the rate
    uart0().ctrl = kTxEnable;
}

void platform_put_line(const char* line)
{
    for (const char* p = line; *p != '\0'; ++p) put_char(*p);
    put_char('\n');
}

// Semihosting SYS_EXIT with ADP_Stopped_ApplicationExit.
void platform_finish()
{
    asm volatile("mov r0, #0x18\n\t"
                 "ldr r1, =0x20026\n\t"
                 "bkpt 0xAB\n\t"
                 ".ltorg" ::: "r0", "r1", "memory");
    for (;;) {
        asm volatile("");
    }
}
}
