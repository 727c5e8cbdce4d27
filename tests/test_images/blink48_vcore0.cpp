// The 48 MHz blink with the PCM step left out: the DCO at 48 MHz while the
// core is still at VCORE0.
#define BLINK48_IN_VCORE0
#include "blink48.cpp"
