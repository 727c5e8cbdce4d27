// eUSCI_A0 as a UART transmitter: base 0x40001000, window 0x400. 16-bit
// registers; halfword accesses and byte accesses to either half are legal
// (word and misaligned accesses are reported).
//
// Timing: one frame is start bit, 7 or 8 data bits, the address bit in
// address-bit multiprocessor mode, the parity bit if enabled, and 1 or 2 stop
// bits. Each bit lasts, in BRCLK periods (BRCLK = ACLK or SMCLK by UCSSEL),
//   UCOS16 = 0: BRW + m
//   UCOS16 = 1: 16 * BRW + UCBRF + m
// where m is bit (n mod 8) of UCBRS for the frame's n-th bit, start bit n = 0.
// The frame's total is converted to MCLK cycles once, at its start; a clock
// change during a frame takes effect from the next one.
//
// A byte written to TXBUF while the shift register is idle moves into it in
// the same cycle, so UCTXIFG reads set again at once; one written during a
// frame waits and moves in the very cycle that frame's stop bit ends, when
// UCTXIFG rises and the next frame starts with no idle time.
#pragma once

#include <functional>
#include <optional>

#include "sim/peripherals/peripheral.h"

namespace trellow::sim {

class Cs;

class EusciA : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x4000'1000;
    static constexpr std::uint32_t kWindow = 0x400;

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in eusci_a.cpp.
    enum Reg : std::uint32_t {
        CTLW0 = 0x00,
        CTLW1 = 0x02,
        BRW = 0x06,
        MCTLW = 0x08,
        STATW = 0x0A,
        RXBUF = 0x0C,
        TXBUF = 0x0E,
        ABCTL = 0x10,
        IRCTL = 0x12,
        IE = 0x1A,
        IFG = 0x1C,
        IV = 0x1E,
    };

    static constexpr std::uint32_t kSwrst = 1u << 0;
    static constexpr std::uint32_t kTxIfg = 1u << 1;
    static constexpr std::uint32_t kTxCptIfg = 1u << 3;
    static constexpr std::uint32_t kBusy = 1u << 0;

    // `tx_routed` tells whether the transmit line reaches the pin (the port
    // model's uart_tx_routed()).
    EusciA(PeripheralContext& ctx, const Cs& cs, std::function<bool()> tx_routed);

    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    unsigned frame_bits() const;
    // BRCLK periods one frame lasts, from the formula above.
    std::uint64_t frame_ticks() const;
    // BRCLK: 0 when UCSSEL selects the external UCLK, which nothing drives.
    std::uint32_t brclk_hz() const;
    bool busy() const { return shifting_.has_value() || pending_.has_value(); }

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    std::uint32_t configure(std::uint32_t reg, std::uint32_t current, std::uint32_t value, std::uint32_t free_bits,
                            bool in_reset);
    void enter_reset();
    void send(std::uint8_t byte);
    void start_frame();
    void end_frame();

    const Cs& cs_;
    std::function<bool()> tx_routed_;
    std::optional<std::uint8_t> pending_;  // in TXBUF, waiting for the shift register
    std::optional<std::uint8_t> shifting_; // in the shift register
    Cycles frame_start_ = 0;
    VirtualClock::EventId frame_event_ = 0;
};

} // namespace trellow::sim
