// Off-chip SPI devices: one interface per bus kind. A device sees its chip
// select and, while selected, one byte in for each byte it shifts out; it
// never sees the clock, so a mode it does not take is its own to report.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/blocks/eusci_a.h"

namespace trellow::sim {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // Chip select asserted (true) or released; a command starts at each
    // assertion.
    virtual void select(bool selected) = 0;
    // The byte shifted back for `in`, in wire order (first bit in bit 7).
    virtual std::uint8_t transfer(std::uint8_t in) = 0;
};

// A master's bus with one device on it and its chip select, which whoever
// wires the board drives, or the master's own STE in 4-pin mode; bytes while deselected find nothing and read all
// ones.
class SpiBus final : public SpiLine {
public:
    explicit SpiBus(SpiDevice& device) : device_(device) {}
    void select(bool selected)
    {
        if (selected != selected_) device_.select(selected);
        selected_ = selected;
    }
    // A master driving STE selects the device itself.
    void slave_select(bool active) override { select(active); }
    std::uint8_t exchange(std::uint8_t out, const SpiFormat& format) override
    {
        // A 7-bit character is the first seven clocks of a byte.
        const bool seven = format.bits == 7;
        const std::uint8_t back = selected_ ? device_.transfer(static_cast<std::uint8_t>(seven ? out << 1 : out)) : 0xFF;
        return seven ? static_cast<std::uint8_t>(back >> 1) : back;
    }

private:
    SpiDevice& device_;
    bool selected_ = false;
};

// Shifts back what came in: the bus tests' loopback.
class SpiLoopback final : public SpiDevice {
public:
    void select(bool) override {}
    std::uint8_t transfer(std::uint8_t in) override { return in; }
};

// A small 25-series serial EEPROM, 16-bit addresses: READ (03), WRITE
// ENABLE (06), PAGE PROGRAM (02, within one page, wrapping at its end,
// which clears the write-enable latch at deselect) and READ STATUS (05,
// bit 1 the write-enable latch). Programming is instant: WIP never reads
// set. Other commands are ignored to the next select.
class SpiEeprom final : public SpiDevice {
public:
    static constexpr std::size_t kSize = 4096, kPage = 32;
    static constexpr std::uint8_t kRead = 0x03, kWriteEnable = 0x06, kProgram = 0x02, kReadStatus = 0x05;
    static constexpr std::uint8_t kWel = 0x02;

    SpiEeprom() { memory_.fill(0xFF); }
    void select(bool selected) override;
    std::uint8_t transfer(std::uint8_t in) override;
    std::uint8_t at(std::size_t address) const { return memory_[address % kSize]; }
    std::uint8_t status() const { return wel_ ? kWel : 0; }

private:
    std::array<std::uint8_t, kSize> memory_{};
    unsigned step_ = 0; // bytes of this command so far
    std::uint8_t command_ = 0;
    std::uint16_t address_ = 0;
    bool wel_ = false;
    bool programmed_ = false;
};

} // namespace trellow::sim
