// The MSP432P401R's addresses as the tests name them: written down here from
// the chip's memory map, apart from the simulator's own table, so that a test
// checks that table instead of restating it.
#pragma once

#include <cstdint>

namespace trellow::test::addresses {

// Memory.
inline constexpr std::uint32_t kTlvBase = 0x0020'1000;
inline constexpr std::uint32_t kTlvWindow = 0x1000;
inline constexpr std::uint32_t kSramEnd = 0x2001'0000; // the initial stack pointer
inline constexpr std::uint32_t kUnmapped = 0x3000'0000; // no region: a bus fault

// eUSCI_A0, the serial line.
inline constexpr std::uint32_t kUartBase = 0x4000'1000;
inline constexpr std::uint32_t kUartCtlw0 = 0x4000'1000;
inline constexpr std::uint32_t kUartBrw = 0x4000'1006;
inline constexpr std::uint32_t kUartMctlw = 0x4000'1008;
inline constexpr std::uint32_t kUartTxbuf = 0x4000'100E;
inline constexpr std::uint32_t kUartIfg = 0x4000'101C;

// Ports 1 and 2 (the LEDs, the UART pins).
inline constexpr std::uint32_t kDioBase = 0x4000'4C00;
inline constexpr std::uint32_t kP1Out = 0x4000'4C02;
inline constexpr std::uint32_t kP2Out = 0x4000'4C03;
inline constexpr std::uint32_t kP1Dir = 0x4000'4C04;
inline constexpr std::uint32_t kP2Dir = 0x4000'4C05;
inline constexpr std::uint32_t kP1Sel0 = 0x4000'4C0A;
inline constexpr std::uint32_t kP1Sel1 = 0x4000'4C0C;
inline constexpr std::uint32_t kPjSel0 = 0x4000'4D2A;

// WDT_A.
inline constexpr std::uint32_t kWdtCtl = 0x4000'480C;
inline constexpr std::uint32_t kWdtHeld = 0x6980; // what reads back after password | HOLD

// CS, the clock system.
inline constexpr std::uint32_t kCsKey = 0x4001'0400;
inline constexpr std::uint32_t kCsCtl0 = 0x4001'0404;
inline constexpr std::uint32_t kCsCtl1 = 0x4001'0408;
inline constexpr std::uint32_t kCsCtl2 = 0x4001'040C;
inline constexpr std::uint32_t kCsClken = 0x4001'0430;
inline constexpr std::uint32_t kCsIfg = 0x4001'0448;
inline constexpr std::uint32_t kCsClrIfg = 0x4001'0450;

// FLCTL, the flash read wait states.
inline constexpr std::uint32_t kBank0RdCtl = 0x4001'1010;
inline constexpr std::uint32_t kBank1RdCtl = 0x4001'1014;

// The system control space and SYSCTL.
inline constexpr std::uint32_t kScbBase = 0xE000'ED00;
inline constexpr std::uint32_t kCpacr = 0xE000'ED88;
inline constexpr std::uint32_t kSramBankEn = 0xE004'3014;

} // namespace trellow::test::addresses
