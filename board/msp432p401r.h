// Register blocks of the MSP432P401R that this firmware touches, declared by
// hand: one plain volatile struct per block, members at their hardware
// offsets, gaps spelled out as `reserved` members. Only the registers the
// firmware uses or that sit between them are named; the layout is pinned by
// static_asserts so a typo in a gap cannot shift a register silently.
//
// Member widths are the access widths: the compiler emits exactly one load or
// store of that width per member access (port registers are bytes, eUSCI and
// watchdog registers halfwords, everything else words).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Cortex-M4 system control block, 0xE000ED00.
struct SCB_Type {
    volatile const std::uint32_t CPUID; // 0x00 reset 0x410FC241, read-only
    volatile std::uint32_t ICSR;        // 0x04 reset 0x00000000
    volatile std::uint32_t VTOR;        // 0x08 reset 0x00000000
    volatile std::uint32_t AIRCR;       // 0x0C reset 0xFA050000
    volatile std::uint32_t SCR;         // 0x10 reset 0x00000000
    volatile std::uint32_t CCR;         // 0x14 reset 0x00000200
    volatile std::uint8_t SHP[12];      // 0x18 reset 0x00 each, handler priorities 4..15
    volatile std::uint32_t SHCSR;       // 0x24 reset 0x00000000
    volatile std::uint32_t CFSR;        // 0x28 reset 0x00000000
    volatile std::uint32_t HFSR;        // 0x2C reset 0x00000000
    volatile std::uint32_t DFSR;        // 0x30 reset 0x00000000
    volatile std::uint32_t MMFAR;       // 0x34 reset unknown
    volatile std::uint32_t BFAR;        // 0x38 reset unknown
    volatile std::uint32_t AFSR;        // 0x3C reset 0x00000000
    volatile const std::uint32_t ID[18]; // 0x40..0x87 feature registers, read-only
    volatile std::uint32_t CPACR;       // 0x88 reset 0x00000000; bits 23..20 = CP10, CP11 access
};
static_assert(offsetof(SCB_Type, CPUID) == 0x00);
static_assert(offsetof(SCB_Type, ICSR) == 0x04);
static_assert(offsetof(SCB_Type, VTOR) == 0x08);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SCR) == 0x10);
static_assert(offsetof(SCB_Type, CCR) == 0x14);
static_assert(offsetof(SCB_Type, SHP) == 0x18);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);
static_assert(offsetof(SCB_Type, CFSR) == 0x28);
static_assert(offsetof(SCB_Type, HFSR) == 0x2C);
static_assert(offsetof(SCB_Type, DFSR) == 0x30);
static_assert(offsetof(SCB_Type, MMFAR) == 0x34);
static_assert(offsetof(SCB_Type, BFAR) == 0x38);
static_assert(offsetof(SCB_Type, AFSR) == 0x3C);
static_assert(offsetof(SCB_Type, ID) == 0x40);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);
static_assert(sizeof(SCB_Type) == 0x8C);

// ---------------------------------------------------------------------------
// Watchdog timer WDT_A, 0x40004800. Writes to CTL need password 0x5A in the
// high byte; reads return 0x69 there.
struct WDT_A_Type {
    std::uint16_t reserved0[6];      // 0x00..0x0B
    volatile std::uint16_t CTL;      // 0x0C reset 0x6904 (running, interval 2^15 SMCLK cycles: about 11 ms at 3 MHz)
};
static_assert(offsetof(WDT_A_Type, reserved0) == 0x00);
static_assert(offsetof(WDT_A_Type, CTL) == 0x0C);
static_assert(sizeof(WDT_A_Type) == 0x0E);

// ---------------------------------------------------------------------------
// System controller SYSCTL, 0xE0043000.
struct SYSCTL_Type {
    volatile std::uint32_t REBOOT_CTL;        // 0x00 reset 0x00000000
    volatile std::uint32_t NMI_CTLSTAT;       // 0x04 reset 0x00000007
    volatile std::uint32_t WDTRESET_CTL;      // 0x08 reset 0x00000003
    volatile std::uint32_t PERIHALT_CTL;      // 0x0C reset 0x00004000
    volatile const std::uint32_t SRAM_SIZE;   // 0x10 reset 0x00010000, read-only
    volatile std::uint32_t SRAM_BANKEN;       // 0x14 reset 0x000000FF; highest enabled bank, lower ones follow
};
static_assert(offsetof(SYSCTL_Type, REBOOT_CTL) == 0x00);
static_assert(offsetof(SYSCTL_Type, NMI_CTLSTAT) == 0x04);
static_assert(offsetof(SYSCTL_Type, WDTRESET_CTL) == 0x08);
static_assert(offsetof(SYSCTL_Type, PERIHALT_CTL) == 0x0C);
static_assert(offsetof(SYSCTL_Type, SRAM_SIZE) == 0x10);
static_assert(offsetof(SYSCTL_Type, SRAM_BANKEN) == 0x14);
static_assert(sizeof(SYSCTL_Type) == 0x18);

// ---------------------------------------------------------------------------
// Clock system CS, 0x40010400. Every register but KEY ignores writes unless
// KEY holds 0x695A.
struct CS_Type {
    volatile std::uint32_t KEY;            // 0x00 reset 0x0000A596 (reads 0xA596 while locked)
    volatile std::uint32_t CTL0;           // 0x04 reset 0x00010000: DCO range 1, tune 0
    volatile std::uint32_t CTL1;           // 0x08 reset 0x00000033: MCLK, HSMCLK/SMCLK from DCO, all / 1
    volatile std::uint32_t CTL2;           // 0x0C reset 0x00010003: crystal drive settings
    volatile std::uint32_t CTL3;           // 0x10 reset 0x000000BB: crystal fault counters
    std::uint32_t reserved0[7];            // 0x14..0x2F
    volatile std::uint32_t CLKEN;          // 0x30 reset 0x0000000F; bit 15 REFO at 128 kHz
    volatile const std::uint32_t STAT;     // 0x34 reset 0x00000003, read-only clock status
    std::uint32_t reserved1[2];            // 0x38..0x3F
    volatile std::uint32_t IE;             // 0x40 reset 0x00000000
    std::uint32_t reserved2;               // 0x44
    volatile const std::uint32_t IFG;      // 0x48 reset 0x00000001 (LFXT not running), read-only
    std::uint32_t reserved3;               // 0x4C
    volatile std::uint32_t CLRIFG;         // 0x50 reset 0x00000000, write 1 to clear an IFG bit
    std::uint32_t reserved4;               // 0x54
    volatile std::uint32_t SETIFG;         // 0x58 reset 0x00000000, write 1 to set an IFG bit
};
static_assert(offsetof(CS_Type, KEY) == 0x00);
static_assert(offsetof(CS_Type, CTL0) == 0x04);
static_assert(offsetof(CS_Type, CTL1) == 0x08);
static_assert(offsetof(CS_Type, CTL2) == 0x0C);
static_assert(offsetof(CS_Type, CTL3) == 0x10);
static_assert(offsetof(CS_Type, reserved0) == 0x14);
static_assert(offsetof(CS_Type, CLKEN) == 0x30);
static_assert(offsetof(CS_Type, STAT) == 0x34);
static_assert(offsetof(CS_Type, reserved1) == 0x38);
static_assert(offsetof(CS_Type, IE) == 0x40);
static_assert(offsetof(CS_Type, reserved2) == 0x44);
static_assert(offsetof(CS_Type, IFG) == 0x48);
static_assert(offsetof(CS_Type, reserved3) == 0x4C);
static_assert(offsetof(CS_Type, CLRIFG) == 0x50);
static_assert(offsetof(CS_Type, reserved4) == 0x54);
static_assert(offsetof(CS_Type, SETIFG) == 0x58);
static_assert(sizeof(CS_Type) == 0x5C);

// ---------------------------------------------------------------------------
// Flash controller FLCTL, 0x40011000.
struct FLCTL_Type {
    volatile const std::uint32_t POWER_STAT; // 0x00 reset 0x00000080, read-only
    std::uint32_t reserved0[3];              // 0x04..0x0F
    volatile std::uint32_t BANK0_RDCTL;      // 0x10 reset 0x00000000: read mode 0, wait states 0; bit 4 BUFI, bit 5 BUFD
    volatile std::uint32_t BANK1_RDCTL;      // 0x14 reset 0x00000000: as BANK0_RDCTL
};
static_assert(offsetof(FLCTL_Type, POWER_STAT) == 0x00);
static_assert(offsetof(FLCTL_Type, reserved0) == 0x04);
static_assert(offsetof(FLCTL_Type, BANK0_RDCTL) == 0x10);
static_assert(offsetof(FLCTL_Type, BANK1_RDCTL) == 0x14);
static_assert(sizeof(FLCTL_Type) == 0x18);

// ---------------------------------------------------------------------------
// Digital I/O ports 1 and 2 share one block at 0x40004C00: port 1 owns the
// even byte addresses, port 2 the odd ones. Each type covers the whole pair
// and marks the partner's bytes reserved.
struct DIO_PORT_Odd_Interruptable_Type {
    volatile const std::uint8_t IN;  // 0x00 reset: pin levels, read-only
    std::uint8_t reserved0;          // 0x01 port 2
    volatile std::uint8_t OUT;       // 0x02 reset undefined
    std::uint8_t reserved1;          // 0x03 port 2
    volatile std::uint8_t DIR;       // 0x04 reset 0x00 (all inputs)
    std::uint8_t reserved2;          // 0x05 port 2
    volatile std::uint8_t REN;       // 0x06 reset 0x00
    std::uint8_t reserved3;          // 0x07 port 2
    volatile std::uint8_t DS;        // 0x08 reset 0x00
    std::uint8_t reserved4;          // 0x09 port 2
    volatile std::uint8_t SEL0;      // 0x0A reset 0x00 (general-purpose I/O)
    std::uint8_t reserved5;          // 0x0B port 2
    volatile std::uint8_t SEL1;      // 0x0C reset 0x00
    std::uint8_t reserved6;          // 0x0D port 2
    volatile const std::uint16_t IV; // 0x0E reset 0x0000, read-only
    std::uint8_t reserved7[6];       // 0x10..0x15
    volatile std::uint8_t SELC;      // 0x16 reset 0x00
    std::uint8_t reserved8;          // 0x17 port 2
    volatile std::uint8_t IES;       // 0x18 reset undefined
    std::uint8_t reserved9;          // 0x19 port 2
    volatile std::uint8_t IE;        // 0x1A reset 0x00
    std::uint8_t reserved10;         // 0x1B port 2
    volatile std::uint8_t IFG;       // 0x1C reset 0x00
    std::uint8_t reserved11;         // 0x1D port 2
};
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, IN) == 0x00);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, OUT) == 0x02);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, DIR) == 0x04);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, REN) == 0x06);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, DS) == 0x08);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, SEL0) == 0x0A);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, SEL1) == 0x0C);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, IV) == 0x0E);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, reserved7) == 0x10);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, SELC) == 0x16);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, IES) == 0x18);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, IE) == 0x1A);
static_assert(offsetof(DIO_PORT_Odd_Interruptable_Type, IFG) == 0x1C);
static_assert(sizeof(DIO_PORT_Odd_Interruptable_Type) == 0x1E);

struct DIO_PORT_Even_Interruptable_Type {
    std::uint8_t reserved0;          // 0x00 port 1
    volatile const std::uint8_t IN;  // 0x01 reset: pin levels, read-only
    std::uint8_t reserved1;          // 0x02 port 1
    volatile std::uint8_t OUT;       // 0x03 reset undefined
    std::uint8_t reserved2;          // 0x04 port 1
    volatile std::uint8_t DIR;       // 0x05 reset 0x00 (all inputs)
    std::uint8_t reserved3;          // 0x06 port 1
    volatile std::uint8_t REN;       // 0x07 reset 0x00
    std::uint8_t reserved4;          // 0x08 port 1
    volatile std::uint8_t DS;        // 0x09 reset 0x00
    std::uint8_t reserved5;          // 0x0A port 1
    volatile std::uint8_t SEL0;      // 0x0B reset 0x00 (general-purpose I/O)
    std::uint8_t reserved6;          // 0x0C port 1
    volatile std::uint8_t SEL1;      // 0x0D reset 0x00
    std::uint8_t reserved7[9];       // 0x0E..0x16 (port 1 IV, unused space, port 1 SELC)
    volatile std::uint8_t SELC;      // 0x17 reset 0x00
    std::uint8_t reserved8;          // 0x18 port 1
    volatile std::uint8_t IES;       // 0x19 reset undefined
    std::uint8_t reserved9;          // 0x1A port 1
    volatile std::uint8_t IE;        // 0x1B reset 0x00
    std::uint8_t reserved10;         // 0x1C port 1
    volatile std::uint8_t IFG;       // 0x1D reset 0x00
    volatile const std::uint16_t IV; // 0x1E reset 0x0000, read-only
};
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, IN) == 0x01);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, OUT) == 0x03);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, DIR) == 0x05);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, REN) == 0x07);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, DS) == 0x09);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, SEL0) == 0x0B);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, SEL1) == 0x0D);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, reserved7) == 0x0E);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, SELC) == 0x17);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, IES) == 0x19);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, IE) == 0x1B);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, IFG) == 0x1D);
static_assert(offsetof(DIO_PORT_Even_Interruptable_Type, IV) == 0x1E);
static_assert(sizeof(DIO_PORT_Even_Interruptable_Type) == 0x20);

// ---------------------------------------------------------------------------
// eUSCI_A serial interface (eUSCI_A0 at 0x40001000).
struct EUSCI_A_Type {
    volatile std::uint16_t CTLW0;        // 0x00 reset 0x0001 (held in software reset)
    volatile std::uint16_t CTLW1;        // 0x02 reset 0x0003
    std::uint16_t reserved0;             // 0x04
    volatile std::uint16_t BRW;          // 0x06 reset 0x0000, baud-rate prescaler
    volatile std::uint16_t MCTLW;        // 0x08 reset 0x0000, modulation
    volatile std::uint16_t STATW;        // 0x0A reset 0x0000
    volatile const std::uint16_t RXBUF;  // 0x0C reset 0x0000, read-only
    volatile std::uint16_t TXBUF;        // 0x0E reset 0x0000; a write sends the low byte
    volatile std::uint16_t ABCTL;        // 0x10 reset 0x0000
    volatile std::uint16_t IRCTL;        // 0x12 reset 0x0000
    std::uint16_t reserved1[3];          // 0x14..0x19
    volatile std::uint16_t IE;           // 0x1A reset 0x0000
    volatile std::uint16_t IFG;          // 0x1C reset 0x0002; bit 1 TXIFG: TXBUF can take a byte
    volatile const std::uint16_t IV;     // 0x1E reset 0x0000, read-only
};
static_assert(offsetof(EUSCI_A_Type, CTLW0) == 0x00);
static_assert(offsetof(EUSCI_A_Type, CTLW1) == 0x02);
static_assert(offsetof(EUSCI_A_Type, reserved0) == 0x04);
static_assert(offsetof(EUSCI_A_Type, BRW) == 0x06);
static_assert(offsetof(EUSCI_A_Type, MCTLW) == 0x08);
static_assert(offsetof(EUSCI_A_Type, STATW) == 0x0A);
static_assert(offsetof(EUSCI_A_Type, RXBUF) == 0x0C);
static_assert(offsetof(EUSCI_A_Type, TXBUF) == 0x0E);
static_assert(offsetof(EUSCI_A_Type, ABCTL) == 0x10);
static_assert(offsetof(EUSCI_A_Type, IRCTL) == 0x12);
static_assert(offsetof(EUSCI_A_Type, reserved1) == 0x14);
static_assert(offsetof(EUSCI_A_Type, IE) == 0x1A);
static_assert(offsetof(EUSCI_A_Type, IFG) == 0x1C);
static_assert(offsetof(EUSCI_A_Type, IV) == 0x1E);
static_assert(sizeof(EUSCI_A_Type) == 0x20);

// ---------------------------------------------------------------------------
// Factory calibration table TLV, 0x00201000, read-only words written at the
// factory ("reset" is whatever the factory programmed). The DCO constants are
// IEEE-754 singles stored as raw words.
struct TLV_Type {
    volatile const std::uint32_t TLV_CHECKSUM;        // 0x00
    volatile const std::uint32_t DEVICE_INFO_TAG;     // 0x04
    volatile const std::uint32_t DEVICE_INFO_LEN;     // 0x08
    volatile const std::uint32_t DEVICE_ID;           // 0x0C
    volatile const std::uint32_t HWREV;               // 0x10
    volatile const std::uint32_t BCREV;               // 0x14
    volatile const std::uint32_t ROM_DRVLIB_REV;      // 0x18
    volatile const std::uint32_t DIE_REC_TAG;         // 0x1C
    volatile const std::uint32_t DIE_REC_LEN;         // 0x20
    volatile const std::uint32_t DIE_XPOS;            // 0x24
    volatile const std::uint32_t DIE_YPOS;            // 0x28
    volatile const std::uint32_t WAFER_ID;            // 0x2C
    volatile const std::uint32_t LOT_ID;              // 0x30
    std::uint32_t reserved0[3];                       // 0x34..0x3F
    volatile const std::uint32_t TEST_RESULTS;        // 0x40
    volatile const std::uint32_t CS_CAL_TAG;          // 0x44
    volatile const std::uint32_t CS_CAL_LEN;          // 0x48
    volatile const std::uint32_t DCOIR_FCAL_RSEL04;   // 0x4C internal resistor, ranges 0..4
    volatile const std::uint32_t DCOIR_FCAL_RSEL5;    // 0x50 internal resistor, range 5
    std::uint32_t reserved1[4];                       // 0x54..0x63
    volatile const std::uint32_t DCOIR_CONSTK_RSEL04; // 0x64
    volatile const std::uint32_t DCOIR_CONSTK_RSEL5;  // 0x68
    volatile const std::uint32_t DCOER_FCAL_RSEL04;   // 0x6C external resistor, ranges 0..4
    volatile const std::uint32_t DCOER_FCAL_RSEL5;    // 0x70 external resistor, range 5
    std::uint32_t reserved2[4];                       // 0x74..0x83
    volatile const std::uint32_t DCOER_CONSTK_RSEL04; // 0x84
    volatile const std::uint32_t DCOER_CONSTK_RSEL5;  // 0x88
};
static_assert(offsetof(TLV_Type, TLV_CHECKSUM) == 0x00);
static_assert(offsetof(TLV_Type, DEVICE_INFO_TAG) == 0x04);
static_assert(offsetof(TLV_Type, DEVICE_INFO_LEN) == 0x08);
static_assert(offsetof(TLV_Type, DEVICE_ID) == 0x0C);
static_assert(offsetof(TLV_Type, HWREV) == 0x10);
static_assert(offsetof(TLV_Type, BCREV) == 0x14);
static_assert(offsetof(TLV_Type, ROM_DRVLIB_REV) == 0x18);
static_assert(offsetof(TLV_Type, DIE_REC_TAG) == 0x1C);
static_assert(offsetof(TLV_Type, DIE_REC_LEN) == 0x20);
static_assert(offsetof(TLV_Type, DIE_XPOS) == 0x24);
static_assert(offsetof(TLV_Type, DIE_YPOS) == 0x28);
static_assert(offsetof(TLV_Type, WAFER_ID) == 0x2C);
static_assert(offsetof(TLV_Type, LOT_ID) == 0x30);
static_assert(offsetof(TLV_Type, reserved0) == 0x34);
static_assert(offsetof(TLV_Type, TEST_RESULTS) == 0x40);
static_assert(offsetof(TLV_Type, CS_CAL_TAG) == 0x44);
static_assert(offsetof(TLV_Type, CS_CAL_LEN) == 0x48);
static_assert(offsetof(TLV_Type, DCOIR_FCAL_RSEL04) == 0x4C);
static_assert(offsetof(TLV_Type, DCOIR_FCAL_RSEL5) == 0x50);
static_assert(offsetof(TLV_Type, reserved1) == 0x54);
static_assert(offsetof(TLV_Type, DCOIR_CONSTK_RSEL04) == 0x64);
static_assert(offsetof(TLV_Type, DCOIR_CONSTK_RSEL5) == 0x68);
static_assert(offsetof(TLV_Type, DCOER_FCAL_RSEL04) == 0x6C);
static_assert(offsetof(TLV_Type, DCOER_FCAL_RSEL5) == 0x70);
static_assert(offsetof(TLV_Type, reserved2) == 0x74);
static_assert(offsetof(TLV_Type, DCOER_CONSTK_RSEL04) == 0x84);
static_assert(offsetof(TLV_Type, DCOER_CONSTK_RSEL5) == 0x88);
static_assert(sizeof(TLV_Type) == 0x8C);

// ---------------------------------------------------------------------------
// Timer_A0..A3, 0x40000000 + 0x400 * n: halfword registers. This chip's
// timers have five capture/compare channels; the slots of channels 5 and 6
// are reserved.
struct TIMER_A_Type {
    volatile std::uint16_t CTL;      // 0x00 reset 0x0000 (stopped)
    volatile std::uint16_t CCTL[5];  // 0x02..0x0A reset 0x0000
    std::uint16_t reserved0[2];      // 0x0C..0x0F channels 5, 6
    volatile std::uint16_t R;        // 0x10 the count
    volatile std::uint16_t CCR[5];   // 0x12..0x1A
    std::uint16_t reserved1[2];      // 0x1C..0x1F channels 5, 6
    volatile std::uint16_t EX0;      // 0x20 reset 0x0000 (divide by 1)
    std::uint16_t reserved2[6];      // 0x22..0x2D
    volatile const std::uint16_t IV; // 0x2E read-only; reading clears the flag it names
};
static_assert(offsetof(TIMER_A_Type, CCTL) == 0x02);
static_assert(offsetof(TIMER_A_Type, R) == 0x10);
static_assert(offsetof(TIMER_A_Type, CCR) == 0x12);
static_assert(offsetof(TIMER_A_Type, EX0) == 0x20);
static_assert(offsetof(TIMER_A_Type, IV) == 0x2E);
static_assert(sizeof(TIMER_A_Type) == 0x30);

// ---------------------------------------------------------------------------
// Base addresses.
inline constexpr std::uintptr_t SCB_BASE = 0xE000ED00;
inline constexpr std::uintptr_t WDT_A_BASE = 0x40004800;
inline constexpr std::uintptr_t SYSCTL_BASE = 0xE0043000;
inline constexpr std::uintptr_t CS_BASE = 0x40010400;
inline constexpr std::uintptr_t FLCTL_BASE = 0x40011000;
inline constexpr std::uintptr_t PA_BASE = 0x40004C00; // ports 1 and 2
inline constexpr std::uintptr_t PC_BASE = 0x40004C40; // ports 5 and 6
inline constexpr std::uintptr_t TIMER_A0_BASE = 0x40000000;
inline constexpr std::uintptr_t TIMER_A1_BASE = 0x40000400;
inline constexpr std::uintptr_t TIMER_A2_BASE = 0x40000800;
inline constexpr std::uintptr_t TIMER_A3_BASE = 0x40000C00;
inline constexpr std::uintptr_t EUSCI_A0_BASE = 0x40001000;
inline constexpr std::uintptr_t TLV_BASE = 0x00201000;

// The blocks themselves. Macros rather than constexpr pointers: a
// reinterpret_cast is not a constant expression, and a pointer variable would
// be static storage that code running before static initialisation must not
// depend on.
#define SCB ((SCB_Type*)SCB_BASE)
#define WDT_A ((WDT_A_Type*)WDT_A_BASE)
#define SYSCTL ((SYSCTL_Type*)SYSCTL_BASE)
#define CS ((CS_Type*)CS_BASE)
#define FLCTL ((FLCTL_Type*)FLCTL_BASE)
#define P1 ((DIO_PORT_Odd_Interruptable_Type*)PA_BASE)
#define P2 ((DIO_PORT_Even_Interruptable_Type*)PA_BASE)
#define P5 ((DIO_PORT_Odd_Interruptable_Type*)PC_BASE)
#define TIMER_A0 ((TIMER_A_Type*)TIMER_A0_BASE)
#define TIMER_A1 ((TIMER_A_Type*)TIMER_A1_BASE)
#define TIMER_A2 ((TIMER_A_Type*)TIMER_A2_BASE)
#define TIMER_A3 ((TIMER_A_Type*)TIMER_A3_BASE)
#define EUSCI_A0 ((EUSCI_A_Type*)EUSCI_A0_BASE)
#define TLV ((TLV_Type*)TLV_BASE)

// ---------------------------------------------------------------------------
// Peripheral bit-band alias: every bit of the peripheral region from
// 0x40000000 has a word of its own from 0x42000000, so one bit can be read
// without touching its neighbours. `address` is the register's (word)
// address, `bit` 0..31 within that word; the result is the alias word's
// address, read with a byte load that yields 0 or 1.
constexpr std::uintptr_t bitband_alias(std::uintptr_t address, unsigned bit)
{
    return 0x42000000u + (address - 0x40000000u) * 32u + bit * 4u;
}
static_assert(bitband_alias(CS_BASE + offsetof(CS_Type, IFG), 0) == 0x42208900);
static_assert(bitband_alias(CS_BASE + offsetof(CS_Type, IFG), 1) == 0x42208904);
static_assert(bitband_alias(CS_BASE + offsetof(CS_Type, CLKEN), 15) == 0x4220863C);
static_assert(bitband_alias(CS_BASE + offsetof(CS_Type, CTL0), 22) == 0x422080D8);
// The byte-address form of the rule gives the same word: bit 15 of CLKEN is
// bit 7 of the byte at CLKEN + 1.
static_assert(bitband_alias(CS_BASE + offsetof(CS_Type, CLKEN) + 1, 7) == 0x4220863C);
