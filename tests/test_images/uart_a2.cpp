// A second UART: eUSCI_A2 at 9600 baud 8N1 from the 3 MHz SMCLK start-up
// leaves (BRW 312), on P3.2/P3.3 as PMAP maps them by default, sending one
// line polled on UCTXIFG and then sleeping.
#include "eusci_a_block.h"
#include "trellow.h"

int main()
{
    a2_at_9600();
    for (const char* c = "A2 9600\r\n"; *c != '\0'; ++c) {
        while ((kA2->IFG & kUcTxIfg) == 0) {
        }
        kA2->TXBUF = static_cast<std::uint8_t>(*c);
    }
    for (;;) asm volatile("wfi" ::: "memory");
}
