/*
 * Runs the serial EEPROM's commands one byte at a time: the first byte after a select is the
 * command, and the step count gives each later byte its meaning. Programming changes memory at
 * once.
 */
#include "sim/devices/spi_device.h"

namespace trellow::sim {

void SpiEeprom::select(bool selected)
{
    if (!selected && programmed_) wel_ = false; // a write ends the latch, as on the parts
    step_ = 0;
    programmed_ = false;
}

std::uint8_t SpiEeprom::transfer(std::uint8_t in)
{
    const unsigned step = step_++;
    if (step == 0) {
        command_ = in;
        if (in == kWriteEnable) wel_ = true;
        return 0xFF;
    }
    switch (command_) {
    case kReadStatus: return status();
    case kRead:
    case kProgram:
        if (step == 1) address_ = static_cast<std::uint16_t>(in << 8);
        else if (step == 2) address_ = static_cast<std::uint16_t>(address_ | in);
        else if (command_ == kRead) return memory_[address_++ % kSize];
        else if (wel_) {
            // The address wraps inside its 32-byte page: after 63 comes 32, not 64.
            const std::size_t page = address_ % kSize / kPage * kPage;
            memory_[page + address_ % kPage] = in;
            address_ = static_cast<std::uint16_t>(page + (address_ + 1) % kPage);
            programmed_ = true;
        }
        return 0xFF;
    default: return 0xFF;
    }
}

} // namespace trellow::sim
