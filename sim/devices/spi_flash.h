// A 25-series serial NOR flash, 1 MiB (three address bytes), as such parts
// behave in SPI mode 0 or 3:
//   9F read JEDEC ID (maker, type, capacity; repeats the last byte on)
//   03 read, 0B fast read (a dummy byte after the address): from the
//      address on, wrapping at the end of the array
//   06 write enable, 04 write disable (the write-enable latch, WEL)
//   02 page program: bytes from the address on within its 256-byte page,
//      wrapping at the page's end; programming only clears bits (a cell
//      takes old AND new); the last 256 bytes win if more are sent
//   20 sector erase: the 4 KiB sector holding the address back to 0xFF
//   05 read status: bit 0 WIP (a program or erase is under way), bit 1 WEL,
//      repeated for as long as the master clocks
// Program and erase start when chip select rises after a whole command (a
// wrong byte count or no WEL: ignored, as the parts do), take their
// typical times on the virtual clock (0.7 ms a page, 45 ms a sector), and
// clear WEL when done. While WIP is set every command but read status is
// ignored and SO floats (reads 0xFF).
// Simplified: no status register write, protection bits, power-down, chip
// or block erase, dual/quad reads; the device does not check the clock's
// mode (SpiDevice never sees the clock).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/base/clock.h"
#include "sim/devices/spi_device.h"

namespace trellow::sim {

class SpiFlash final : public SpiDevice {
public:
    static constexpr std::size_t kSize = 1u << 20, kPage = 256, kSector = 4096;
    static constexpr std::uint8_t kJedecId = 0x9F, kRead = 0x03, kFastRead = 0x0B, kWriteEnable = 0x06,
                                  kWriteDisable = 0x04, kProgram = 0x02, kSectorErase = 0x20, kReadStatus = 0x05;
    static constexpr std::uint8_t kWip = 0x01, kWel = 0x02;
    static constexpr double kProgramSeconds = 0.7e-3, kEraseSeconds = 45e-3;
    static constexpr std::array<std::uint8_t, 3> kId{0xEF, 0x40, 0x14};

    explicit SpiFlash(const VirtualClock& clock) : clock_(clock), memory_(kSize, 0xFF) {}
    void select(bool selected) override;
    std::uint8_t transfer(std::uint8_t in) override;

    std::uint8_t at(std::size_t address) const { return memory_[address % kSize]; }
    std::uint8_t status();

private:
    bool busy() { return (status() & kWip) != 0; }

    const VirtualClock& clock_;
    std::vector<std::uint8_t> memory_;
    std::uint64_t step_ = 0; // bytes of this command so far
    std::uint8_t command_ = 0;
    std::uint32_t address_ = 0;
    std::vector<std::uint8_t> page_data_; // page program's bytes, written at deselect
    bool wel_ = false;
    double busy_until_ = -1; // virtual seconds
};

} // namespace trellow::sim
