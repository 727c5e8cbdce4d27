// The board helpers every exercise uses, and the exercise entries.
//
// toggle and uart_println are inline functions with external linkage: every
// module that includes this header carries a definition, and the linker keeps
// one of each (and so exactly one print_buffer) in the image.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "board/msp432p401r.h"

// C linkage throughout: the symbols carry the plain names, for a debugger or
// the virtual board to find.
extern "C" {

// Inverts the LED elements selected by LEDpins: bit 0 LED1 (P1.0), bits 1..3
// the red, green and blue elements of LED2 (P2.0..P2.2); bits 4..7 ignored.
// Both latches are read and written back on every call, port 1 first.
inline void toggle(std::uint8_t LEDpins)
{
    P1->OUT = static_cast<std::uint8_t>(P1->OUT ^ (LEDpins & 0x01u));
    P2->OUT = static_cast<std::uint8_t>(P2->OUT ^ ((LEDpins & 0x0Eu) >> 1));
}

// Formats one line (at most 255 characters) and sends it on eUSCI_A0,
// followed by CR LF. Returns once the LF is in TXBUF. Not reentrant: all
// callers share print_buffer and the transmitter.
[[gnu::format(printf, 1, 2)]] inline void uart_println(const char* str, ...)
{
    static char print_buffer[256];

    // TXIFG rises when TXBUF can take the next byte; writing TXBUF clears it.
    constexpr std::uint16_t txifg = 0x0002;
    auto send = [](std::uint8_t byte) {
        while ((EUSCI_A0->IFG & txifg) == 0) {
        }
        EUSCI_A0->TXBUF = byte;
    };

    va_list lst;
    va_start(lst, str);
    std::vsnprintf(print_buffer, sizeof print_buffer, str, lst);
    va_end(lst);

    for (const char* p = print_buffer; *p != '\0'; ++p) {
        send(static_cast<std::uint8_t>(*p));
    }
    send('\r');
    send('\n');
}

// Exercise entries: each takes over the board and never returns.
[[noreturn]] void exercise_2();
[[noreturn]] void exercise_3();
[[noreturn]] void exercise_4();
[[noreturn]] void exercise_5();

// Exercise 4's helper: prints the counter at `value`, then advances it.
void print_and_increment(std::uint32_t* value);

// One pass of exercise 5, for the pass whose counter value is `counter`:
// blink LED1 with one colour of LED2, then print the counter.
void exercise_5_iteration(std::uint32_t counter);

// The empty endless loop that ends an exercise. The asm statement keeps the
// loop a side effect the compiler must honour (a side-effect-free endless
// loop is undefined in C++); it compiles to one branch to itself.
[[noreturn]] inline void halt()
{
    for (;;) {
        asm volatile("");
    }
}
}
