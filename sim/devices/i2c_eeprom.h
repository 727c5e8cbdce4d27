// A generic 24-series serial EEPROM: one or two address bytes set the
// pointer, further bytes written land in the pointer's page (wrapping
// within it, as the part's page buffer does), reads run on from the
// pointer across the whole array. Erased cells read 0xFF. The internal
// write cycle takes no time here.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/i2c_device.h"

namespace trellow::sim {

class I2cEeprom final : public I2cDevice {
public:
    // `size` and `page` are powers of two; 24C02: 256, 8, 1; 24C32: 4096, 32, 2.
    I2cEeprom(std::uint32_t size, std::uint32_t page, unsigned address_bytes)
        : cells_(size, 0xFF), page_(page), address_bytes_(address_bytes)
    {
    }

    bool event(I2cEvent e) override
    {
        if (e == I2cEvent::StartSend) got_ = 0;
        return true;
    }
    bool send(std::uint8_t byte) override
    {
        if (got_ < address_bytes_) {
            pointer_ = (got_ == 0 ? byte : (pointer_ << 8) | byte) & (size() - 1);
            ++got_;
            return true;
        }
        cells_[pointer_] = byte;
        pointer_ = (pointer_ & ~(page_ - 1)) | ((pointer_ + 1) & (page_ - 1));
        return true;
    }
    std::uint8_t recv() override
    {
        const std::uint8_t b = cells_[pointer_];
        pointer_ = (pointer_ + 1) & (size() - 1);
        return b;
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(cells_.size()); }
    std::uint8_t& at(std::uint32_t address) { return cells_.at(address); }

private:
    std::vector<std::uint8_t> cells_;
    std::uint32_t page_;
    unsigned address_bytes_;
    unsigned got_ = 0;
    std::uint32_t pointer_ = 0;
};

} // namespace trellow::sim
