// Board bring-up and the bookkeeping of the core clock frequency.
#pragma once

#include <cstdint>

extern "C" {

// Master clock (MCLK) frequency in Hz. Starts at 3000000, the frequency
// SystemInit sets up; only SystemCoreClockUpdate changes it.
extern std::uint32_t SystemCoreClock;

// Puts the chip into the state the rest of the firmware assumes: FPU on,
// watchdog held, all SRAM on, MCLK and SMCLK at 3 MHz from the DCO, flash
// read buffering off, LEDs off as outputs, eUSCI_A0 running as a UART at
// 3 MHz / 26. Runs before static storage is initialised, so it touches none.
void SystemInit(void);

// Recomputes SystemCoreClock from the live clock-system registers and the
// factory calibration table.
void SystemCoreClockUpdate(void);
}
