// The exception vector table and the reset and default handlers.
//
// Every handler name but Reset_Handler is a weak alias of Default_Handler, so
// a module that defines, say, SysTick_Handler takes its entry over at link
// time without touching the table. Reset_Handler and Default_Handler are weak
// themselves for the same reason.

#include <cstdint>

#include "board/system_msp432p401r.h"

extern "C" {

// Top of the stack, from the linker script; the core loads it into MSP.
extern char __STACK_END[];

// The run-time start-up (board/runtime_startup.cpp).
[[noreturn]] void _c_int00(void);

// Runs before the C environment exists: only the stack the vector table
// provides is usable. SystemInit touches no static storage for that reason.
// The hand-over is a plain branch: nothing here runs after it, and what this
// frame left on the stack is dropped when _c_int00 resets the stack pointer.
[[gnu::naked, gnu::weak, noreturn]] void Reset_Handler(void)
{
    asm("bl SystemInit\n\t"
        "b _c_int00");
}

// Every unexpected exception parks here until the next reset. (Not declared
// noreturn: its aliases stand for handlers that a module may define as
// ordinary returning functions.)
[[gnu::naked, gnu::weak]] void Default_Handler(void)
{
    asm("b .");
}

#define TRELLOW_DEFAULT_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))
TRELLOW_DEFAULT_HANDLER(NMI_Handler);
TRELLOW_DEFAULT_HANDLER(HardFault_Handler);
TRELLOW_DEFAULT_HANDLER(MemManage_Handler);
TRELLOW_DEFAULT_HANDLER(BusFault_Handler);
TRELLOW_DEFAULT_HANDLER(UsageFault_Handler);
TRELLOW_DEFAULT_HANDLER(SVC_Handler);
TRELLOW_DEFAULT_HANDLER(DebugMon_Handler);
TRELLOW_DEFAULT_HANDLER(PendSV_Handler);
TRELLOW_DEFAULT_HANDLER(SysTick_Handler);
TRELLOW_DEFAULT_HANDLER(PSS_IRQHandler);
TRELLOW_DEFAULT_HANDLER(CS_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PCM_IRQHandler);
TRELLOW_DEFAULT_HANDLER(WDT_A_IRQHandler);
TRELLOW_DEFAULT_HANDLER(FPU_IRQHandler);
TRELLOW_DEFAULT_HANDLER(FLCTL_IRQHandler);
TRELLOW_DEFAULT_HANDLER(COMP_E0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(COMP_E1_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA0_0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA0_N_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA1_0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA1_N_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA2_0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA2_N_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA3_0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(TA3_N_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIA0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIA1_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIA2_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIA3_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIB0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIB1_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIB2_IRQHandler);
TRELLOW_DEFAULT_HANDLER(EUSCIB3_IRQHandler);
TRELLOW_DEFAULT_HANDLER(ADC14_IRQHandler);
TRELLOW_DEFAULT_HANDLER(T32_INT1_IRQHandler);
TRELLOW_DEFAULT_HANDLER(T32_INT2_IRQHandler);
TRELLOW_DEFAULT_HANDLER(T32_INTC_IRQHandler);
TRELLOW_DEFAULT_HANDLER(AES256_IRQHandler);
TRELLOW_DEFAULT_HANDLER(RTC_C_IRQHandler);
TRELLOW_DEFAULT_HANDLER(DMA_ERR_IRQHandler);
TRELLOW_DEFAULT_HANDLER(DMA_INT3_IRQHandler);
TRELLOW_DEFAULT_HANDLER(DMA_INT2_IRQHandler);
TRELLOW_DEFAULT_HANDLER(DMA_INT1_IRQHandler);
TRELLOW_DEFAULT_HANDLER(DMA_INT0_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PORT1_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PORT2_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PORT3_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PORT4_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PORT5_IRQHandler);
TRELLOW_DEFAULT_HANDLER(PORT6_IRQHandler);
#undef TRELLOW_DEFAULT_HANDLER

using Vector = void (*)(void);

// Entry i serves exception i; interrupt n of the chip is entry 16 + n.
// Entry 0 is the initial stack pointer, not a handler.
extern const Vector interruptVectors[57];
[[gnu::section(".intvecs"), gnu::used]] const Vector interruptVectors[57] = {
    reinterpret_cast<Vector>(__STACK_END),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr, // 7..10 reserved
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr, // 13 reserved
    PendSV_Handler,
    SysTick_Handler,
    PSS_IRQHandler, // interrupt 0
    CS_IRQHandler,
    PCM_IRQHandler,
    WDT_A_IRQHandler,
    FPU_IRQHandler,
    FLCTL_IRQHandler,
    COMP_E0_IRQHandler,
    COMP_E1_IRQHandler,
    TA0_0_IRQHandler,
    TA0_N_IRQHandler,
    TA1_0_IRQHandler,
    TA1_N_IRQHandler,
    TA2_0_IRQHandler,
    TA2_N_IRQHandler,
    TA3_0_IRQHandler,
    TA3_N_IRQHandler,
    EUSCIA0_IRQHandler,
    EUSCIA1_IRQHandler,
    EUSCIA2_IRQHandler,
    EUSCIA3_IRQHandler,
    EUSCIB0_IRQHandler,
    EUSCIB1_IRQHandler,
    EUSCIB2_IRQHandler,
    EUSCIB3_IRQHandler,
    ADC14_IRQHandler,
    T32_INT1_IRQHandler,
    T32_INT2_IRQHandler,
    T32_INTC_IRQHandler,
    AES256_IRQHandler,
    RTC_C_IRQHandler,
    DMA_ERR_IRQHandler,
    DMA_INT3_IRQHandler,
    DMA_INT2_IRQHandler,
    DMA_INT1_IRQHandler,
    DMA_INT0_IRQHandler,
    PORT1_IRQHandler,
    PORT2_IRQHandler,
    PORT3_IRQHandler,
    PORT4_IRQHandler,
    PORT5_IRQHandler,
    PORT6_IRQHandler, // interrupt 40
};
static_assert(sizeof interruptVectors == 228);
}
