// The DMA controller driven as firmware would: control structures written
// into a small SRAM of the test's, channels enabled and triggered, and
// what lands where checked against the µDMA's rules for each cycle type,
// arbitration size, priority, the bus-error path and the interrupt routing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/blocks/dma.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

using C = Dma::Control;

constexpr std::uint32_t kRam = 0x2000'0000;
constexpr std::uint32_t kRamSize = 0x1000;
constexpr std::uint32_t kControlBase = kRam + 0x400; // 256-byte aligned
constexpr std::uint32_t kTxbuf = 0x4000'1000 + EusciA::TXBUF;

// A control word: `n` items of `size` (0 byte, 1 halfword, 2 word), both
// addresses incrementing by the item unless told otherwise.
constexpr std::uint32_t control(std::uint32_t cycle, std::uint32_t n, std::uint32_t size, std::uint32_t r_power,
                                std::uint32_t src_inc, std::uint32_t dst_inc)
{
    return C::CYCLE_CTRL.place(cycle) | C::N_MINUS_1.place(n - 1) | C::R_POWER.place(r_power) |
           C::SRC_SIZE.place(size) | C::DST_SIZE.place(size) | C::SRC_INC.place(src_inc) | C::DST_INC.place(dst_inc);
}

class DmaTest : public Models {
protected:
    Dma& dma = chip.get<Dma>();
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
    std::vector<std::uint32_t> reads; // addresses the controller read, in order

    DmaTest()
    {
        dma.attach({.read = [this](std::uint32_t a, unsigned size) -> std::optional<std::uint32_t> {
                        reads.push_back(a);
                        if (a >= kRam && a + size <= kRam + kRamSize) {
                            std::uint32_t v = 0;
                            std::memcpy(&v, &ram[a - kRam], size);
                            return v;
                        }
                        return std::nullopt;
                    },
                    .write = [this](std::uint32_t a, unsigned size, std::uint32_t v) {
                        if (a >= kRam && a + size <= kRam + kRamSize) {
                            std::memcpy(&ram[a - kRam], &v, size);
                            return true;
                        }
                        if (a == kTxbuf) {
                            uart.write(EusciA::TXBUF, size, v);
                            return true;
                        }
                        return false;
                    }});
        w(Dma::CTLBASE, kControlBase);
        w(Dma::CFG, Dma::Cfg::MASTEN.mask());
    }

    void w(std::uint32_t offset, std::uint32_t v) { dma.write(offset, 4, v); }
    std::uint32_t r(std::uint32_t offset) { return dma.read(offset, 4); }
    std::uint32_t word(std::uint32_t a) const
    {
        std::uint32_t v = 0;
        std::memcpy(&v, &ram[a - kRam], 4);
        return v;
    }
    void set_word(std::uint32_t a, std::uint32_t v) { std::memcpy(&ram[a - kRam], &v, 4); }
    void fill(std::uint32_t a, std::uint32_t n, std::uint8_t from)
    {
        for (std::uint32_t i = 0; i < n; ++i) ram[a - kRam + i] = static_cast<std::uint8_t>(from + i);
    }
    // A structure of channel `ch` (alternate or primary) moving `n` items
    // from `src` to `dst` (start addresses; the structure holds end addresses).
    void structure(unsigned ch, bool alternate, std::uint32_t src, std::uint32_t dst, std::uint32_t cfg)
    {
        const std::uint32_t at = kControlBase + (alternate ? Dma::kAlternate : 0) + 16 * ch;
        set_structure(at, src, dst, cfg);
    }
    static std::uint32_t end_of(std::uint32_t start, std::uint32_t cfg, Field inc)
    {
        const std::uint32_t i = inc.get(cfg);
        return i == Dma::kNoIncrement ? start : start + (C::N_MINUS_1.get(cfg) << i);
    }
    void set_structure(std::uint32_t at, std::uint32_t src, std::uint32_t dst, std::uint32_t cfg)
    {
        set_word(at, end_of(src, cfg, C::SRC_INC));
        set_word(at + 4, end_of(dst, cfg, C::DST_INC));
        set_word(at + 8, cfg);
    }
    void run(Cycles cycles = 10'000) { clock.advance_to(clock.now() + cycles); }
};

TEST_F(DmaTest, AutoRequestCopiesMemoryExactlyOnOneSoftwareTrigger)
{
    fill(kRam, 100, 1);
    structure(0, false, kRam, kRam + 0x200, control(Dma::Auto, 25, 2, 2, 2, 2));
    w(Dma::ENASET, 1);
    w(Dma::SW_CHTRIG, 1);
    run();
    EXPECT_EQ(std::memcmp(&ram[0x200], &ram[0], 100), 0);
    EXPECT_EQ(ram[0x200 + 100], 0) << "one word past the copy";
    EXPECT_EQ(r(Dma::ENASET), 0u) << "a finished channel is disabled";
    EXPECT_EQ(r(Dma::INT0_SRCFLG), 1u);
    EXPECT_TRUE(nvic.line(34)) << "DMA_INT0";
    EXPECT_EQ(C::CYCLE_CTRL.get(word(kControlBase + 8)), Dma::Stop);
    EXPECT_EQ(C::N_MINUS_1.get(word(kControlBase + 8)), 0u);
    w(Dma::INT0_CLRFLG, 1);
    EXPECT_FALSE(nvic.line(34));
    expect_no_errors();
}

// 25 words at four per arbitration: seven arbitrations of four control
// cycles, 25 items of two.
TEST_F(DmaTest, TransfersTakeBusCyclesOnTheVirtualClock)
{
    fill(kRam, 100, 1);
    structure(0, false, kRam, kRam + 0x200, control(Dma::Auto, 25, 2, 2, 2, 2));
    w(Dma::ENASET, 1);
    w(Dma::SW_CHTRIG, 1);
    const Cycles start = clock.now();
    run(1 + 6 * 4 + 24 * 2 - 1);
    EXPECT_EQ(r(Dma::ENASET), 1u) << "the last arbitration has not come yet at " << clock.now() - start;
    EXPECT_EQ(ram[0x200 + 96], 0);
    run(1);
    EXPECT_EQ(r(Dma::ENASET), 0u);
    EXPECT_EQ(ram[0x200 + 99], 100);
}

TEST_F(DmaTest, BasicModeMovesTwoToTheRPowerItemsPerRequest)
{
    fill(kRam, 16, 1);
    structure(1, false, kRam, kRam + 0x100, control(Dma::Basic, 16, 0, 2, 0, 0)); // bytes, four per request
    w(Dma::ENASET, 2);
    w(Dma::SW_CHTRIG, 2);
    run();
    EXPECT_EQ(ram[0x100 + 3], 4);
    EXPECT_EQ(ram[0x100 + 4], 0) << "only 2^R_POWER items";
    EXPECT_EQ(C::N_MINUS_1.get(word(kControlBase + 16 + 8)), 11u) << "the count written back";
    for (int i = 0; i < 3; ++i) {
        w(Dma::SWREQ, 2);
        run();
    }
    EXPECT_EQ(std::memcmp(&ram[0x100], &ram[0], 16), 0);
    EXPECT_EQ(r(Dma::ENASET), 0u);
}

TEST_F(DmaTest, FixedAddressesAndWidthsFollowTheIncrements)
{
    set_word(kRam, 0xA1B2'C3D4);
    // Four halfwords from one fixed address into consecutive halfwords.
    structure(0, false, kRam, kRam + 0x100, control(Dma::Auto, 4, 1, 3, Dma::kNoIncrement, 1));
    w(Dma::ENASET, 1);
    w(Dma::SW_CHTRIG, 1);
    run();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ram[0x100 + 2 * i] | ram[0x101 + 2 * i] << 8, 0xC3D4) << i;
}

TEST_F(DmaTest, PingPongSwitchesStructuresAndInterruptsEachHalf)
{
    fill(kRam, 8, 1);
    structure(2, false, kRam, kRam + 0x100, control(Dma::PingPong, 4, 0, 2, 0, 0));
    structure(2, true, kRam + 4, kRam + 0x200, control(Dma::PingPong, 4, 0, 2, 0, 0));
    w(Dma::INT1_SRCCFG, Dma::IntSrccfg::EN.mask() | 2);
    w(Dma::ENASET, 4);
    w(Dma::SW_CHTRIG, 4);
    run();
    EXPECT_EQ(ram[0x100 + 3], 4);
    EXPECT_EQ(r(Dma::ALTSET), 4u) << "the alternate half is next";
    EXPECT_TRUE(nvic.pending(16 + 33)) << "DMA_INT1 for channel 2";
    EXPECT_EQ(r(Dma::INT0_SRCFLG), 0u) << "a channel routed to INT1 is not INT0's";
    w(Dma::SW_CHTRIG, 4);
    run();
    EXPECT_EQ(ram[0x200 + 3], 8);
    EXPECT_EQ(r(Dma::ALTSET), 0u);
    EXPECT_EQ(r(Dma::ENASET), 4u) << "still on, for the primary half again";
    // The firmware does not refill the primary: the channel stops there.
    w(Dma::SW_CHTRIG, 4);
    run();
    EXPECT_EQ(r(Dma::ENASET), 0u);
}

// Memory scatter-gather: three tasks in a list, each copied into the
// alternate structure and run, the last one auto-request to end the cycle.
TEST_F(DmaTest, MemoryScatterGatherRunsEveryTaskOnOneRequest)
{
    fill(kRam, 12, 0x10);
    const std::uint32_t list = kRam + 0x600;
    const std::uint32_t tasks[][3] = {{kRam + 0, kRam + 0x100, Dma::MemGatherAlternate},
                                      {kRam + 4, kRam + 0x180, Dma::MemGatherAlternate},
                                      {kRam + 8, kRam + 0x200, Dma::Auto}};
    for (std::uint32_t t = 0; t < 3; ++t)
        set_structure(list + 16 * t, tasks[t][0], tasks[t][1], control(tasks[t][2], 4, 0, 2, 0, 0));
    // The primary: 12 words from the list into the alternate structure.
    set_word(kControlBase, list + 16 * 3 - 4);
    set_word(kControlBase + 4, kControlBase + Dma::kAlternate + 12);
    set_word(kControlBase + 8, control(Dma::MemGatherPrimary, 12, 2, 2, 2, 2));
    w(Dma::ENASET, 1);
    w(Dma::SW_CHTRIG, 1);
    run();
    EXPECT_EQ(std::memcmp(&ram[0x100], &ram[0], 4), 0);
    EXPECT_EQ(std::memcmp(&ram[0x180], &ram[4], 4), 0);
    EXPECT_EQ(std::memcmp(&ram[0x200], &ram[8], 4), 0);
    EXPECT_EQ(r(Dma::ENASET), 0u);
    EXPECT_EQ(r(Dma::INT0_SRCFLG), 1u) << "one completion, at the end of the last task";
    expect_no_errors();
}

// Peripheral scatter-gather: each task waits for the UART's TXIFG.
TEST_F(DmaTest, PeripheralScatterGatherFeedsTheUart)
{
    bring_up_uart();
    const char* parts[] = {"ab", "cd"};
    std::memcpy(&ram[0], parts[0], 2);
    std::memcpy(&ram[2], parts[1], 2);
    const std::uint32_t list = kRam + 0x600;
    set_structure(list, kRam, kTxbuf, control(Dma::PeriphGatherAlternate, 2, 0, 0, 0, Dma::kNoIncrement));
    set_structure(list + 16, kRam + 2, kTxbuf, control(Dma::Basic, 2, 0, 0, 0, Dma::kNoIncrement));
    set_word(kControlBase, list + 32 - 4);
    set_word(kControlBase + 4, kControlBase + Dma::kAlternate + 12);
    set_word(kControlBase + 8, control(Dma::PeriphGatherPrimary, 8, 2, 2, 2, 2));
    w(Dma::CH_SRCCFG0, 1); // channel 0, source 1: eUSCI_A0 TX
    w(Dma::ENASET, 1);
    run(3'000'000);
    std::string sent;
    for (const Frame& f : signals.frames) sent += static_cast<char>(f.value);
    EXPECT_EQ(sent, "abcd");
    EXPECT_EQ(r(Dma::ENASET), 0u);
    expect_no_errors();
}

TEST_F(DmaTest, UartTransmitFedByItsTrigger)
{
    bring_up_uart();
    std::memcpy(&ram[0], "hello", 5);
    structure(0, false, kRam, kTxbuf, control(Dma::Basic, 5, 0, 0, 0, Dma::kNoIncrement));
    w(Dma::CH_SRCCFG0, 1);
    w(Dma::INT1_SRCCFG, Dma::IntSrccfg::EN.mask() | 0);
    w(Dma::ENASET, 1);
    run(3'000'000);
    std::string sent;
    for (const Frame& f : signals.frames) sent += static_cast<char>(f.value);
    EXPECT_EQ(sent, "hello");
    EXPECT_TRUE(nvic.pending(16 + 33));
    // A masked request waits.
    structure(0, false, kRam, kTxbuf, control(Dma::Basic, 5, 0, 0, 0, Dma::kNoIncrement));
    w(Dma::REQMASKSET, 1);
    w(Dma::ENASET, 1);
    run(3'000'000);
    EXPECT_EQ(signals.frames.size(), 5u);
    w(Dma::REQMASKCLR, 1);
    run(3'000'000);
    EXPECT_EQ(signals.frames.size(), 10u);
}

// Timer_A0's CCR0 flag stays set after a transfer, so each rise of it is
// one request: a byte per period while the interrupt handler clears it,
// and no more while nobody does.
TEST_F(DmaTest, TimerTriggerIsOneRequestPerRiseOfCcifg)
{
    fill(kRam, 4, 1);
    structure(0, false, kRam, kRam + 0x100, control(Dma::Basic, 4, 0, 0, 0, 0));
    w(Dma::CH_SRCCFG0, 6); // TA0CCR0
    w(Dma::ENASET, 1);
    Peripheral& timer = block("TIMER_A0");
    timer.write(TimerA::CCR0, 2, 999);
    timer.write(TimerA::CCTL0, 2, TimerA::Cctl::CCIE.mask());
    timer.write(TimerA::CTL, 2, TimerA::Ctl::TASSEL.place(2) | TimerA::Ctl::MC.place(TimerA::Up));
    auto copied = [&] {
        unsigned n = 0;
        while (n < 4 && ram[0x100 + n] != 0) ++n;
        return n;
    };
    run(1000 + 20);
    EXPECT_EQ(copied(), 1u);
    run(5000);
    EXPECT_EQ(copied(), 1u) << "the flag never cleared: no second rise";
    for (unsigned k = 2; k <= 3; ++k) {
        timer.write(TimerA::CCTL0, 2, TimerA::Cctl::CCIE.mask()); // as the handler clears CCIFG
        run(1000);
        EXPECT_EQ(copied(), k);
    }
    expect_no_errors();
}

TEST_F(DmaTest, HighPriorityChannelWinsTheArbitration)
{
    fill(kRam, 8, 1);
    // Two channels, one item per arbitration each: the order of the
    // controller's reads of the sources shows who went first.
    structure(3, false, kRam, kRam + 0x100, control(Dma::Auto, 2, 0, 0, 0, 0));
    structure(5, false, kRam + 4, kRam + 0x200, control(Dma::Auto, 2, 0, 0, 0, 0));
    w(Dma::PRIOSET, 1u << 5);
    w(Dma::ENASET, (1u << 3) | (1u << 5));
    w(Dma::SWREQ, (1u << 3) | (1u << 5));
    run();
    std::vector<std::uint32_t> sources;
    for (std::uint32_t a : reads)
        if (a < kRam + 8) sources.push_back(a);
    EXPECT_EQ(sources, (std::vector<std::uint32_t>{kRam + 4, kRam + 5, kRam + 0, kRam + 1}));
    reads.clear();
    // At default priority the lower channel number goes first.
    structure(3, false, kRam, kRam + 0x100, control(Dma::Auto, 1, 0, 0, 0, 0));
    structure(5, false, kRam + 4, kRam + 0x200, control(Dma::Auto, 1, 0, 0, 0, 0));
    w(Dma::PRIOCLR, 1u << 5);
    EXPECT_EQ(r(Dma::PRIOSET), 0u);
    w(Dma::ENASET, (1u << 3) | (1u << 5));
    w(Dma::SWREQ, (1u << 3) | (1u << 5));
    run();
    sources.clear();
    for (std::uint32_t a : reads)
        if (a < kRam + 8) sources.push_back(a);
    EXPECT_EQ(sources, (std::vector<std::uint32_t>{kRam + 0, kRam + 4}));
}

TEST_F(DmaTest, ABusErrorStopsTheChannelAndRaisesDmaErr)
{
    structure(0, false, 0x6000'0000, kRam + 0x100, control(Dma::Auto, 4, 2, 2, 2, 2));
    w(Dma::ENASET, 1);
    w(Dma::SW_CHTRIG, 1);
    run();
    EXPECT_EQ(r(Dma::ERRCLR), 1u);
    EXPECT_EQ(r(Dma::ENASET), 0u);
    EXPECT_TRUE(nvic.line(30)) << "DMA_ERR";
    EXPECT_EQ(r(Dma::INT0_SRCFLG), 0u) << "an error is no completion";
    w(Dma::ERRCLR, 1);
    EXPECT_EQ(r(Dma::ERRCLR), 0u);
    EXPECT_FALSE(nvic.line(30));
    // A control base nothing answers at fails on the structure's read.
    w(Dma::CTLBASE, 0x6000'0000);
    w(Dma::ENASET, 1);
    w(Dma::SW_CHTRIG, 1);
    run();
    EXPECT_EQ(r(Dma::ERRCLR), 1u);
}

TEST_F(DmaTest, RegistersReadAsTheControllerHasThem)
{
    EXPECT_EQ(r(Dma::DEVICE_CFG), 0x0808u);
    EXPECT_EQ(r(Dma::ALTBASE), kControlBase + 0x80);
    EXPECT_EQ(r(Dma::STAT), 0x0007'0001u) << "eight channels, enabled";
    w(Dma::CTLBASE, 0x2000'0123);
    EXPECT_EQ(r(Dma::CTLBASE), 0x2000'0100u) << "aligned to the structures' 256 bytes";
    expect_one_error("DMA", Dma::CTLBASE);
    w(Dma::CH_SRCCFG0 + 4, 9);
    expect_one_error("DMA", Dma::CH_SRCCFG0 + 4);
    w(Dma::INT0_SRCFLG, 1);
    expect_one_error("DMA", Dma::INT0_SRCFLG);
}

TEST_F(DmaTest, AnIdleControllerSchedulesNothing)
{
    bring_up_uart();
    const std::optional<Cycles> before = clock.next_deadline();
    // TXIFG is high, but no channel is enabled for it.
    w(Dma::CH_SRCCFG0, 1);
    EXPECT_EQ(clock.next_deadline(), before);
    // Enabled without the master enable: nothing either.
    w(Dma::CFG, 0);
    w(Dma::ENASET, 1);
    EXPECT_EQ(clock.next_deadline(), before);
}

} // namespace
} // namespace trellow::sim::test
