// The LaunchPad's wiring: which chip pin each part on the board is
// soldered to, and the level at which it is on (an LED lit, a button
// pressed). Everything that turns pins into parts (the recorder's LEDs,
// the buttons a person presses, the console's panel, the waveform's
// names) reads this table, so a part cannot sit on one pin for one of
// them and another pin for the next.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sim/base/events.h"

namespace trellow::sim {

// Ports numbered as the DIO numbers them: 1..10, and PJ as 11.
struct PortPin {
    unsigned port;
    unsigned pin;
    friend constexpr bool operator==(PortPin, PortPin) = default;
};
inline constexpr unsigned kPinPortJ = 11;

enum class Part {
    Led1,
    Led2Red,
    Led2Green,
    Led2Blue,
    S1,
    S2,
    UartTx, // the back channel's: the chip's transmit line to the USB bridge
    UartRx,
    LfxtIn,
    LfxtOut,
    HfxtIn,
    HfxtOut,
};

enum class Colour { None, Red, Green, Blue };

struct PartWiring {
    Part part;
    std::string_view device;  // "LED2": what the board's silkscreen calls it
    std::string_view element; // "red": one of a device's parts, or empty
    PortPin pin;
    bool active_level;        // the pin's level when lit or pressed
    Colour colour = Colour::None;

    // "LED2.red", "S1": the part's name.
    std::string name() const { return join('.'); }
    // "LED2 red": as a message says it.
    std::string label() const { return join(' '); }
    // "LED2_red": a name a waveform viewer takes as one identifier.
    std::string identifier() const { return join('_'); }

private:
    std::string join(char between) const
    {
        std::string s(device);
        if (!element.empty()) (s += between) += element;
        return s;
    }
};

// LED1 (red) on P1.0 and the RGB LED2 on P2.0-P2.2, lit while driven high;
// S1 and S2 on P1.1 and P1.4, to ground when pressed; the back-channel UART
// on P1.3 (TX) and P1.2 (RX), eUSCI_A0's pins; the 32.768 kHz crystal on
// PJ.0 (LFXIN) and PJ.1 (LFXOUT), the 48 MHz one on PJ.3 (HFXIN) and PJ.2
// (HFXOUT).
inline constexpr std::array<PartWiring, 12> kLaunchPadWiring{{
    {Part::Led1, "LED1", "", {1, 0}, true, Colour::Red},
    {Part::Led2Red, "LED2", "red", {2, 0}, true, Colour::Red},
    {Part::Led2Green, "LED2", "green", {2, 1}, true, Colour::Green},
    {Part::Led2Blue, "LED2", "blue", {2, 2}, true, Colour::Blue},
    {Part::S1, "S1", "", {1, 1}, false},
    {Part::S2, "S2", "", {1, 4}, false},
    {Part::UartTx, "UART", "TX", {1, 3}, true},
    {Part::UartRx, "UART", "RX", {1, 2}, true},
    {Part::LfxtIn, "LFXT", "in", {kPinPortJ, 0}, true},
    {Part::LfxtOut, "LFXT", "out", {kPinPortJ, 1}, true},
    {Part::HfxtIn, "HFXT", "in", {kPinPortJ, 3}, true},
    {Part::HfxtOut, "HFXT", "out", {kPinPortJ, 2}, true},
}};

constexpr const PartWiring& wiring(Part part) { return kLaunchPadWiring[static_cast<std::size_t>(part)]; }
constexpr const PartWiring& wiring(Led led) { return wiring(static_cast<Part>(static_cast<unsigned>(Part::Led1) + static_cast<unsigned>(led))); }
constexpr const PartWiring& wiring(Button b) { return wiring(b == Button::S1 ? Part::S1 : Part::S2); }

inline constexpr std::array<Led, 4> kLeds{Led::Led1, Led::Led2Red, Led::Led2Green, Led::Led2Blue};

// The LED wired to `pin`, if one is.
constexpr std::optional<Led> led_at(PortPin pin)
{
    for (Led led : kLeds)
        if (wiring(led).pin == pin) return led;
    return std::nullopt;
}

// The table is indexed by Part, and Led and Button follow its order.
static_assert([] {
    for (std::size_t i = 0; i < kLaunchPadWiring.size(); ++i)
        if (static_cast<std::size_t>(kLaunchPadWiring[i].part) != i) return false;
    return wiring(Led::Led2Blue).part == Part::Led2Blue && wiring(Button::S2).part == Part::S2;
}());

} // namespace trellow::sim
