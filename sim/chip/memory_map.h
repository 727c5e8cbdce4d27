// The MSP432P401R as one table: every block the chip's memory map names,
// with where it sits, what answers there (a model, plain memory, or nothing
// the board models) and how it is wired: its interrupt lines into the NVIC
// the clocks that reach it and the pins its functions reach. The chip is built from the table
// (chip_table.cpp), and the memory map, the list of blocks the board does
// not model, the bus windows and the reset order all come from it. A model
// never knows its own address: the table places it.
//
// Everything the table does not name is a bus fault; an access to a block
// it names but the board does not model is a bus fault too, and says which
// block, rather than blaming the firmware for an address where nothing is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "sim/model/reset_cause.h"

namespace trellow::sim {

class Chip;
class Peripheral;
struct BlockContext;

enum class RegionKind {
    Memory,     // plain storage the core reads and writes directly
    ReadOnly,   // storage the core reads and fetches from; a store is a bus fault
    Peripheral, // registers of a model, reached through the bus
};

// One of a block's output lines (the name the model gives it) into an
// NVIC input: `line` is the interrupt's position in the vector table after
// the 16 system exceptions.
struct IrqWire {
    std::string_view output;
    unsigned line = 0;
};

// One of a block's pin functions (the name the model gives it) on a port
// pin, selected by SEL1:SEL0 = `sel` (1 primary, 2 secondary, 3 tertiary).
// A function that `drives` the pin shows its level there (a timer output);
// one that does not only asks whether the pin is its (the UART's lines,
// which the board carries as whole frames). One that `senses` the pin hears
// its level (a timer's capture input).
struct PinWire {
    std::string_view function;
    unsigned port = 0, pin = 0, sel = 1;
    bool drives = false;
    bool senses = false;
};

// One of a block's output lines (the name the model gives it) that asks
// the chip for a reset when it goes high.
struct ResetWire {
    std::string_view output;
    ResetCause cause = ResetCause::SysResetReq;
};

// Builds the model of one block; it finds the blocks it is wired to in
// `chip`, which holds every block above it in the table.
using ModelFactory = std::unique_ptr<Peripheral> (*)(Chip& chip, const BlockContext& ctx);

struct Region {
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    // Null for plain memory and for a block the board does not model.
    ModelFactory model = nullptr;
    RegionKind kind = RegionKind::Peripheral;
    bool executable = false;
    // Peripherals: the width (bytes) of the block's registers, at which a
    // bit-band write does its read-modify-write.
    unsigned register_width = 4;
    // Peripherals inside 0x40000000-0x400FFFFF also answer in the alias.
    bool bit_band = false;
    std::array<IrqWire, 6> irqs{};
    // The chip's clocks that reach the block, by name ("SMCLK"), from the
    // blocks above it that make them.
    std::array<std::string_view, 6> clocks{};
    std::array<PinWire, 12> pins{};
    std::array<ResetWire, 2> resets{};

    std::uint32_t end() const { return base + size; } // one past the last byte
    bool contains(std::uint32_t address) const { return address - base < size; }
    // Answered by a model rather than host memory: the peripherals, and the
    // TLV table, which the core only reads but whose words a model holds.
    bool modelled() const { return model != nullptr; }
    // Named by the chip but not modelled: an access is a bus fault that
    // names the block.
    bool missing() const { return model == nullptr && kind == RegionKind::Peripheral; }
};

// The whole table, in construction order: each block's inputs come before it.
std::span<const Region> chip_table();
// The rows that answer accesses: memory and modelled blocks.
std::span<const Region> memory_map();

// The answering region holding `address`, if any.
const Region* region_at(std::uint32_t address);
// The block the chip names at `address` that the board does not model, if any.
const Region* unmodelled_at(std::uint32_t address);
// The row called `name` ("SRAM", "CS"); a name not in the table is a logic error.
const Region& region(std::string_view name);

// A store to `address` goes through the core's write buffer: the default
// memory map's SRAM region (0x20000000-0x3FFFFFFF) and its Device regions
// (0x40000000-0x5FFFFFFF, 0xA0000000-0xDFFFFFFF). Such a store that the bus
// refuses faults imprecisely, unless ACTLR.DISDEFWBUF turns the buffer off.
constexpr bool write_buffered(std::uint32_t address)
{
    return address - 0x2000'0000u < 0x4000'0000u || address - 0xA000'0000u < 0x4000'0000u;
}

// Bit-band: one alias word per bit of SRAM (0x20000000-0x200FFFFF) and of the
// peripherals (0x40000000-0x400FFFFF), as the Cortex-M4 has it.
inline constexpr std::uint32_t kPeripheralBitBandBase = 0x4200'0000;
inline constexpr std::uint32_t kSramBitBandBase = 0x2200'0000;
inline constexpr std::uint32_t kBitBandSpan = 0x10'0000; // bytes each alias stands for

struct BitAddress {
    std::uint32_t byte; // the byte holding the bit
    unsigned bit;       // 0..7 within that byte
    bool operator==(const BitAddress&) const = default;
};

// The alias word of a bit of SRAM or of a peripheral.
constexpr std::uint32_t bit_band_alias(std::uint32_t byte, unsigned bit)
{
    const std::uint32_t region = byte & 0xF000'0000u;
    return region + 0x0200'0000u + (byte - region) * 32 + bit * 4;
}

// The bit an alias address stands for (any byte of the alias word maps to
// the same bit); nullopt outside both alias regions.
constexpr std::optional<BitAddress> bit_band_target(std::uint32_t alias)
{
    for (const std::uint32_t base : {kSramBitBandBase, kPeripheralBitBandBase}) {
        if (alias - base >= kBitBandSpan * 32) continue;
        const std::uint32_t word = (alias - base) / 4;
        return BitAddress{base - 0x0200'0000u + word / 8, static_cast<unsigned>(word % 8)};
    }
    return std::nullopt;
}

static_assert(bit_band_alias(0x4001'0448, 0) == 0x4220'8900);
static_assert(bit_band_alias(0x4001'0431, 7) == 0x4220'863C);
static_assert(bit_band_target(0x4220'80D8) == BitAddress{0x4001'0406, 6});
static_assert(bit_band_alias(0x2000'0001, 3) == 0x2200'002C);
static_assert(bit_band_target(0x2200'002C) == BitAddress{0x2000'0001, 3});

} // namespace trellow::sim
