/*
 * Ties the number PMAP holds for each mappable pin to the signals of the chip's modules. A
 * constant table says which output and input a number names; the PortMapping constructor looks
 * them up once and keeps pointers to their levels by number. After that, a remapped pin has its
 * output source and input level redone, and a pin's level change is passed on to the input its
 * number names. Route callbacks answer the opposite question, whether some pin carries a function,
 * by searching the pins at each call. Callbacks and listeners hold the object's address, so it has
 * to outlive their use.
 */
#include "sim/chip/port_mapping.h"

#include <stdexcept>
#include <string>

namespace trellow::sim {

namespace {

using P = Pmap;

// The eUSCIs' lines go the way the module says, and carry what it sends
// as whole frames, not as levels on the pin: the pin is only given to them.
constexpr bool kModule = true;

// eUSCI_A0's TXD and RXD are the backchannel's lines on P1.3 and P1.2: the
// board carries them as whole frames to its host, which a mapped pin does
// not reach, so numbers 1 to 3 route them nowhere.
constexpr MappedFunction kFunctions[] = {
    {.id = P::PM_NONE, .mnemonic = "PM_NONE"},
    {.id = P::PM_UCA0CLK, .mnemonic = "PM_UCA0CLK", .module_direction = kModule},
    {.id = P::PM_UCA0RXD_SOMI, .mnemonic = "PM_UCA0RXD", .module_direction = kModule},
    {.id = P::PM_UCA0TXD_SIMO, .mnemonic = "PM_UCA0TXD", .module_direction = kModule},
    {.id = P::PM_UCB0CLK, .mnemonic = "PM_UCB0CLK", .output_block = "EUSCI_B0", .output = "CLK", .module_direction = kModule},
    {.id = P::PM_UCB0SDA_SIMO, .mnemonic = "PM_UCB0SDA", .output_block = "EUSCI_B0", .output = "SDA", .module_direction = kModule},
    {.id = P::PM_UCB0SCL_SOMI, .mnemonic = "PM_UCB0SCL", .output_block = "EUSCI_B0", .output = "SCL", .module_direction = kModule},
    {.id = P::PM_UCA1STE, .mnemonic = "PM_UCA1STE", .output_block = "EUSCI_A1", .output = "STE", .module_direction = kModule},
    {.id = P::PM_UCA1CLK, .mnemonic = "PM_UCA1CLK", .output_block = "EUSCI_A1", .output = "CLK", .module_direction = kModule},
    {.id = P::PM_UCA1RXD_SOMI, .mnemonic = "PM_UCA1RXD", .output_block = "EUSCI_A1", .output = "RXD", .module_direction = kModule},
    {.id = P::PM_UCA1TXD_SIMO, .mnemonic = "PM_UCA1TXD", .output_block = "EUSCI_A1", .output = "TXD", .module_direction = kModule},
    {.id = P::PM_UCA2STE, .mnemonic = "PM_UCA2STE", .output_block = "EUSCI_A2", .output = "STE", .module_direction = kModule},
    {.id = P::PM_UCA2CLK, .mnemonic = "PM_UCA2CLK", .output_block = "EUSCI_A2", .output = "CLK", .module_direction = kModule},
    {.id = P::PM_UCA2RXD_SOMI, .mnemonic = "PM_UCA2RXD", .output_block = "EUSCI_A2", .output = "RXD", .module_direction = kModule},
    {.id = P::PM_UCA2TXD_SIMO, .mnemonic = "PM_UCA2TXD", .output_block = "EUSCI_A2", .output = "TXD", .module_direction = kModule},
    {.id = P::PM_UCB2STE, .mnemonic = "PM_UCB2STE", .output_block = "EUSCI_B2", .output = "STE", .module_direction = kModule},
    {.id = P::PM_UCB2CLK, .mnemonic = "PM_UCB2CLK", .output_block = "EUSCI_B2", .output = "CLK", .module_direction = kModule},
    {.id = P::PM_UCB2SDA_SIMO, .mnemonic = "PM_UCB2SDA", .output_block = "EUSCI_B2", .output = "SDA", .module_direction = kModule},
    {.id = P::PM_UCB2SCL_SOMI, .mnemonic = "PM_UCB2SCL", .output_block = "EUSCI_B2", .output = "SCL", .module_direction = kModule},
    // The timers' compare outputs and capture inputs: DIR picks.
    {.id = P::PM_TA0CCR0A, .mnemonic = "PM_TA0CCR0A", .output_block = "TIMER_A0", .output = "OUT0",
     .input_block = "TIMER_A0", .input = "CCI0A"},
    {.id = P::PM_TA0CCR1A, .mnemonic = "PM_TA0CCR1A", .output_block = "TIMER_A0", .output = "OUT1",
     .input_block = "TIMER_A0", .input = "CCI1A"},
    {.id = P::PM_TA0CCR2A, .mnemonic = "PM_TA0CCR2A", .output_block = "TIMER_A0", .output = "OUT2",
     .input_block = "TIMER_A0", .input = "CCI2A"},
    {.id = P::PM_TA0CCR3A, .mnemonic = "PM_TA0CCR3A", .output_block = "TIMER_A0", .output = "OUT3",
     .input_block = "TIMER_A0", .input = "CCI3A"},
    {.id = P::PM_TA0CCR4A, .mnemonic = "PM_TA0CCR4A", .output_block = "TIMER_A0", .output = "OUT4",
     .input_block = "TIMER_A0", .input = "CCI4A"},
    {.id = P::PM_TA1CCR1A, .mnemonic = "PM_TA1CCR1A", .output_block = "TIMER_A1", .output = "OUT1",
     .input_block = "TIMER_A1", .input = "CCI1A"},
    {.id = P::PM_TA1CCR2A, .mnemonic = "PM_TA1CCR2A", .output_block = "TIMER_A1", .output = "OUT2",
     .input_block = "TIMER_A1", .input = "CCI2A"},
    {.id = P::PM_TA1CCR3A, .mnemonic = "PM_TA1CCR3A", .output_block = "TIMER_A1", .output = "OUT3",
     .input_block = "TIMER_A1", .input = "CCI3A"},
    {.id = P::PM_TA1CCR4A, .mnemonic = "PM_TA1CCR4A", .output_block = "TIMER_A1", .output = "OUT4",
     .input_block = "TIMER_A1", .input = "CCI4A"},
    // A comparator's output, or a timer's clock input.
    {.id = P::PM_TA0CLK_C0OUT, .mnemonic = "PM_TA0CLK", .output_block = "COMP_E0", .output = "OUT",
     .input_block = "TIMER_A0", .input = "TACLK"},
    {.id = P::PM_TA1CLK_C1OUT, .mnemonic = "PM_TA1CLK", .output_block = "COMP_E1", .output = "OUT",
     .input_block = "TIMER_A1", .input = "TACLK"},
    // SMCLK out (a clock, which the board shows on no pin), or the DMA's
    // external trigger in.
    {.id = P::PM_DMAE0_SMCLK, .mnemonic = "PM_DMAE0", .output_block = "CS", .output = "SMCLK",
     .input_block = "DMA", .input = "DMAE0"},
    // Neither: the pin is left to the analog blocks.
    {.id = P::PM_ANALOG, .mnemonic = "PM_ANALOG"},
};
// Stops the build unless the entry at index i has number i and no number is missing, so a caller
// may index the span from mappable_functions() by number.
static_assert([] {
    for (unsigned i = 0; i < std::size(kFunctions); ++i)
        if (kFunctions[i].id != i) return false;
    return std::size(kFunctions) == P::kFunctions;
}());

} // namespace

std::span<const MappedFunction> mappable_functions() { return kFunctions; }

// The order of the steps matters: the table fills outputs_ and inputs_, the pins are then routed
// and fed from them, and the listeners come last to follow later changes.
PortMapping::PortMapping(Pmap& pmap, Dio& dio, std::span<const MappedFunction> table, const Find& find)
    : pmap_(pmap), dio_(dio)
{
    for (const MappedFunction& f : table) {
        // The number indexes outputs_ and inputs_, so one past their end is refused before it is
        // used.
        if (f.id >= Pmap::kFunctions) throw std::logic_error("no mappable function " + std::to_string(f.id));
        PinFunction* out = f.output.empty() ? nullptr : find(f.output_block, f.output);
        PinFunction* in = f.input.empty() ? nullptr : find(f.input_block, f.input);
        if (out != nullptr) {
            // A function whose module sets the direction gets a route but no level: its entry in
            // outputs_ stays null, and route() passes that null on to the port.
            if (!f.module_direction) outputs_[f.id] = &out->level;
            // The entry is captured by value, since the table need not outlive the constructor.
            out->add_route([this, f] { return carries(f, true); });
        }
        // If both names lead to the same pin function, the output's route stands for both and no
        // level is fed to it.
        if (in != nullptr && in != out) {
            in->add_route([this, f] { return carries(f, false); });
            inputs_[f.id] = &in->level;
        }
    }
    // The listeners below hear only what happens after they are added, so the present state is
    // taken over here. Where several pins share an input's number, the last one visited sets its
    // level.
    for (unsigned port : Pmap::kPorts) {
        for (unsigned pin = 0; pin < 8; ++pin) {
            route(port, pin);
            feed(port, pin, bit(pin).any(dio_.levels(port)));
        }
    }
    // A new number need not come with a level change, so the input it names is given the pin's
    // present level now rather than at the next edge.
    pmap_.remapped.listen([this](unsigned port, unsigned pin) {
        route(port, pin);
        feed(port, pin, bit(pin).any(dio_.levels(port)));
    });
    dio_.level_changed.listen([this](unsigned port, unsigned pin, bool level) { feed(port, pin, level); });
}

void PortMapping::feed(unsigned port, unsigned pin, bool level)
{
    if (!Pmap::mappable(port)) return;
    // With P2.4 on PM_TA0CCR1A, a rise on the pin sets TIMER_A0's CCI1A high. The entry is null
    // for numbers with no modelled input.
    Signal* in = inputs_[pmap_.function_at(port, pin)];
    if (in != nullptr && in->level() != level) in->set(level);
}

void PortMapping::route(unsigned port, unsigned pin)
{
    const unsigned id = pmap_.function_at(port, pin);
    // The 1 is the primary function, the same selection carries() tests. PM_NONE gets dvss_, which
    // this class never sets; any other number gets its entry, null for PM_ANALOG, module-directed
    // functions and unmodelled outputs.
    dio_.route_output(port, pin, 1, id == Pmap::PM_NONE ? &dvss_ : outputs_[id]);
}

// Reads the numbers, SEL and DIR afresh at each call, so changes to them need no bookkeeping here.
// If P2.4 alone is on PM_TA0CCR1A, selected and with its DIR bit set, the answer is true for the
// output and false for the input. For a module-directed function, DIR and `output` make no
// difference.
bool PortMapping::carries(const MappedFunction& f, bool output) const
{
    for (unsigned port : Pmap::kPorts) {
        const std::uint8_t dir = dio_.byte_at(Dio::offset_of(port, Dio::DIR));
        for (unsigned pin = 0; pin < 8; ++pin)
            if (pmap_.function_at(port, pin) == f.id && dio_.selected(port, pin, 1) &&
                (f.module_direction || bit(pin).any(dir) == output))
                return true;
    }
    return false;
}

} // namespace trellow::sim
