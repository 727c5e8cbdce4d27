// A clock as the blocks it feeds see it: a rate in hertz that tells its
// users when it changes, as QEMU's clock inputs do (qdev_init_clock_in with
// an update callback). The block that makes a clock (the clock system) sets
// its rate; the chip table says which clocks reach which block.
//
// The virtual clock counts MCLK cycles; a block counting another clock
// works out its deadlines in MCLK cycles, so it listens to MCLK as well.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/base/event.h"

namespace trellow::sim {

class ClockLine {
public:
    explicit ClockLine(std::string_view name, std::uint32_t hz = 0) : name_(name), hz_(hz) {}
    ClockLine(const ClockLine&) = delete;
    ClockLine& operator=(const ClockLine&) = delete;

    std::string_view name() const { return name_; }
    std::uint32_t hz() const { return hz_; }

    // A new rate, told to nobody yet: true if it differs. A clock source
    // sets all its clocks first and then tells (notify()) those that moved,
    // so that no user sees one clock new and another still old.
    bool update(std::uint32_t hz)
    {
        if (hz == hz_) return false;
        hz_ = hz;
        return true;
    }
    void notify() const { changed(); }

    Event<> changed;

private:
    std::string_view name_;
    std::uint32_t hz_;
};

} // namespace trellow::sim
