/*
 * Builds the modelled blocks in one pass over the memory map, then wires their interrupt, reset
 * and pin lines in a second, and finally hands the port mapping a lookup from block and function
 * name to pin function. A model keeps its row's index in models_, which both passes and Chip::at
 * rely on. The listeners hold raw pointers to blocks that models_ owns. A name in the table that
 * no model answers to throws during construction.
 */
#include "sim/chip/chip.h"

#include <algorithm>

#include "sim/blocks/dio.h"
#include "sim/blocks/pmap.h"

namespace trellow::sim {

Chip::Chip(PeripheralContext& ctx)
{
    const std::span<const Region> rows = memory_map();
    models_.resize(rows.size());
    std::vector<ClockLine*> made; // the clocks of the blocks built so far
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Plain memory leaves a null slot, so later rows keep their index.
        if (rows[i].model == nullptr) continue;
        std::vector<ClockLine*> inputs;
        for (std::string_view name : rows[i].clocks) {
            if (name.empty()) continue;
            // Only clocks of rows above are searched, so a row placed before its clock's maker
            // throws here.
            const auto c = std::find_if(made.begin(), made.end(), [&](ClockLine* m) { return m->name() == name; });
            if (c == made.end())
                throw std::logic_error(std::string(rows[i].name) + "'s clock " + std::string(name) + " is made by no block above it");
            inputs.push_back(*c);
        }
        // The factory may look up earlier blocks through this half-built chip; its own slot is
        // still null until it returns.
        models_[i] = rows[i].model(*this, BlockContext{ctx, rows[i].name, inputs});
        for (ClockLine* c : models_[i]->clock_outputs()) made.push_back(c);
    }
    nvic_ = &get<Nvic>();
    scb_ = &get<Scb>();
    fpu_ = &get<FpuControl>();
    // Wiring waits until every block exists: CS has pins on port J, yet DIO sits below it in the
    // table.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const IrqWire& wire : rows[i].irqs) {
            if (wire.output.empty()) continue;
            Signal* out = models_[i]->output(wire.output);
            if (out == nullptr)
                throw std::logic_error(std::string(rows[i].name) + " has no output " + std::string(wire.output));
            out->driven.listen([nvic = nvic_, line = wire.line](bool level) { nvic->set_line(line, level); });
        }
        for (const ResetWire& wire : rows[i].resets) {
            if (wire.output.empty()) continue;
            Signal* out = models_[i]->output(wire.output);
            if (out == nullptr)
                throw std::logic_error(std::string(rows[i].name) + " has no output " + std::string(wire.output));
            // Only a rise requests a reset; the line falling again is ignored.
            out->driven.listen([this, cause = wire.cause](bool level) {
                if (level) reset_requested(cause);
            });
        }
        for (const PinWire& wire : rows[i].pins) {
            if (wire.function.empty()) continue;
            PinFunction* f = models_[i]->pin_function(wire.function);
            if (f == nullptr)
                throw std::logic_error(std::string(rows[i].name) + " has no pin function " + std::string(wire.function));
            if (Pmap::mappable(wire.port) && wire.sel == 1)
                throw std::logic_error(std::string(rows[i].name) + "'s " + std::string(wire.function) + " on P" +
                                       std::to_string(wire.port) + "." + std::to_string(wire.pin) +
                                       ": that pin's primary function is PMAP's to choose");
            Dio& dio = get<Dio>();
            // A function may gain several routes: EUSCI_B3's SDA gets P10.2 at sel 1 and P6.6 at
            // sel 2.
            f->add_route([&dio, wire] { return dio.selected(wire.port, wire.pin, wire.sel); });
            if (wire.drives) dio.connect_output(wire.port, wire.pin, wire.sel, f->level);
            if (wire.senses) {
                // The listener below hears only later changes, so the pin's present level is
                // copied first.
                f->level.set(bit(wire.pin).any(dio.levels(wire.port)));
                // The event reports every port's pins, hence the filter.
                dio.level_changed.listen([f, wire](unsigned port, unsigned pin, bool level) {
                    if (port == wire.port && pin == wire.pin) f->level.set(level);
                });
            }
        }
    }
    // A mapped function is found by its block's name and its own, so a block
    // the board does not model is simply not found.
    const auto find = [this](std::string_view block, std::string_view function) -> PinFunction* {
        for (const std::unique_ptr<Peripheral>& m : models_)
            if (m && m->name() == block) return m->pin_function(function);
        return nullptr;
    };
    port_mapping_ = std::make_unique<PortMapping>(get<Pmap>(), get<Dio>(), mappable_functions(), find);
}

void Chip::reset()
{
    // Rows of plain memory have no model and are skipped.
    for (const std::unique_ptr<Peripheral>& m : models_)
        if (m) m->reset();
}

} // namespace trellow::sim
