// Digital I/O ports 1 and 2 (port A): base 0x40004C00, window 0x20. Byte
// registers, port 1 at the even and port 2 at the odd offset of each pair.
// Byte accesses reach one port's register; a halfword access at the even
// offset reaches the pair (PAOUT etc.), port 1 in the low byte. Word
// accesses and odd halfword accesses are reported.
//
// Pin levels a person sees: a pin is driven high when it is a general-
// purpose output (SEL0 = SEL1 = 0, DIR = 1) with OUT = 1; every change of
// that is signalled. IN reads an output's latch, a pulled input's pull
// direction (OUT with REN = 1), and 1 for everything else: floating inputs
// read as pulled up, and the module pins (the UART lines) idle high.
#pragma once

#include <array>

#include "sim/peripherals/peripheral.h"

namespace trellow::sim {

class DioPortA : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x4000'4C00;
    static constexpr std::uint32_t kWindow = 0x20;

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in dio_port_a.cpp.
    // Port 1's offset; port 2's is one higher.
    enum Reg : std::uint32_t {
        IN = 0x00,
        OUT = 0x02,
        DIR = 0x04,
        REN = 0x06,
        DS = 0x08,
        SEL0 = 0x0A,
        SEL1 = 0x0C,
        P1IV = 0x0E,
        SELC = 0x16,
        IES = 0x18,
        IE = 0x1A,
        IFG = 0x1C,
        P2IV = 0x1E,
    };

    static constexpr unsigned kUartTxPin = 3; // P1.3

    explicit DioPortA(PeripheralContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    // Port 1 or 2: pins driven high, as a mask.
    std::uint8_t driven_high(unsigned port) const;
    bool driven_high(unsigned port, unsigned pin) const { return (driven_high(port) >> pin) & 1u; }
    // P1.3 handed to eUSCI_A0 as its transmit line (SEL0 = 1, SEL1 = 0).
    bool uart_tx_routed() const;
    // What the register byte at `offset` reads, without a read's side effect.
    std::uint8_t byte_at(std::uint32_t offset) const;

private:
    std::uint32_t peek(const Register& r) const override;
    std::uint8_t read_byte(std::uint32_t offset);
    void write_byte(std::uint32_t offset, std::uint8_t value);
    std::uint8_t input(unsigned port_index) const;
    std::uint8_t pending(unsigned port_index) const;
    void signal_changes(const std::array<std::uint8_t, 2>& before);
};

} // namespace trellow::sim
