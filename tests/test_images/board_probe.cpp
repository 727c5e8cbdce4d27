// A board that brings itself up and then idles, so that a test can call the
// board helpers and the exercise steps one at a time, as a debugger would.
//
// toggle is inline, so it gets an out-of-line wrapper here; uart_println
// gets one that takes its format at run time, so that one image serves every
// text a test wants to send. main names everything a test calls or writes,
// so that the linker keeps it although nothing in the image calls it.
#include "board/system_msp432p401r.h"
#include "trellow.h"

extern "C" {

// A test writes the format here before it calls probe_println.
char probe_format[512];

// A counter in static storage for print_and_increment to work on.
std::uint32_t probe_counter;

[[gnu::noinline]] void probe_toggle(std::uint8_t LEDpins) { toggle(LEDpins); }

[[gnu::noinline]] void probe_println(const char* format, unsigned first, unsigned second)
{
    uart_println(format, first, second);
}
}

int main()
{
    // Handing the addresses to an (empty) asm statement is a use the
    // compiler must keep, and so a reference the linker sees.
    asm volatile("" ::"r"(probe_format), "r"(&probe_counter), "r"(probe_toggle), "r"(probe_println),
                 "r"(exercise_5_iteration), "r"(print_and_increment), "r"(SystemCoreClockUpdate));
    halt();
}
