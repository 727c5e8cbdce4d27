// A board's worth of peripheral models on one virtual clock, with signals
// recorded instead of shown, for tests that drive the models directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/base/clock.h"
#include "sim/chip/chip.h"
#include "tests/support/case_name.h"
#include "sim/launchpad/serial_host.h"

namespace trellow::sim::test {

struct PinChange {
    unsigned port, pin;
    bool high;
    bool operator==(const PinChange&) const = default;
};

struct Frame {
    Cycles start, end;
    std::uint8_t value;
    bool operator==(const Frame&) const = default;
};

struct RecordingSignals : BoardSignals {
    void pin_changed(unsigned port, unsigned pin, bool high) override { pins.push_back({port, pin, high}); }
    void uart_frame(const UartFrame& f) override
    {
        frames.push_back({f.start, f.end, f.value});
        sent.push_back(f);
    }
    void watchdog_reset() override { ++watchdog_resets; }
    void software_reset() override { ++software_resets; }

    std::vector<PinChange> pins;
    std::vector<Frame> frames;
    std::vector<UartFrame> sent; // the same, with format and timing
    int watchdog_resets = 0;
    int software_resets = 0;
};

// Each interrupt line's level as the blocks last set it, passed on to the
// NVIC as the chip wires it.
struct RecordingLines : InterruptLines {
    void set_line(Irq line, bool asserted) override
    {
        level[static_cast<unsigned>(line)] = asserted;
        if (next) next->set_line(line, asserted);
    }
    bool operator[](Irq line) const { return level[static_cast<unsigned>(line)]; }
    bool level[kInterruptLines] = {};
    InterruptLines* next = nullptr;
};

using trellow::test::CaseName;

// CTLW0 for 8N1 from SMCLK, LSB first, as bring-up sets it.
inline constexpr std::uint32_t k8N1 = 0x0081;

class Models : public ::testing::Test {
protected:
    VirtualClock clock;
    GuestErrorLog errors;
    RecordingSignals signals;
    RecordingLines lines;
    PeripheralContext ctx{clock, errors, signals};
    Chip chip{ctx};
    Tlv& tlv = chip.tlv;
    Cs& cs = chip.cs;
    WdtA& wdt = chip.wdt;
    Sysctl& sysctl = chip.sysctl;
    Flctl& flctl = chip.flctl;
    Dio& dio = chip.dio;
    EusciA& uart = chip.uart;
    Scb& scb = chip.scb;
    Nvic& nvic = chip.nvic;
    SysTick& systick = chip.systick;
    // The host end of the serial line, attached to the UART's receive pin.
    SerialHost host{clock};

    Models()
    {
        lines.next = &nvic;
        ctx.lines.connect(lines);
        uart.attach(&host);
    }

    Peripheral& block(Device d) { return chip.at(d); }

    // The guest-error messages so far, and forget them.
    std::vector<std::string> take_errors()
    {
        std::vector<std::string> out;
        for (const auto& e : errors.entries()) out.push_back(e.block + "@" + hex(e.offset, 3) + ": " + e.message);
        errors.clear();
        return out;
    }

    void expect_no_errors()
    {
        const auto out = take_errors();
        EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
    }

    // Exactly one guest error was reported, by `block_name`, at `offset`.
    void expect_one_error(std::string_view block_name, std::uint32_t offset)
    {
        ASSERT_EQ(errors.entries().size(), 1u) << ::testing::PrintToString(take_errors());
        EXPECT_EQ(errors.entries()[0].block, block_name);
        EXPECT_EQ(errors.entries()[0].offset, offset);
        errors.clear();
    }

    void cs_write(std::uint32_t offset, std::uint32_t value)
    {
        cs.write(Cs::KEY, 4, Cs::kKey);
        cs.write(offset, 4, value);
        cs.write(Cs::KEY, 4, 0);
    }

    // The watchdog held, as bring-up leaves it, so long runs are not reset.
    void hold_watchdog() { wdt.write(WdtA::CTL, 2, 0x5A80); }

    // eUSCI_A0 as bring-up leaves it: 8N1 from SMCLK, BRW 26, pins routed.
    void bring_up_uart(std::uint32_t ctlw0 = k8N1, std::uint32_t brw = 26, std::uint32_t mctlw = 0)
    {
        dio.write(Dio::SEL0, 1, 0x0C);
        uart.write(EusciA::CTLW0, 2, ctlw0 | EusciA::kSwrst);
        uart.write(EusciA::BRW, 2, brw);
        uart.write(EusciA::MCTLW, 2, mctlw);
        uart.write(EusciA::CTLW0, 2, ctlw0 & ~EusciA::kSwrst);
    }

    bool tx_flag() { return (uart.read(EusciA::IFG, 2) & EusciA::kTxIfg) != 0; }
};

} // namespace trellow::sim::test
