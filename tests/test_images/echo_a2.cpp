// eUSCI_A2 at 9600 baud 8N1 (SMCLK / 312) on P3.2/P3.3 sends back every
// byte it receives, polled; the host line on A0 stays silent.
#include "eusci_a_block.h"
#include "trellow.h"

namespace {
constexpr std::uint16_t kUcRxIfg = 1u << 0;
} // namespace

int main()
{
    a2_at_9600();
    for (;;) {
        while ((kA2->IFG & kUcRxIfg) == 0) {
        }
        const std::uint16_t c = kA2->RXBUF;
        while ((kA2->IFG & kUcTxIfg) == 0) {
        }
        kA2->TXBUF = c;
    }
}
