// A board's worth of peripheral models on one virtual clock, with signals
// recorded instead of shown, for tests that drive the models directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/base/clock.h"
#include "sim/blocks/cs.h"
#include "sim/blocks/dio.h"
#include "sim/blocks/eusci_a.h"
#include "sim/blocks/flctl.h"
#include "sim/blocks/rstctl.h"
#include "sim/blocks/sysctl.h"
#include "sim/blocks/timer_a.h"
#include "sim/blocks/tlv.h"
#include "sim/blocks/wdt_a.h"
#include "sim/chip/chip.h"
#include "sim/scs/systick.h"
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

// What the chip tells the world, as the board hears it: the ports' pin
// changes, the UART's frames and the reset requests.
struct RecordingSignals {
    explicit RecordingSignals(Chip& chip)
    {
        chip.get<Dio>().pin_changed.listen([this](unsigned port, unsigned pin, bool high) { pins.push_back({port, pin, high}); });
        static_cast<EusciA&>(chip.block("EUSCI_A0")).frame_sent.listen([this](const UartFrame& f) {
            frames.push_back({f.start, f.end, f.value});
            sent.push_back(f);
        });
        chip.reset_requested.listen([this](ResetCause cause) {
            ++(by_watchdog(cause) ? watchdog_resets : software_resets);
        });
    }

    std::vector<PinChange> pins;
    std::vector<Frame> frames;
    std::vector<UartFrame> sent; // the same, with format and timing
    int watchdog_resets = 0;
    int software_resets = 0;
};

// The chip's interrupt numbers as the tests name them, written down here
// from the chip's vector table, apart from the simulator's own chip table.
enum class Irq : unsigned {
    Cs = 1,
    WdtA = 3,
    TimerA0_0 = 8,
    TimerA0_N = 9,
    TimerA1_0 = 10,
    TimerA1_N = 11,
    TimerA2_0 = 12,
    TimerA2_N = 13,
    TimerA3_0 = 14,
    TimerA3_N = 15,
    EusciA0 = 16,
    Port1 = 35,
    Port2 = 36,
    Port3 = 37,
    Port4 = 38,
    Port5 = 39,
    Port6 = 40,
};

// Each interrupt line's level as the blocks last drove it, read at the NVIC.
struct RecordingLines {
    const Nvic& nvic;
    bool operator[](Irq line) const { return nvic.line(static_cast<unsigned>(line)); }
};

using trellow::test::CaseName;

// CTLW0 for 8N1 from SMCLK, LSB first, as bring-up sets it.
inline constexpr std::uint32_t k8N1 = 0x0081;

class Models : public ::testing::Test {
protected:
    VirtualClock clock;
    GuestErrorLog errors;
    PeripheralContext ctx{clock, errors};
    Chip chip{ctx};
    RecordingSignals signals{chip};
    Tlv& tlv = chip.get<Tlv>();
    Cs& cs = chip.get<Cs>();
    WdtA& wdt = chip.get<WdtA>();
    Sysctl& sysctl = chip.get<Sysctl>();
    Rstctl& rstctl = chip.get<Rstctl>();
    Flctl& flctl = chip.get<Flctl>();
    Dio& dio = chip.get<Dio>();
    EusciA& uart = static_cast<EusciA&>(chip.block("EUSCI_A0"));
    Scb& scb = chip.scb();
    Nvic& nvic = chip.nvic();
    SysTick& systick = chip.get<SysTick>();
    RecordingLines lines{nvic};
    // The host end of the serial line, attached to the UART's receive pin.
    SerialHost host{clock};

    Models()
    {
        uart.attach(&host);
    }

    Peripheral& block(std::string_view name) { return chip.block(name); }

    // Tests of other blocks run the CS past the clock limits of the PCM's
    // active mode on purpose (48 MHz in VCORE0); the PCM's reports of that
    // are checked where the PCM is tested, which sets this.
    bool clock_limits_checked = false;

    // The guest errors so far, less the PCM's clock-limit reports unless
    // they are checked.
    std::vector<GuestError> kept_errors() const
    {
        std::vector<GuestError> out;
        for (const GuestError& e : errors.entries())
            if (clock_limits_checked || e.block != "PCM" || e.message.find(" (limit ") == std::string::npos) out.push_back(e);
        return out;
    }

    // The guest-error messages so far, and forget them.
    std::vector<std::string> take_errors()
    {
        std::vector<std::string> out;
        for (const auto& e : kept_errors()) out.push_back(e.block + "@" + hex(e.offset, 3) + ": " + e.message);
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
        const std::vector<GuestError> kept = kept_errors();
        ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(take_errors());
        EXPECT_EQ(kept[0].block, block_name);
        EXPECT_EQ(kept[0].offset, offset);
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
