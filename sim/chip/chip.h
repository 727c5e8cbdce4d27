// The MSP432P401R's modelled blocks, built from the chip table and wired as
// it says: each block's interrupt outputs into the NVIC's lines, its reset
// requests into one event, its pin functions onto the ports, and onto the
// port-mapped pins as PMAP says (a table row may not fix a function on a
// mappable pin's primary setting). The board
// and the model tests both build the chip from here, so they cannot wire it
// differently.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip/memory_map.h"
#include "sim/chip/port_mapping.h"
#include "sim/model/peripheral.h"
#include "sim/scs/fpu_control.h"
#include "sim/scs/nvic.h"
#include "sim/scs/scb.h"

namespace trellow::sim {

class Chip {
public:
    explicit Chip(PeripheralContext& ctx);
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Power-on reset of every block, in the table's order: inputs first. The
    // clock must have been reset before: the watchdog schedules its first
    // timeout on it.
    void reset();

    // The model answering in `region`, a row of the memory map; memory
    // without a model (flash, SRAM) is a logic error.
    Peripheral& at(const Region& region) const
    {
        const std::size_t i = static_cast<std::size_t>(&region - chip_table().data());
        if (i >= models_.size() || !models_[i]) throw std::logic_error("no model for " + std::string(region.name));
        return *models_[i];
    }
    // The block the table calls `name`.
    Peripheral& block(std::string_view name) const { return at(sim::region(name)); }

    // The one block of model `T`, or the first of several.
    template <class T>
    T& get() const
    {
        for (const std::unique_ptr<Peripheral>& m : models_)
            if (T* t = dynamic_cast<T*>(m.get())) return *t;
        throw std::logic_error("the chip has no block of that model");
    }

    // The core's own blocks, which the exception model and the bus reach
    // directly.
    Nvic& nvic() const { return *nvic_; }
    Scb& scb() const { return *scb_; }
    FpuControl& fpu() const { return *fpu_; }

    // A block asked for a reset: the chip's reset controller hears every
    // request line the table wires, and whoever runs the chip listens here.
    Event<ResetCause> reset_requested;

private:
    std::vector<std::unique_ptr<Peripheral>> models_; // by row of the chip table; null for no model
    Nvic* nvic_ = nullptr;
    Scb* scb_ = nullptr;
    FpuControl* fpu_ = nullptr;
    // What P2, P3 and P7's mapped pins carry, as PMAP says.
    std::unique_ptr<PortMapping> port_mapping_;
};

} // namespace trellow::sim
