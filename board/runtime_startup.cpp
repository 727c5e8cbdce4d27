// The run-time start-up: from Reset_Handler's branch to main.
//
// Reset_Handler runs SystemInit on the stack the vector table gave the core
// and then branches here. Until step 3 has finished there is no C
// environment: .bss holds garbage, .data holds garbage, so steps 1 and 2 are
// written in assembly and touch only registers and the stack pointer.
//
// Steps, in order:
//   1. FPU access again     - the start-up does not count on the board's
//                             SystemInit having done it, and C code may use
//                             FP registers from here on.
//   2. Stack pointer        - start from the top of the stack, whatever
//                             Reset_Handler left behind.
//   3. Static storage       - zero .bss, then copy .data's initial values
//                             from flash: static variables get their values.
//   4. Constructors         - static objects are built before main sees them.
//   5. main                 - argument count 0, no argument vector.
//   6. Exit, status 1       - main is not meant to return; if it does, run
//                             the exit hooks and stop for good.
//
// The C library needs nothing set up beyond that: the integer-only formatted
// output linked here keeps no state of its own and uses no thread-local
// storage (errno is thread-local in this library; the linker script refuses
// an image that links any). memset and memcpy in step 3 are safe before the
// C environment exists for the same reason: they touch only their arguments.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bounds from the linker script.
extern "C" {
extern char __bss_start__[];
extern char __bss_end__[];
extern char __data_start__[];
extern char __data_end__[];
extern char __data_load__[];

using Hook = void (*)(void);
extern const Hook __preinit_array_start[];
extern const Hook __preinit_array_end[];
extern const Hook __init_array_start[];
extern const Hook __init_array_end[];
extern const Hook __fini_array_start[];
extern const Hook __fini_array_end[];

// The program's main, called by its symbol: C++ does not let code name
// ::main, and the start-up is the one place that calls it.
int trellow_main(int argc, char** argv) asm("main");

[[noreturn]] void _c_int00(void);
[[noreturn]] void trellow_start_c_environment(void);
[[noreturn]] void trellow_exit(int status);
[[noreturn]] void trellow_exit_loop(int status);
}

namespace {

void run_hooks(const Hook* first, const Hook* last)
{
    for (const Hook* hook = first; hook != last; ++hook) {
        (*hook)();
    }
}

} // namespace

extern "C" {

// Steps 1 and 2. No C environment yet: registers and the stack pointer only.
[[gnu::naked, noreturn]] void _c_int00(void)
{
    asm(
        // 1. FPU access: CP10 and CP11 full access in CPACR (0xE000ED88),
        //    with the barriers that make it take effect before any FP use.
        "ldr   r0, =0xE000ED88\n\t"
        "ldr   r1, [r0]\n\t"
        "orr   r1, r1, #0x00F00000\n\t"
        "str   r1, [r0]\n\t"
        "dsb\n\t"
        "isb\n\t"
        // 2. Stack pointer: __stack + __STACK_SIZE, rounded down to 8 as the
        //    procedure call standard wants it at a public interface.
        "ldr   r0, =__stack\n\t"
        "ldr   r1, =__STACK_SIZE\n\t"
        "add   r0, r0, r1\n\t"
        "bic   r0, r0, #7\n\t"
        "mov   sp, r0\n\t"
        "b     trellow_start_c_environment\n\t"
        ".ltorg");
}

// Steps 3 to 6. Step 3 first builds the C environment the rest relies on.
void trellow_start_c_environment(void)
{
    // 3. Static storage: zero-fill .bss, then copy .data from its load image.
    std::memset(__bss_start__, 0, static_cast<std::size_t>(__bss_end__ - __bss_start__));
    std::memcpy(__data_start__, __data_load__, static_cast<std::size_t>(__data_end__ - __data_start__));

    // 4. Constructors of static objects.
    run_hooks(__preinit_array_start, __preinit_array_end);
    run_hooks(__init_array_start, __init_array_end);

    // 5. main, with no arguments: argument count 0, no argument vector.
    trellow_main(0, nullptr);

    // 6. main returned: the program ends with status 1.
    trellow_exit(1);
}

// Runs the exit hooks (destructors of static objects, last built first) and
// stops.
void trellow_exit(int status)
{
    for (const Hook* hook = __fini_array_end; hook != __fini_array_start;) {
        --hook;
        (*hook)();
    }
    trellow_exit_loop(status);
}

// The end of the program: one branch to itself, left only by a reset. The
// status has no one to go to on this board; it stays in r0 for a debugger.
[[gnu::naked, noreturn]] void trellow_exit_loop(int)
{
    asm("b .");
}
}
