// main sends one line and returns, which no exercise ever does.
#include "trellow.h"

int main()
{
    uart_println("main returns");
    return 0;
}
