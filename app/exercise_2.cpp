// Exercise 2: a free-running counter. LED1 flips and one numbered line goes
// out on every pass, with a fixed wait after each line.
#include "trellow.h"

void exercise_2()
{
    std::uint32_t counter = 0;
    volatile std::uint16_t i = 0;
    for (;;) {
        toggle(1);
        uart_println("counter value: %u", static_cast<unsigned>(counter));
        counter = counter + 1;
        i = 0;
        while (i < 50000) {
            i = i + 1;
        }
    }
}
