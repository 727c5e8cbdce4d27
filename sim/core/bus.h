// The chip's address space as the core and a debugger reach it: flash and
// SRAM as host memory mapped into the engine, each peripheral's window (and
// the bit-band aliases of SRAM and the peripherals) routed to its model, guest accesses traced, and the
// debugger's reads and writes resolved to memory, a register or a bit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/block_timing.h"
#include "sim/base/clock.h"
#include "sim/core/engine.h"
#include "sim/base/events.h"
#include "sim/chip/memory_map.h"
#include "sim/chip/chip.h"

namespace trellow::sim {

class Bus {
public:
    // What the bus asks of the core around it, besides which instruction
    // made an access (the block timing says, and brings time up to it).
    class Host {
    public:
        virtual ~Host() = default;
        // A guest access the bus refuses: a precise bus fault at `pc`.
        virtual void data_fault(std::uint32_t address, bool store, const std::string& cause, std::uint32_t pc) = 0;
        // A debugger wrote code at [begin, end).
        virtual void code_changed(std::uint32_t begin, std::uint32_t end) = 0;
        // The core runs privileged (handler mode, or CONTROL.nPRIV clear).
        virtual bool privileged() const = 0;
        // A guest access reached a peripheral (or was refused): models and
        // the events brought due may have changed what the run waits for.
        virtual void accessed() = 0;
    };

    // Maps the whole memory map into the engine.
    Bus(Engine& engine, Chip& chip, BlockTiming& timing, const VirtualClock& clock, Host& host);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Host bytes behind a memory row of the map (flash, SRAM).
    std::uint8_t* memory(const Region& r) const;

    // Where a debugger's address lands: a region, or a bit of a peripheral
    // through its bit-band alias. std::out_of_range where nothing is.
    struct Target {
        const Region* region;
        std::optional<BitAddress> bit;
    };
    static Target target(std::uint32_t address);

    // The debugger's view (see Board::read / Board::write).
    std::uint32_t read(std::uint32_t address, unsigned size);
    void write(std::uint32_t address, unsigned size, std::uint32_t value);

    // Receives every guest access to a modelled register; empty: none.
    void trace(std::function<void(const PeripheralAccess&)> sink) { tracer_ = std::move(sink); }

private:
    struct Window {
        Bus* bus;
        std::uint32_t base; // the engine's offsets count from here
        const Region* region; // null: the region the address falls in
        bool alias; // bit-band alias of `region`
    };
    // A bit-band alias address as a bit of one of the block's registers, read
    // and written at the register's width.
    struct BandBit {
        std::uint32_t offset; // of the register in its block
        unsigned bit;         // within the register
    };
    void map_window(Engine& engine, const Region& r, bool alias);
    static BandBit band_bit(const Region& r, BitAddress t);
    std::uint32_t read_bit(const Region& r, BandBit b);
    void write_bit(const Region& r, BandBit b, bool set);

    bool refused(std::uint32_t address, bool store) const;
    const Region* admit(const Window& w, std::uint32_t address, bool store, std::uint32_t at);
    static std::uint64_t guest_read(uc_struct*, std::uint64_t offset, unsigned size, void* window);
    static void guest_write(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);
    std::uint32_t guest_read(const Window& w, std::uint32_t address, unsigned size);
    void guest_write(const Window& w, std::uint32_t address, unsigned size, std::uint32_t value);
    void record(std::uint32_t pc, std::uint32_t address, const Region& r, std::uint32_t reg_offset,
                std::optional<unsigned> bit, unsigned size, bool write, std::uint32_t value);
    std::uint8_t* storage(const Region& r, std::uint32_t address, unsigned size);

    Chip& chip_;
    BlockTiming& timing_;
    const VirtualClock& clock_;
    Host& host_;
    struct Memory {
        const Region* region;
        std::uint8_t* bytes;
    };
    std::vector<Memory> memory_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::function<void(const PeripheralAccess&)> tracer_;
};

} // namespace trellow::sim
