// The interrupt controller: its register banks over the chip's 41 lines,
// the implemented priority bits, level-sensitive lines, and the order in
// which pending exceptions are taken.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Drives the Nvic from both sides, through register writes as guest code does and through direct
// calls such as set_active() and set_pending() as the core does, and checks that each side sees
// the other's changes. Two numberings are in play: set_line() and STIR take a chip line, while the
// pending, active, enabled and priority calls take an exception number, which irq() derives from
// the line. The SCB's system handler bits show the same exception state, so the last test reads
// and writes it through ICSR, SHCSR and AIRCR. Each test gets a fresh chip from the Models
// fixture.
constexpr unsigned irq(unsigned line) { return Nvic::kFirstIrq + line; }

struct BankCase {
    const char* name;
    std::uint32_t set, clear; // the set and clear registers' offsets (word 1: lines 32-40)
    // The query for the same state, so the test can compare the register bits with what the Nvic
    // itself answers.
    bool (Nvic::*state)(unsigned) const;
};

class Banks : public Models, public ::testing::WithParamInterface<BankCase> {};

// Writing ones sets (or clears) exactly those lines; zeros change nothing;
// the lines the chip lacks read 0.
TEST_P(Banks, SetAndClearTouchOnlyTheOnesWritten)
{
    const BankCase& c = GetParam();
    Peripheral& p = nvic;
    p.write(c.set, 4, 0x0000'0011);
    p.write(c.set, 4, 0x0000'0100);
    EXPECT_EQ(p.read(c.set, 4), 0x0000'0111u);
    EXPECT_EQ(p.read(c.clear, 4), 0x0000'0111u) << "both registers read the state";
    p.write(c.set + 4, 4, 0xFFFF'FFFF);
    EXPECT_EQ(p.read(c.set + 4, 4), 0x0000'01FFu) << "lines 32-40 only";
    EXPECT_TRUE((nvic.*c.state)(irq(40)));
    p.write(c.clear, 4, 0x0000'0010);
    EXPECT_EQ(p.read(c.set, 4), 0x0000'0101u);
    EXPECT_FALSE((nvic.*c.state)(irq(4)));
    EXPECT_TRUE((nvic.*c.state)(irq(0)));
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Table, Banks,
                         ::testing::Values(BankCase{"Enable", Nvic::ISER, Nvic::ICER, &Nvic::enabled},
                                           BankCase{"Pending", Nvic::ISPR, Nvic::ICPR, &Nvic::pending}),
                         CaseName());

TEST_F(Models, NvicActiveBitsAreReadOnly)
{
    nvic.set_active(irq(33), true);
    EXPECT_EQ(nvic.read(Nvic::IABR + 4, 4), 0x2u);
    // The write must be reported as a guest error and also leave the bit as it was.
    nvic.write(Nvic::IABR + 4, 4, 0);
    expect_one_error("NVIC", Nvic::IABR + 4);
    EXPECT_TRUE(nvic.active(irq(33)));
}

TEST_F(Models, InterruptPrioritiesKeepThreeBitsAtEveryWidth)
{
    // One byte per line, of which the top three bits are kept: 0xFF & 0xE0 = 0xE0.
    nvic.write(Nvic::IPR, 4, 0xFFFF'FFFF);
    EXPECT_EQ(nvic.read(Nvic::IPR, 4), 0xE0E0'E0E0u);
    nvic.write(Nvic::IPR + 1, 1, 0x5F);
    EXPECT_EQ(nvic.read(Nvic::IPR, 4), 0xE0E0'40E0u);
    // Little-endian, so 0x80 goes to byte 2 and 0x20 to byte 3; the lower two bytes stay.
    nvic.write(Nvic::IPR + 2, 2, 0x2080);
    EXPECT_EQ(nvic.read(Nvic::IPR, 4), 0x2080'40E0u);
    EXPECT_EQ(nvic.priority(irq(1)), 0x40);
    // IPR10 holds line 40 and three the chip lacks.
    nvic.write(Nvic::IPR + 0x28, 4, 0xFFFF'FFFF);
    EXPECT_EQ(nvic.read(Nvic::IPR + 0x28, 4), 0x0000'00E0u);
    expect_no_errors();
}

struct Contender {
    unsigned exception;
    std::uint8_t priority;
};

struct OrderCase {
    const char* name;
    std::uint32_t prigroup;
    std::vector<Contender> pending; // all enabled
    // The exception number expected to win, not a line number.
    unsigned first;
};

class TakenFirst : public Models, public ::testing::WithParamInterface<OrderCase> {};

// Lowest priority value first; between equal ones the lowest exception
// number. PRIGROUP decides only preemption, never the order of pending.
TEST_P(TakenFirst, IsTheLowestPriorityThenTheLowestNumber)
{
    const OrderCase& c = GetParam();
    nvic.set_prigroup(c.prigroup);
    for (const Contender& p : c.pending) {
        nvic.set_priority(p.exception, p.priority);
        if (const unsigned line = p.exception - Nvic::kFirstIrq; p.exception >= Nvic::kFirstIrq)
            nvic.write(Nvic::ISER + 4 * (line / 32), 4, 1u << (line % 32));
        nvic.set_pending(p.exception, true);
    }
    EXPECT_EQ(nvic.highest_pending(), c.first);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TakenFirst,
    ::testing::Values(OrderCase{"LowerValueWins", 0, {{irq(0), 0x40}, {irq(5), 0x20}}, irq(5)},
                      OrderCase{"TieGoesToLowerNumber", 0, {{irq(9), 0x20}, {irq(3), 0x20}}, irq(3)},
                      OrderCase{"SubpriorityStillOrders", 7, {{irq(1), 0x60}, {irq(2), 0x20}}, irq(2)},
                      OrderCase{"SystemBeforeInterruptOnATie", 0, {{irq(0), 0x00}, {Nvic::kPendSv, 0x00}}, Nvic::kPendSv},
                      OrderCase{"NmiAboveEverything", 0, {{irq(0), 0x00}, {Nvic::kNmi, 0}}, Nvic::kNmi},
                      OrderCase{"SysTickBelowAnUrgentLine", 0, {{Nvic::kSysTick, 0xE0}, {irq(40), 0xC0}}, irq(40)}),
    CaseName());

struct GroupCase {
    const char* name;
    std::uint32_t prigroup;
    // Signed, because fixed priorities such as -1 lie below 0.
    int priority, group;
};

class GroupPriority : public Models, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupPriority, KeepsTheBitsAbovePrigroup)
{
    nvic.set_prigroup(GetParam().prigroup);
    EXPECT_EQ(nvic.group_priority(GetParam().priority), GetParam().group);
}

// PRIGROUP n keeps bits 7 to n+1. For 5 the mask is 0xC0, so 0xE0 becomes 0xC0; for 6 it is 0x80,
// so 0x60 becomes 0; for 7 nothing is left. Negative priorities must bypass the mask.
INSTANTIATE_TEST_SUITE_P(Table, GroupPriority,
                         ::testing::Values(GroupCase{"AllGroup", 0, 0xE0, 0xE0}, GroupCase{"FourGroupBits", 4, 0xE0, 0xE0},
                                           GroupCase{"TwoGroupBits", 5, 0xE0, 0xC0},
                                           GroupCase{"OneGroupBit", 6, 0x60, 0x00},
                                           GroupCase{"NoGroupBits", 7, 0xE0, 0x00},
                                           GroupCase{"FixedPrioritiesUntouched", 7, -1, -1}),
                         CaseName());

TEST_F(Models, DisabledOrNothingPendingTakesNothing)
{
    EXPECT_FALSE(nvic.attention());
    nvic.set_pending(irq(7), true);
    // attention() is the coarser question: it is true as soon as something is pending, enabled or
    // not. highest_pending() then decides whether there is anything to take.
    EXPECT_TRUE(nvic.attention());
    EXPECT_EQ(nvic.highest_pending(), std::nullopt) << "line 7 is not enabled";
    nvic.set_pending(Nvic::kUsageFault, true);
    EXPECT_EQ(nvic.highest_pending(), std::nullopt) << "nor is the usage fault";
    // Enabling alone makes the fault eligible, as it has been pending since before. The value read
    // is written back so the other bits stay.
    scb.write(Scb::SHCSR, 4, scb.read(Scb::SHCSR, 4) | Scb::USGFAULTENA);
    EXPECT_EQ(nvic.highest_pending(), Nvic::kUsageFault);
    nvic.set_pending(Nvic::kUsageFault, false);
    nvic.set_pending(irq(7), false);
    EXPECT_FALSE(nvic.attention());
}

TEST_F(Models, AnAssertedLinePendsAgainWhenItsHandlerReturns)
{
    nvic.set_line(static_cast<unsigned>(Irq::WdtA), true);
    const unsigned n = irq(static_cast<unsigned>(Irq::WdtA));
    EXPECT_TRUE(nvic.pending(n));
    nvic.write(Nvic::ICPR, 4, 1u << 3);
    EXPECT_TRUE(nvic.pending(n)) << "the line is still asserted";
    // Entering the handler drops the pending state even though the line is still high; otherwise
    // the handler would seem to be requested again at once.
    nvic.set_active(n, true); // taken
    EXPECT_FALSE(nvic.pending(n));
    // The return looks at the line's level again, which is what pends it a second time.
    nvic.set_active(n, false); // returned with the flag still set
    EXPECT_TRUE(nvic.pending(n));
    nvic.set_active(n, true);
    nvic.set_line(static_cast<unsigned>(Irq::WdtA), false); // the handler cleared the flag
    nvic.set_active(n, false);
    EXPECT_FALSE(nvic.pending(n));
    // A pulse while the handler runs pends it once more.
    nvic.set_active(n, true);
    // The rise is latched: the request outlasts the line's fall, whereas a line that simply
    // dropped during the handler left nothing pending above.
    nvic.set_line(static_cast<unsigned>(Irq::WdtA), true);
    nvic.set_line(static_cast<unsigned>(Irq::WdtA), false);
    EXPECT_TRUE(nvic.pending(n)) << "a new request while the handler runs";
}

TEST_F(Models, SoftwareTriggerPendsTheLineWritten)
{
    // STIR takes the line number without the exception offset, so 40 shows as bit 8 of the second
    // ISPR word.
    chip.get<Stir>().write(Stir::STIR, 4, 40);
    EXPECT_TRUE(nvic.pending(irq(40)));
    EXPECT_EQ(nvic.read(Nvic::ISPR + 4, 4), 0x100u);
    expect_no_errors();
    // The first number past the chip's last line, 40: one guest error and nothing pended.
    // expect_no_errors() has just emptied the log, so the count is this write's alone.
    chip.get<Stir>().write(Stir::STIR, 4, 41);
    EXPECT_EQ(take_errors().size(), 1u);
    EXPECT_FALSE(nvic.pending(irq(41)));
}

TEST_F(Models, SystemHandlerStateShowsInIcsrAndShcsr)
{
    scb.write(Scb::ICSR, 4, 1u << 26); // PENDSTSET
    nvic.set_pending(irq(2), true);
    EXPECT_EQ(scb.read(Scb::ICSR, 4), 1u << 26 | 1u << 22 | 15u << 12) << "PENDSTSET, ISRPENDING, VECTPENDING";
    scb.write(Scb::ICSR, 4, 1u << 25); // PENDSTCLR
    EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
    nvic.set_active(Nvic::kSvcall, true);
    nvic.set_pending(Nvic::kBusFault, true);
    // Bit 7 is SVCall active and bit 14 is BusFault pended, which shows although BusFault is not
    // enabled yet.
    EXPECT_EQ(scb.read(Scb::SHCSR, 4), (1u << 7) | (1u << 14));
    // Writing SHCSR back with the pended bit cleared unpends it; the
    // active bit written back as read is left alone.
    scb.write(Scb::SHCSR, 4, (1u << 7) | Scb::BUSFAULTENA);
    EXPECT_FALSE(nvic.pending(Nvic::kBusFault));
    EXPECT_TRUE(nvic.active(Nvic::kSvcall));
    EXPECT_TRUE(nvic.enabled(Nvic::kBusFault));
    // SVCALLPENDED pends SVCall, and reads back while it waits.
    scb.write(Scb::SHCSR, 4, 1u << 15);
    EXPECT_TRUE(nvic.pending(Nvic::kSvcall));
    EXPECT_EQ(scb.read(Scb::SHCSR, 4) & (1u << 15), 1u << 15);
    // The upper half is the key a write must carry, and it reads back as 0xFA05. PRIGROUP is bits
    // 10-8, so 0x0500 sets 5.
    scb.write(Scb::AIRCR, 4, 0x05FA'0500);
    EXPECT_EQ(nvic.prigroup(), 5u);
    EXPECT_EQ(scb.read(Scb::AIRCR, 4), 0xFA05'0500u);
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
