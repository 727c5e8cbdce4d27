// Exercise 5, the shipped one: LED1 blinks together with LED2's red, green
// and blue in turn, and each blink is numbered on the serial port.
#include "trellow.h"

namespace {
constexpr std::uint32_t blink_delay = 100000;

void wait()
{
    volatile std::uint32_t i = 0;
    while (i < blink_delay) {
        i = i + 1;
    }
}
} // namespace

void exercise_5_iteration(std::uint32_t counter)
{
    const auto activeLED = static_cast<std::uint8_t>((1u << ((counter % 3u) + 1u)) | 1u);
    toggle(activeLED);
    wait();
    toggle(activeLED);
    wait();
    uart_println("counter = %u", static_cast<unsigned>(counter));
}

void exercise_5()
{
    for (std::uint32_t counter = 0;; counter = counter + 1) {
        exercise_5_iteration(counter);
    }
}
