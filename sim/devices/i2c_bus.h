// The wires between an eUSCI_B and the off-chip I2C devices: the devices by
// address, the controller's phases handed to the one addressed (or, for a
// general call, to every device that takes it). A test can also let another
// controller win the next arbitration, or master the bus itself to talk to
// the chip as a target.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/blocks/eusci_b.h"
#include "sim/devices/i2c_device.h"

namespace trellow::sim {

class I2cBus final : public EusciB::Wire {
public:
    explicit I2cBus(EusciB& controller) : controller_(controller) { controller_.attach(this); }
    ~I2cBus() { controller_.attach(nullptr); }
    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;

    // `device` answers at `address` (7-bit, or 10-bit with `ten_bit`) until
    // detached; it must outlive its place on the bus.
    void attach(std::uint16_t address, I2cDevice& device, bool ten_bit = false)
    {
        targets_.push_back({address, ten_bit, &device});
    }
    void detach(I2cDevice& device)
    {
        std::erase_if(targets_, [&](const Target& t) { return t.device == &device; });
        std::erase(current_, &device);
    }
    // Another controller starts at the same moment as the chip's next start
    // and wins.
    void lose_next_arbitration() { lose_next_ = true; }

    Reply start(std::uint16_t address, bool ten_bit, bool read) override
    {
        if (lose_next_) {
            lose_next_ = false;
            current_.clear();
            return Reply::Lost;
        }
        current_.clear();
        const bool general = address == 0 && !ten_bit && !read;
        for (const Target& t : targets_) {
            const bool hit = general ? t.device->takes_general_call() : t.address == address && t.ten_bit == ten_bit;
            if (hit && t.device->event(read ? I2cEvent::StartRecv : I2cEvent::StartSend)) current_.push_back(t.device);
        }
        return current_.empty() ? Reply::Nack : Reply::Ack;
    }
    bool write(std::uint8_t byte) override
    {
        bool ack = false;
        for (I2cDevice* d : current_) ack = d->send(byte) || ack;
        return ack;
    }
    // No one driving SDA: the pulled-up line reads ones.
    std::uint8_t read(bool ack) override
    {
        if (current_.empty()) return 0xFF;
        const std::uint8_t b = current_.front()->recv();
        if (!ack) current_.front()->event(I2cEvent::Nack);
        return b;
    }
    void stop() override
    {
        for (I2cDevice* d : current_) d->event(I2cEvent::Finish);
        current_.clear();
    }
    double stretch() override
    {
        double longest = 0;
        for (const I2cDevice* d : current_) longest = std::max(longest, d->stretch());
        return longest;
    }

    // This bus's controller is the test, the chip a target: the target_*
    // calls of the chip, with the bus's start and stop around them.
    bool master_write(std::uint16_t address, const std::vector<std::uint8_t>& bytes, bool ten_bit = false)
    {
        if (!controller_.target_start(address, ten_bit, false)) return false;
        for (std::uint8_t b : bytes) {
            const std::optional<bool> ack = controller_.target_receive(b);
            if (!ack.value_or(false)) break;
        }
        controller_.target_stop();
        return true;
    }

    // Up to `n` bytes read from the chip, fewer where its TXBUF was empty
    // (the chip would hold SCL until the firmware fills it); nothing if it
    // does not answer.
    std::optional<std::vector<std::uint8_t>> master_read(std::uint16_t address, unsigned n, bool ten_bit = false)
    {
        if (!controller_.target_start(address, ten_bit, true)) return std::nullopt;
        std::vector<std::uint8_t> got;
        while (got.size() < n) {
            const std::optional<std::uint8_t> b = controller_.target_transmit();
            if (!b) break;
            got.push_back(*b);
        }
        controller_.target_stop();
        return got;
    }

private:
    struct Target {
        std::uint16_t address;
        bool ten_bit;
        I2cDevice* device;
    };
    EusciB& controller_;
    std::vector<Target> targets_;
    std::vector<I2cDevice*> current_;
    bool lose_next_ = false;
};

} // namespace trellow::sim
