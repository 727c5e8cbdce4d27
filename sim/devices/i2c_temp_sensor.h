// A generic digital temperature sensor behind a register pointer: the first
// byte written sets the pointer, later ones write the register it points
// at; reads return the register's bytes, most significant first, over and
// over. Register 0 is the temperature (16 bits, two's complement, 1/256 °C,
// 12 bits significant: 0.0625 °C steps), read-only; register 1 the 8-bit
// configuration, whose bit 0 (shutdown) freezes the reading. Pointers past
// the last register are refused.
#pragma once

#include <cmath>
#include <cstdint>

#include "sim/devices/i2c_device.h"

namespace trellow::sim {

class I2cTempSensor final : public I2cDevice {
public:
    enum Reg : std::uint8_t { TEMPERATURE = 0, CONFIGURATION = 1 };
    static constexpr std::uint8_t kShutdown = 0x01;

    // What the sensor reads from now on (unless shut down), to its resolution.
    void set_celsius(double celsius)
    {
        const double clamped = std::fmax(-128.0, std::fmin(127.9375, celsius));
        live_ = static_cast<std::int16_t>(std::floor(clamped * 16)) * 16;
        if (!(config_ & kShutdown)) reading_ = live_;
    }
    std::uint16_t raw() const { return static_cast<std::uint16_t>(reading_); }
    std::uint8_t configuration() const { return config_; }

    bool event(I2cEvent e) override
    {
        if (e == I2cEvent::StartSend) fresh_ = true;
        if (e == I2cEvent::StartSend || e == I2cEvent::StartRecv) byte_ = 0;
        return true;
    }
    bool send(std::uint8_t byte) override
    {
        if (fresh_) {
            fresh_ = false;
            if (byte > CONFIGURATION) return false;
            pointer_ = byte;
            return true;
        }
        if (pointer_ != CONFIGURATION) return false;
        config_ = byte;
        if (!(config_ & kShutdown)) reading_ = live_;
        return true;
    }
    std::uint8_t recv() override
    {
        const unsigned n = byte_++;
        if (pointer_ == CONFIGURATION) return config_;
        return static_cast<std::uint8_t>(n % 2 == 0 ? raw() >> 8 : raw());
    }

private:
    std::int16_t live_ = 25 * 256, reading_ = 25 * 256;
    std::uint8_t config_ = 0;
    std::uint8_t pointer_ = TEMPERATURE;
    bool fresh_ = false;
    unsigned byte_ = 0;
};

} // namespace trellow::sim
