// Reset controller: each reset source lands in its status register, in the
// class SYSCTL's WDTRESET_CTL gives the watchdog's; _CLR and _SET; the key.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

using R = Rstctl;

// One row per reset source. The test writes `wdtreset_ctl` first, then calls `cause`, then
// compares the three status registers and the text of last_reset() with the rest of the row.
struct SourceCase {
    const char* name;
    // Bit 0 picks the class of a watchdog timeout, bit 1 that of a password violation; set means
    // hard. So 0x2 makes a timeout soft, and 0x1 makes a violation soft.
    std::uint32_t wdtreset_ctl;
    void (*cause)(Chip& chip, VirtualClock& clock);
    std::uint32_t hard, soft, reboot;
    const char* described;
};

class ResetSources : public Models, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ResetSources, EachSourceSetsItsOwnStatusBit)
{
    const SourceCase& c = GetParam();
    sysctl.write(Sysctl::WDTRESET_CTL, 4, c.wdtreset_ctl);
    c.cause(chip, clock);
    // The two counters are summed because a row does not say which signal its source uses. The sum
    // of 1 also rules out a source that signals twice.
    EXPECT_EQ(signals.watchdog_resets + signals.software_resets, 1);
    EXPECT_EQ(rstctl.read(R::HARDRESET_STAT, 4), c.hard);
    EXPECT_EQ(rstctl.read(R::SOFTRESET_STAT, 4), c.soft);
    EXPECT_EQ(rstctl.read(R::REBOOTRESET_STAT, 4), c.reboot);
    EXPECT_EQ(rstctl.last_reset(), c.described);

    rstctl.reset(); // the reset the record describes keeps it
    EXPECT_EQ(rstctl.read(R::HARDRESET_STAT, 4), c.hard);
    EXPECT_EQ(rstctl.read(R::SOFTRESET_STAT, 4), c.soft);
    EXPECT_EQ(rstctl.read(R::REBOOTRESET_STAT, 4), c.reboot);
    // The status bits outlive this first reset but the description does not.
    EXPECT_EQ(rstctl.last_reset(), "");
    rstctl.reset(); // a power-on clears it
    EXPECT_EQ(rstctl.read(R::HARDRESET_STAT, 4) | rstctl.read(R::SOFTRESET_STAT, 4) |
                  rstctl.read(R::REBOOTRESET_STAT, 4),
              0u);
}

// The watchdog is left unserviced for a million cycles, long enough to expire. It must not signal
// again in what is left of that span, or the count of 1 fails.
void wdt_timeout(Chip&, VirtualClock& clock) { clock.advance_by(1'000'000); }
// The high byte is where the watchdog's password belongs; here it is 0, so the write itself is the
// violation.
void wdt_violation(Chip& chip, VirtualClock&) { chip.get<WdtA>().write(WdtA::CTL, 2, 0x0080); }
// AIRCR takes a write only with 0x05FA in its upper half; bit 2 is SYSRESETREQ.
void sysresetreq(Chip& chip, VirtualClock&) { chip.scb().write(0x0C, 4, 0x05FA'0004); }
// 0x69 in the high byte is the key, bit 0 the request.
void reboot(Chip& chip, VirtualClock&) { chip.get<Sysctl>().write(Sysctl::REBOOT_CTL, 4, 0x6901); }
// Same key as the reboot's; bit 1 asks for a hard reset, and bit 0 in soft_request for a soft one.
void hard_request(Chip& chip, VirtualClock&) { chip.get<Rstctl>().write(R::RESET_REQ, 4, 0x6902); }
void soft_request(Chip& chip, VirtualClock&) { chip.get<Rstctl>().write(R::RESET_REQ, 4, 0x6901); }

// A watchdog source keeps its bit number in both classes: a timeout is 0x2 and a violation 0x4, in
// the hard or the soft register. The two RESET_REQ rows expect 0 in all three registers, so only
// the description tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Table, ResetSources,
    ::testing::Values(
        SourceCase{"WatchdogTimeoutHard", 0x3, wdt_timeout, 0x2, 0, 0, "hard reset by the watchdog's timeout"},
        SourceCase{"WatchdogTimeoutSoft", 0x2, wdt_timeout, 0, 0x2, 0, "soft reset by the watchdog's timeout"},
        SourceCase{"WatchdogViolationHard", 0x3, wdt_violation, 0x4, 0, 0,
                   "hard reset by a watchdog password violation"},
        SourceCase{"WatchdogViolationSoft", 0x1, wdt_violation, 0, 0x4, 0,
                   "soft reset by a watchdog password violation"},
        SourceCase{"SysResetReq", 0x3, sysresetreq, 0x1, 0, 0, "hard reset by AIRCR.SYSRESETREQ"},
        SourceCase{"Reboot", 0x3, reboot, 0, 0, 0x1, "power-on class reset by a SYSCTL reboot"},
        SourceCase{"RstctlHardRequest", 0x3, hard_request, 0, 0, 0, "hard reset by RSTCTL's RESET_REQ"},
        SourceCase{"RstctlSoftRequest", 0x3, soft_request, 0, 0, 0, "soft reset by RSTCTL's RESET_REQ"}),
    CaseName());

TEST_F(Models, ResetRequestNeedsItsKey)
{
    // The hard request's bit without the 0x69 above it: reported, and no reset follows.
    rstctl.write(R::RESET_REQ, 4, 0x0002);
    expect_one_error("RSTCTL", R::RESET_REQ);
    rstctl.write(R::RESET_REQ, 4, 0x6900); // keyed, but asks for nothing
    EXPECT_EQ(signals.software_resets, 0);
    EXPECT_EQ(rstctl.read(R::RESET_REQ, 4), 0u);
    expect_no_errors();
}

// The three offsets of one record, so that the same steps run on the hard and the soft registers.
struct ClearSetCase {
    const char* name;
    std::uint32_t stat, clr, set;
};

class HardAndSoftRecords : public Models, public ::testing::WithParamInterface<ClearSetCase> {};

TEST_P(HardAndSoftRecords, SetAddsClearRemovesOthersStay)
{
    const ClearSetCase& c = GetParam();
    // Bits 15, 2 and 1. Clearing 0x0004 next must take bit 2 alone and leave 0x8002.
    rstctl.write(c.set, 4, 0x8006);
    EXPECT_EQ(rstctl.read(c.stat, 4), 0x8006u);
    rstctl.write(c.clr, 4, 0x0004);
    EXPECT_EQ(rstctl.read(c.stat, 4), 0x8002u);
    EXPECT_EQ(rstctl.read(c.clr, 4), 0u);
    EXPECT_EQ(rstctl.read(c.set, 4), 0u);
    rstctl.write(c.stat, 4, 0); // the status itself only reads
    expect_one_error("RSTCTL", c.stat);
    EXPECT_EQ(rstctl.read(c.stat, 4), 0x8002u);
    rstctl.reset(); // power-on
    EXPECT_EQ(rstctl.read(c.stat, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, HardAndSoftRecords,
                         ::testing::Values(ClearSetCase{"Hard", R::HARDRESET_STAT, R::HARDRESET_CLR, R::HARDRESET_SET},
                                           ClearSetCase{"Soft", R::SOFTRESET_STAT, R::SOFTRESET_CLR,
                                                        R::SOFTRESET_SET}),
                         CaseName());

struct PorClassCase {
    const char* name;
    std::uint32_t stat, clr;
    ResetCause cause; // ResetCause::HardRequest for the ones no source here sets
};

class PowerOnClassRecords : public Models, public ::testing::WithParamInterface<PorClassCase> {};

TEST_P(PowerOnClassRecords, OneClearsTheRecord)
{
    const PorClassCase& c = GetParam();
    // Puts a bit in HARDRESET_STAT first, so that the check below can see a power-on class cause
    // wipe it.
    rstctl.record(ResetCause::SysResetReq);
    rstctl.record(c.cause);
    // The Pss, Pcm and Cs rows skip this part: their record is never set here, so they show just
    // that a clear leaves it at 0 and that bit 1 is refused.
    if (c.cause != ResetCause::HardRequest) {
        EXPECT_EQ(rstctl.read(c.stat, 4), 1u);
        EXPECT_EQ(rstctl.read(R::HARDRESET_STAT, 4), 0u) << "a power-on class reset restarts the hard records";
    }
    rstctl.write(c.clr, 4, 1);
    EXPECT_EQ(rstctl.read(c.stat, 4), 0u);
    EXPECT_EQ(rstctl.read(c.clr, 4), 0u);
    rstctl.write(c.clr, 4, 2); // only bit 0 clears
    expect_one_error("RSTCTL", c.clr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerOnClassRecords,
    ::testing::Values(PorClassCase{"Pin", R::PINRESET_STAT, R::PINRESET_CLR, ResetCause::Pin},
                      PorClassCase{"Reboot", R::REBOOTRESET_STAT, R::REBOOTRESET_CLR, ResetCause::Reboot},
                      PorClassCase{"Pss", R::PSSRESET_STAT, R::PSSRESET_CLR, ResetCause::HardRequest},
                      PorClassCase{"Pcm", R::PCMRESET_STAT, R::PCMRESET_CLR, ResetCause::HardRequest},
                      PorClassCase{"Cs", R::CSRESET_STAT, R::CSRESET_CLR, ResetCause::HardRequest}),
    CaseName());

TEST_F(Models, RstctlReportsUnknownOffsetsAndNarrowAccesses)
{
    rstctl.read(0x01C, 4);
    expect_one_error("RSTCTL", 0x01C);
    // A known register, but a halfword access; the error names the register's own offset.
    rstctl.write(R::HARDRESET_CLR, 2, 1);
    expect_one_error("RSTCTL", R::HARDRESET_CLR);
}

} // namespace
} // namespace trellow::sim::test
