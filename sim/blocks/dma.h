// The DMA controller (window 0x2000): the chip's eight-channel µDMA, a
// controller of the ARM PrimeCell µDMA kind, at offset 0x1000, and in
// front of it the chip's own registers at offset 0: the device
// configuration, the software channel triggers, each channel's source
// selection (DMA_CH_SRCCFG) and the routing of channel completions to the
// four interrupt lines (DMA_INT1-3 each take one channel; DMA_INT0 the
// flags of all others).
//
// The controller follows the µDMA's description: primary and alternate
// control structures in SRAM at the control base (alternate at +0x80),
// each four words (source end, destination end, control, unused); cycle
// types basic, auto-request, ping-pong, memory and peripheral
// scatter-gather; 2^R_POWER transfers per arbitration, then the channels
// are arbitrated again (PRIOSET's high-priority channels first, then the
// lowest number); a bus error on any access (control structures included)
// stops the channel, clears its enable and sets ERRCLR, which drives
// DMA_ERR. A channel's request is its selected source's trigger: a level
// for the flags the transfer itself clears (a UART's TXIFG or RXIFG, an
// ADC conversion memory's flag: high while set), a rising edge for the
// others (Timer_A's CCR0 and CCR2 CCIFG: one request each time the flag
// is set); a software trigger (DMA_SW_CHTRIG or SWREQ); or, for
// auto-request and the gather steps, the request the cycle began with.
//
// Time: each arbitration is one event on the virtual clock; its transfers
// happen at once and the next arbitration waits the cycles they took:
// four for the control words and the write-back, two per item (a read and
// a write). An idle controller schedules nothing.
//
// Simplified: the protection bits (chnl_prot_ctrl, src/dst_prot_ctrl) are
// stored, not enforced; single and burst requests are one kind
// (USEBURSTSET is stored and read back; next_useburst is ignored);
// WAITSTAT reads 0; the DMAE0 external trigger pin is not wired. Timer_A
// sets CCIFG on its own events, so its triggers are timed to the compare
// only while the timer's interrupt for that channel is enabled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/model/peripheral.h"

namespace trellow::sim {

// What the controller reaches memory and the peripherals through, as a
// bus master of the chip's (no system space): empty for an access nothing
// answers, which is a bus error.
struct DmaMaster {
    std::function<std::optional<std::uint32_t>(std::uint32_t address, unsigned size)> read;
    std::function<bool(std::uint32_t address, unsigned size, std::uint32_t value)> write;
};

class Dma : public Peripheral {
public:
    static constexpr unsigned kChannels = 8;
    static constexpr unsigned kSources = 8; // per channel, source 0 reserved
    static constexpr std::uint32_t kController = 0x1000;
    enum Reg : std::uint32_t {
        DEVICE_CFG = 0x000,
        SW_CHTRIG = 0x004,
        CH_SRCCFG0 = 0x010, // ... CH_SRCCFG7 at 0x02C
        INT1_SRCCFG = 0x100,
        INT2_SRCCFG = 0x104,
        INT3_SRCCFG = 0x108,
        INT0_SRCFLG = 0x110,
        INT0_CLRFLG = 0x114,
        STAT = kController + 0x000,
        CFG = kController + 0x004,
        CTLBASE = kController + 0x008,
        ALTBASE = kController + 0x00C,
        WAITSTAT = kController + 0x010,
        SWREQ = kController + 0x014,
        USEBURSTSET = kController + 0x018,
        USEBURSTCLR = kController + 0x01C,
        REQMASKSET = kController + 0x020,
        REQMASKCLR = kController + 0x024,
        ENASET = kController + 0x028,
        ENACLR = kController + 0x02C,
        ALTSET = kController + 0x030,
        ALTCLR = kController + 0x034,
        PRIOSET = kController + 0x038,
        PRIOCLR = kController + 0x03C,
        ERRCLR = kController + 0x04C,
    };

    // Fields, by register.
    struct DeviceCfg {
        static constexpr Field NUM_DMA_CHANNELS{0, 8};
        static constexpr Field NUM_SRC_PER_CHANNEL{8, 8};
    };
    struct IntSrccfg {
        static constexpr Field INT_SRC{0, 5};
        static constexpr Field EN = bit(5);
    };
    struct Stat {
        static constexpr Field MASTEN = bit(0);
        static constexpr Field STATE{4, 4};
        static constexpr Field DMACHANS{16, 5}; // channels minus one
    };
    struct Cfg {
        static constexpr Field MASTEN = bit(0);
        static constexpr Field CHPROTCTRL{5, 3};
    };
    struct Ctlbase {
        static constexpr Field ADDR{8, 24}; // 256-byte aligned for eight channels
    };
    // A control structure's third word.
    struct Control {
        static constexpr Field CYCLE_CTRL{0, 3};
        static constexpr Field NXT_USEBURST = bit(3);
        static constexpr Field N_MINUS_1{4, 10};
        static constexpr Field R_POWER{14, 4};
        static constexpr Field SRC_PROT{18, 3};
        static constexpr Field DST_PROT{21, 3};
        static constexpr Field SRC_SIZE{24, 2};
        static constexpr Field SRC_INC{26, 2};
        static constexpr Field DST_SIZE{28, 2};
        static constexpr Field DST_INC{30, 2};
    };
    enum Cycle : std::uint32_t {
        Stop = 0,
        Basic = 1,
        Auto = 2,
        PingPong = 3,
        MemGatherPrimary = 4,
        MemGatherAlternate = 5,
        PeriphGatherPrimary = 6,
        PeriphGatherAlternate = 7,
    };
    static constexpr std::uint32_t kNoIncrement = 3;
    static constexpr std::uint32_t kAlternate = 0x80; // from the control base

    explicit Dma(const BlockContext& ctx);

    void reset() override;
    void attach(DmaMaster master) { master_ = std::move(master); }
    // Channel `channel`'s source `source` (1..7) is the trigger `line`: its
    // level, or (`edge`) each rise of it.
    void connect_trigger(unsigned channel, unsigned source, Signal& line, bool edge = false);

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    bool requested(unsigned ch) const;
    bool any_requested() const;
    void arbitrate_soon();
    void arbitrate();
    // One arbitration's worth of channel `ch`; the cycles it took.
    Cycles serve(unsigned ch);
    void bus_error(unsigned ch);
    void done(unsigned ch);
    void update_int0();

    DmaMaster master_;
    struct Trigger {
        Signal* line = nullptr;
        bool edge = false;
    };
    std::array<std::array<Trigger, kSources>, kChannels> triggers_{};
    std::uint32_t edges_ = 0; // channels with a rising edge not yet served
    std::uint32_t enabled_ = 0, alternate_ = 0, high_ = 0, masked_ = 0, burst_ = 0;
    // Channels whose cycle runs on without further requests (software
    // triggers, auto-request, the gather steps).
    std::uint32_t latched_ = 0;
    bool error_ = false;
    VirtualClock::EventId event_ = 0;
    bool scheduled_ = false;
    Signal err_{"ERR"}, int0_{"INT0"}, int1_{"INT1"}, int2_{"INT2"}, int3_{"INT3"};
};

} // namespace trellow::sim
