// The peer probe on the virtual board: the chip's own vector table and
// start-up bring the UART up, the log goes out on eUSCI_A0, and the end is
// the park loop.
#include "peer_platform.h"

#include "trellow.h"

extern "C" {

void platform_init() {}

void platform_put_line(const char* line)
{
    uart_println("%s", line);
}

void platform_finish()
{
    halt();
}
}
