// Exercise 3: 25 passes with a wait that grows by 3000 increments per pass,
// then a closing line and a stop.
#include "trellow.h"

void exercise_3()
{
    // Kept across entries: static initialisation sets it once.
    static std::uint32_t delay = 0;

    std::uint32_t counter = 0;
    while (counter < 25) {
        toggle(1);
        uart_println("counter = %u", static_cast<unsigned>(counter));
        counter = counter + 1;
        delay = delay + 3000;
        volatile std::uint32_t i = 0;
        while (i < delay) {
            i = i + 1;
        }
    }
    uart_println("Congrat's! You completed task 3 :-) ");
    halt();
}
