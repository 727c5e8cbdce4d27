/*
 * Ties package pins to their ADC channel or comparator input in one constant table. Callers can
 * view the whole table or search it by port and pin; both hand out the static entries themselves,
 * so the results stay valid for the whole run.
 */
#include "sim/chip/analog_pins.h"

namespace trellow::sim {
namespace {

constexpr AnalogPin adc(unsigned port, unsigned pin, unsigned channel) { return {port, pin, channel, {}, {}}; }
// The empty braces stand where adc() puts its channel: comp(10, 5, 0, 6) is port 10, pin 5,
// comparator 0, input 6.
constexpr AnalogPin comp(unsigned port, unsigned pin, unsigned comparator, unsigned input)
{
    return {port, pin, {}, comparator, input};
}

// From the chip's pin functions (100-pin package). No pin carries both an
// ADC input and a comparator input.
constexpr AnalogPin kPins[] = {
    adc(5, 5, 0),       adc(5, 4, 1),       adc(5, 3, 2),       adc(5, 2, 3),       adc(5, 1, 4),
    adc(5, 0, 5),       adc(4, 7, 6),       adc(4, 6, 7),       adc(4, 5, 8),       adc(4, 4, 9),
    adc(4, 3, 10),      adc(4, 2, 11),      adc(4, 1, 12),      adc(4, 0, 13),      adc(6, 1, 14),
    adc(6, 0, 15),      adc(9, 1, 16),      adc(9, 0, 17),      adc(8, 7, 18),      adc(8, 6, 19),
    adc(8, 5, 20),      adc(8, 4, 21),      adc(8, 3, 22),      adc(8, 2, 23),
    comp(8, 1, 0, 0),   comp(8, 0, 0, 1),   comp(7, 7, 0, 2),   comp(7, 6, 0, 3),   comp(7, 5, 0, 4),
    comp(7, 4, 0, 5),   comp(10, 5, 0, 6),  comp(10, 4, 0, 7),
    comp(6, 7, 1, 0),   comp(6, 6, 1, 1),   comp(6, 5, 1, 2),   comp(6, 4, 1, 3),   comp(6, 3, 1, 4),
    comp(6, 2, 1, 5),   comp(5, 7, 1, 6),   comp(5, 6, 1, 7),
};

} // namespace

std::span<const AnalogPin> analog_pins() { return kPins; }

const AnalogPin* analog_pin(unsigned port, unsigned pin)
{
    for (const AnalogPin& p : kPins)
        if (p.port == port && p.pin == pin) return &p;
    // A pin without an entry, such as port 7 pin 0, gives null, so check before dereferencing.
    return nullptr;
}

} // namespace trellow::sim
