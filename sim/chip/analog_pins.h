// Which pins carry an analog input, as the chip's pin functions list them:
// ADC14's A0-A23 and the comparators' C0.0-C0.7 and C1.0-C1.7. A voltage
// put on such a pin from outside reaches every input it carries, so the
// ADC and a comparator on the same pin see the same level.
#pragma once

#include <optional>
#include <span>

namespace trellow::sim {

struct AnalogPin {
    unsigned port, pin;
    // ADC14's input An on the pin, if any.
    std::optional<unsigned> adc;
    // The comparator (0: COMP_E0, 1: COMP_E1) and its input Cx.n, if any.
    std::optional<unsigned> comparator, comparator_input;
};

std::span<const AnalogPin> analog_pins();
// The pin's analog inputs, or null for a pin that carries none.
const AnalogPin* analog_pin(unsigned port, unsigned pin);

} // namespace trellow::sim
