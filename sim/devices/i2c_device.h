// An off-chip I2C target, as the bus sees it: told of starts addressed to
// it, of the stop that ends the transfer and of a controller refusing a byte
// it read; handed each byte written, asked for each byte read.
#pragma once

#include <cstdint>

namespace trellow::sim {

enum class I2cEvent : std::uint8_t {
    StartSend, // the controller writes to the device
    StartRecv, // the controller reads from it
    Finish,    // stop
    Nack,      // the controller refused the byte it read: it wants no more
};

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // False refuses the address (a device busy with an internal cycle).
    virtual bool event(I2cEvent) { return true; }
    // Whether the device acknowledges the byte.
    virtual bool send(std::uint8_t byte) = 0;
    virtual std::uint8_t recv() = 0;
    // Whether the device answers the general call (address 0, writing).
    virtual bool takes_general_call() const { return false; }
    // How long, in seconds, the device holds SCL low after each phase.
    virtual double stretch() const { return 0; }
};

} // namespace trellow::sim
