// The MSP432P401R's address space as the board models it: one table of
// regions, and the Cortex-M4 peripheral bit-band arithmetic. Everything not
// in the table is a bus fault.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace trellow::sim {

// What answers at an address.
enum class Device { Flash, Tlv, Sram, EusciA0, WdtA, Dio, Cs, Flctl, ScnScb, SysTick, Nvic, Scb, Stir, Fpu, Sysctl };

enum class RegionKind {
    Memory,     // plain storage the core reads and writes directly
    ReadOnly,   // storage the core reads and fetches from; a store is a bus fault
    Peripheral, // registers of a model, reached through the bus
};

struct Region {
    Device device;
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    RegionKind kind;
    bool executable;
    // Peripherals: the width (bytes) of the block's registers, at which a
    // bit-band write does its read-modify-write.
    unsigned register_width;
    // Peripherals inside 0x40000000-0x400FFFFF also answer in the alias.
    bool bit_band;

    std::uint32_t end() const { return base + size; } // one past the last byte
    bool contains(std::uint32_t address) const { return address - base < size; }
    // Answered by a model rather than host memory: the peripherals, and the
    // TLV table, which the core only reads but whose words a model holds.
    bool modelled() const { return kind == RegionKind::Peripheral || device == Device::Tlv; }
};

inline constexpr Region kMemoryMap[] = {
    {Device::Flash, "FLASH", 0x0000'0000, 0x4'0000, RegionKind::ReadOnly, true, 0, false},
    {Device::Tlv, "TLV", 0x0020'1000, 0x1000, RegionKind::ReadOnly, false, 4, false},
    {Device::Sram, "SRAM", 0x2000'0000, 0x1'0000, RegionKind::Memory, true, 0, false},
    {Device::EusciA0, "EUSCI_A0", 0x4000'1000, 0x400, RegionKind::Peripheral, false, 2, true},
    {Device::WdtA, "WDT_A", 0x4000'4800, 0x400, RegionKind::Peripheral, false, 2, true},
    {Device::Dio, "DIO", 0x4000'4C00, 0x400, RegionKind::Peripheral, false, 1, true},
    {Device::Cs, "CS", 0x4001'0400, 0x400, RegionKind::Peripheral, false, 4, true},
    {Device::Flctl, "FLCTL", 0x4001'1000, 0x1000, RegionKind::Peripheral, false, 4, true},
    // The system control space: several blocks may share one 1 KB page.
    {Device::ScnScb, "SCnSCB", 0xE000'E000, 0x10, RegionKind::Peripheral, false, 4, false},
    {Device::SysTick, "SYSTICK", 0xE000'E010, 0x10, RegionKind::Peripheral, false, 4, false},
    {Device::Nvic, "NVIC", 0xE000'E100, 0x400, RegionKind::Peripheral, false, 4, false},
    {Device::Scb, "SCB", 0xE000'ED00, 0x90, RegionKind::Peripheral, false, 4, false},
    {Device::Stir, "STIR", 0xE000'EF00, 0x4, RegionKind::Peripheral, false, 4, false},
    {Device::Fpu, "FPU", 0xE000'EF34, 0x14, RegionKind::Peripheral, false, 4, false},
    {Device::Sysctl, "SYSCTL", 0xE004'3000, 0x1000, RegionKind::Peripheral, false, 4, false},
};

// Blocks of the chip the board has no model of: an access there is a bus
// fault on the board, and says so, rather than blaming the firmware for an
// address where nothing exists.
struct UnmodelledBlock {
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
};

inline constexpr UnmodelledBlock kUnmodelled[] = {
    {"the flash information memory", 0x0020'0000, 0x4000},
    {"the ROM", 0x0200'0000, 0x10'0000},
    {"SRAM's code-space alias", 0x0100'0000, 0x1'0000},
    {"TIMER_A0..A3", 0x4000'0000, 0x1000},
    {"EUSCI_A1..A3 and EUSCI_B0..B3", 0x4000'1400, 0x2000},
    {"REF_A", 0x4000'3000, 0x400},
    {"COMP_E0/E1", 0x4000'3400, 0x800},
    {"AES256", 0x4000'3C00, 0x400},
    {"CRC32", 0x4000'4000, 0x400},
    {"RTC_C", 0x4000'4400, 0x400},
    {"PMAP and CAPTIO0/1", 0x4000'5000, 0xC00},
    {"TIMER32", 0x4000'C000, 0x1000},
    {"DMA", 0x4000'E000, 0x2000},
    {"PCM", 0x4001'0000, 0x400},
    {"PSS", 0x4001'0800, 0x400},
    {"ADC14", 0x4001'2000, 0x400},
    {"the DWT, ITM and FPB", 0xE000'0000, 0x3000},
    {"the MPU", 0xE000'ED90, 0x60},
    {"the core debug registers", 0xE000'EDF0, 0x10},
    {"the TPIU", 0xE004'0000, 0x1000},
    {"the ROM table", 0xE00F'F000, 0x1000},
};

// The unmodelled block holding `address`, if any.
constexpr const UnmodelledBlock* unmodelled_at(std::uint32_t address)
{
    for (const UnmodelledBlock& b : kUnmodelled)
        if (address - b.base < b.size) return &b;
    return nullptr;
}

// The region a device answers in. Constant-evaluable, so checks of the
// models against the map can look a block up by device.
constexpr const Region& region(Device device)
{
    for (const Region& r : kMemoryMap)
        if (r.device == device) return r;
    throw std::logic_error("device missing from the memory map");
}
// The region holding `address`, if any.
const Region* region_at(std::uint32_t address);

// Peripheral bit-band: one alias word per bit of 0x40000000-0x400FFFFF.
inline constexpr std::uint32_t kPeripheralBase = 0x4000'0000;
inline constexpr std::uint32_t kPeripheralSize = 0x10'0000;
inline constexpr std::uint32_t kBitBandBase = 0x4200'0000;

struct BitAddress {
    std::uint32_t byte; // the byte holding the bit
    unsigned bit;       // 0..7 within that byte
    bool operator==(const BitAddress&) const = default;
};

constexpr std::uint32_t bit_band_alias(std::uint32_t byte, unsigned bit)
{
    return kBitBandBase + (byte - kPeripheralBase) * 32 + bit * 4;
}

// The bit an alias address stands for (any byte of the alias word maps to
// the same bit); nullopt outside the alias region.
constexpr std::optional<BitAddress> bit_band_target(std::uint32_t alias)
{
    if (alias - kBitBandBase >= kPeripheralSize * 32) return std::nullopt;
    const std::uint32_t word = (alias - kBitBandBase) / 4;
    return BitAddress{kPeripheralBase + word / 8, static_cast<unsigned>(word % 8)};
}

static_assert(bit_band_alias(0x4001'0448, 0) == 0x4220'8900);
static_assert(bit_band_alias(0x4001'0431, 7) == 0x4220'863C);
static_assert(bit_band_target(0x4220'80D8) == BitAddress{0x4001'0406, 6});

} // namespace trellow::sim
