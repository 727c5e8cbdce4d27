// The 48 MHz blink with the flash wait state left out: VCORE1 as it
// should be, but bank 0 read at 48 MHz with none.
#define BLINK48_NO_WAIT_STATE
#include "blink48.cpp"
