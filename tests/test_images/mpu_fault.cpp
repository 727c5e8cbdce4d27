// The MPU guarding 32 bytes of SRAM: region 1 over `guard`, no access and
// execute-never, with PRIVDEFENA giving privileged code the default map
// everywhere else. A load from guard[3] takes MemManage (enabled in
// SHCSR); a store to guard[5] with MemManage disabled escalates to
// HardFault. Each handler notes CFSR, MMFAR and HFSR, turns the MPU off
// and returns, so the access is made again and succeeds; main prints
// what was noted on the UART.
#include "trellow.h"

namespace {
auto* const kShcsr = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED24);
auto* const kCfsr = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED28);
auto* const kHfsr = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED2C);
auto* const kMmfar = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED34);
auto* const kMpuCtrl = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED94);
auto* const kMpuRnr = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED98);
auto* const kMpuRbar = reinterpret_cast<volatile std::uint32_t*>(0xE000'ED9C);
auto* const kMpuRasr = reinterpret_cast<volatile std::uint32_t*>(0xE000'EDA0);

constexpr std::uint32_t kMemFaultEna = 1u << 16;
constexpr std::uint32_t kEnable = 1u << 0, kPrivDefEna = 1u << 2;

alignas(32) volatile std::uint32_t guard[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct Noted {
    std::uint32_t cfsr, mmfar, hfsr;
    unsigned handler; // 4 MemManage, 3 HardFault
};
volatile Noted noted;

void note(unsigned handler)
{
    noted.cfsr = *kCfsr;
    noted.mmfar = *kMmfar;
    noted.hfsr = *kHfsr;
    noted.handler = handler;
    *kCfsr = noted.cfsr;
    *kHfsr = noted.hfsr;
    *kMpuCtrl = 0;
    asm volatile("dsb\n\tisb" ::: "memory");
}

void guard_on()
{
    *kMpuRnr = 1;
    *kMpuRbar = reinterpret_cast<std::uint32_t>(&guard[0]);
    *kMpuRasr = (1u << 28) | (0u << 24) | (4u << 1) | 1u; // XN, AP no access, 32 bytes, enabled
    *kMpuCtrl = kEnable | kPrivDefEna;
    asm volatile("dsb\n\tisb" ::: "memory");
}

void report(const char* what, std::uint32_t value)
{
    uart_println("%s: handler %u, value %lu, CFSR 0x%08lx, MMFAR 0x%08lx, HFSR 0x%08lx", what, noted.handler,
                 static_cast<unsigned long>(value), static_cast<unsigned long>(noted.cfsr),
                 static_cast<unsigned long>(noted.mmfar), static_cast<unsigned long>(noted.hfsr));
}
} // namespace

extern "C" void MemManage_Handler(void) { note(4); }
extern "C" void HardFault_Handler(void) { note(3); }

int main()
{
    uart_println("guard at 0x%08lx", static_cast<unsigned long>(reinterpret_cast<std::uint32_t>(&guard[0])));
    *kShcsr |= kMemFaultEna;
    guard_on();
    const std::uint32_t v = guard[3];
    report("load", v);

    *kShcsr &= ~kMemFaultEna;
    guard_on();
    guard[5] = 60;
    report("store", guard[5]);
    for (;;) asm volatile("wfi" ::: "memory");
}
