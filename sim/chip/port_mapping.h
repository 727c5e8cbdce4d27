// What a port-mapped pin carries. PMAP only stores a number per pin of P2,
// P3 and P7; the chip's table here says which module function each number
// is, by the names the chip table and the models give them, and
// PortMapping keeps the port's pins and the functions' routes in step with
// the numbers: a pin whose primary function is selected (SEL1:SEL0 = 01)
// carries the function its number names.
//
// A number names an output and an input at once (TA0.1's output OUT1 and
// its capture input CCI1A); the pin's DIR picks which, unless the module
// sets the direction itself. An output that drives a level (a timer's)
// drives the pin through the port as a GPIO write would; PM_NONE drives it
// low. A block or function the board does not model is skipped: the pin
// carries nothing (it floats, as a module pin with no module does), and
// the number still reads back.
//
// An input function hears the level of the pin mapped to it (the last to
// change, if several are), whether or not the pin is selected for it, as
// a fixed pin's input does: a capture input sees the pin's edges.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string_view>

#include "sim/blocks/dio.h"
#include "sim/blocks/pmap.h"

namespace trellow::sim {

// One of the numbers PMAP's bytes hold, and the module functions it names:
// a block and pin function for the output, another for the input (empty:
// none).
struct MappedFunction {
    unsigned id;
    std::string_view mnemonic = {};
    std::string_view output_block = {}, output = {};
    std::string_view input_block = {}, input = {};
    // The module, not DIR, decides which way the pin goes: the serial lines,
    // named as the output alone, whose frames the pin is only given to.
    bool module_direction = false;
};

// Every number the chip defines, by number.
std::span<const MappedFunction> mappable_functions();

class PortMapping {
public:
    // The pin function `function` of the block the chip table calls `block`,
    // or null when either is not modelled.
    using Find = std::function<PinFunction*(std::string_view block, std::string_view function)>;

    // Routes each function `table` names that `find` finds, and every
    // mappable pin as `pmap` holds it now and whenever it changes.
    PortMapping(Pmap& pmap, Dio& dio, std::span<const MappedFunction> table, const Find& find);
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

private:
    void route(unsigned port, unsigned pin);
    // The pin's level to the input function its number names, if any.
    void feed(unsigned port, unsigned pin, bool level);
    // Some mapped pin carries `f`, as its output or as its input.
    bool carries(const MappedFunction& f, bool output) const;

    Pmap& pmap_;
    Dio& dio_;
    // By number: the level of the output it names, if modelled.
    std::array<const Signal*, Pmap::kFunctions> outputs_{};
    // By number: the level of the input it names, if modelled.
    std::array<Signal*, Pmap::kFunctions> inputs_{};
    // What a pin mapped to PM_NONE drives.
    Signal dvss_{"DVSS"};
};

} // namespace trellow::sim
