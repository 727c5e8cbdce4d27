// main puts the UART back into software reset and then stores to TXBUF for
// ever: every store is a guest error, and the same one.
#include <cstdint>

#include "board/msp432p401r.h"

int main()
{
    constexpr std::uint16_t swrst = 1u << 0;
    EUSCI_A0->CTLW0 = static_cast<std::uint16_t>(EUSCI_A0->CTLW0 | swrst);
    for (;;) EUSCI_A0->TXBUF = 'x';
}
