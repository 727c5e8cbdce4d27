// The shipped exercise with all four timers running and nobody waiting on
// them: no interrupt enabled, every output in mode 0, so the board has
// nothing to schedule for them. For the benchmark against the shipped image.
#include "trellow.h"

#include "timer_a_bits.h"

using namespace timer_a;

int main()
{
    TIMER_A0->CCR[0] = 999;
    TIMER_A0->CCR[1] = 100;
    TIMER_A0->CTL = kSmclk | kUp | kClear;
    TIMER_A1->CCR[1] = 0x8000;
    TIMER_A1->CTL = kSmclk | kContinuous | kClear;
    TIMER_A2->CCR[0] = 300;
    TIMER_A2->CTL = kSmclk | kUpDown | kClear;
    TIMER_A3->CCR[0] = 32767;
    TIMER_A3->CTL = kAclk | kUp | kClear;
    exercise_5();
}
