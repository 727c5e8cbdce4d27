// Exercise 4: exercise 3's passes, with the printing and counting of each
// pass done through the counter's address.
#include "trellow.h"

void print_and_increment(std::uint32_t* value)
{
    uart_println("counter = %u", static_cast<unsigned>(*value));
    *value = *value + 1;
}

void exercise_4()
{
    // Kept across entries: static initialisation sets it once.
    static std::uint32_t delay = 0;

    std::uint32_t counter = 0;
    while (counter < 25) {
        toggle(1);
        print_and_increment(&counter);
        delay = delay + 3000;
        volatile std::uint32_t i = 0;
        while (i < delay) {
            i = i + 1;
        }
    }
    uart_println("Congrat's! You completed task 4 :-) ");
    halt();
}
