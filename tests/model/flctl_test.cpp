// The flash controller: its registers, sector and mass erase, burst
// programming, write/erase protection, status while busy and the interrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

constexpr unsigned kFlctlIrq = 5;

// The flash bytes live in the fixture and the controller changes them in place, so tests set up
// and check contents directly in `flash` and use w() and r() only for registers. Time moves only
// when a test advances the clock, so what is read straight after a START write is the state before
// any programming or erase time has passed.
class FlctlModel : public Models {
protected:
    // Starts as all zeros, the opposite of erased, so an erase shows up as 0xFFFF'FFFF.
    // Programming can only clear bits, so a test that programs successfully must first fill this
    // with 0xFF.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(Flctl::kMainSize, 0x00);
    // Ranges passed to the callback given to attach_main. The tests check only whether there were
    // any, not their bounds.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> invalidated;

    FlctlModel()
    {
        flctl.attach_main(flash, [this](std::uint32_t b, std::uint32_t e) { invalidated.push_back({b, e}); });
    }
    void w(std::uint32_t offset, std::uint32_t value) { flctl.write(offset, 4, value); }
    std::uint32_t r(std::uint32_t offset) { return flctl.read(offset, 4); }
    // Copies the bytes because a cast pointer could break alignment and aliasing rules. Nothing
    // checks the bounds: address + 4 must not pass the end of `flash`.
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t v;
        std::memcpy(&v, flash.data() + address, 4);
        return v;
    }
    // Runs the clock until the erase (or burst) status reads done, at most
    // `limit` cycles; the cycles it took.
    Cycles until_done(std::uint32_t reg, Field status, std::uint32_t done, Cycles limit = 10'000'000)
    {
        // The status is polled every 100 cycles, so the result can overshoot the real finish by up
        // to one step. Reaching the limit is not a failure here, so callers must check the outcome
        // themselves.
        const Cycles start = clock.now();
        while (status.get(r(reg)) != done && clock.now() - start < limit) clock.advance_by(100);
        return clock.now() - start;
    }
};

// Every register the block has answers: none reads "no register".
TEST_F(FlctlModel, EveryRegisterOfTheBlockAnswers)
{
    // The values read are dropped; only the error log matters. It is emptied after each read, so a
    // failure names the offset that caused it.
    for (std::uint32_t offset :
         {0x000u, 0x010u, 0x014u, 0x020u, 0x024u, 0x028u, 0x03Cu, 0x040u, 0x050u, 0x054u, 0x058u, 0x060u, 0x09Cu,
          0x0A0u, 0x0A4u, 0x0B0u, 0x0B4u, 0x0C0u, 0x0C4u, 0x0D0u, 0x0D4u, 0x0D8u, 0x0DCu, 0x0F0u, 0x0F4u, 0x0F8u,
          0x0FCu, 0x100u, 0x104u, 0x108u, 0x10Cu, 0x110u, 0x114u, 0x118u, 0x11Cu, 0x120u}) {
        r(offset);
        EXPECT_TRUE(take_errors().empty()) << hex(offset, 3);
    }
}

// Protection has one bit for each 4 KB sector, and a set bit protects. Bank 0 starts at 0 and bank
// 1 at 0x20000, so bit 31 of the second mask covers 0x20000 + 31 * 0x1000 = 0x3F000.
struct EraseCase {
    const char* name;
    std::uint32_t main_weprot0; // BANK0_MAIN_WEPROT
    std::uint32_t main_weprot1;
    std::uint32_t ctl;          // ERASE_CTLSTAT mode bits
    std::uint32_t address;      // ERASE_SECTADDR
    // Words that must read all ones afterwards. An empty list means nothing may be erased, and
    // then no invalidation is expected either.
    std::vector<std::uint32_t> erased;
    std::vector<std::uint32_t> kept;
};

// FlctlModel is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class FlctlErase : public FlctlModel, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(FlctlErase, ErasesUnprotectedSectorsAfterAWhile)
{
    const EraseCase& c = GetParam();
    // Protection, address and interrupt enable are all set before START, which launches the erase
    // with what they hold.
    w(Flctl::BANK0_MAIN_WEPROT, c.main_weprot0);
    w(Flctl::BANK1_MAIN_WEPROT, c.main_weprot1);
    w(Flctl::ERASE_SECTADDR, c.address);
    w(Flctl::IE, Flctl::Irq::ERASE.mask());
    w(Flctl::ERASE_CTLSTAT, c.ctl | Flctl::EraseCtlstat::START.mask());
    // Busy first, nothing erased yet.
    EXPECT_EQ(Flctl::EraseCtlstat::STATUS.get(r(Flctl::ERASE_CTLSTAT)), 2u);
    // The contents must not change at START, only once the erase time has passed.
    for (std::uint32_t a : c.erased) EXPECT_EQ(word(a), 0u);
    EXPECT_FALSE(nvic.line(kFlctlIrq));
    // STATUS goes from 2 while running to 3 when finished, and stays at 3 until CLR_STAT returns
    // it to 0.
    const Cycles took = until_done(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::STATUS, 3);
    EXPECT_GT(took, 1000u);
    for (std::uint32_t a : c.erased) EXPECT_EQ(word(a), 0xFFFF'FFFFu) << hex(a);
    for (std::uint32_t a : c.kept) EXPECT_EQ(word(a), 0u) << hex(a);
    EXPECT_TRUE(r(Flctl::IFG) & Flctl::Irq::ERASE.mask());
    EXPECT_TRUE(nvic.line(kFlctlIrq));
    // A protected sector still ends with status 3 and the ERASE flag, but since no bytes changed
    // the callback must not run.
    EXPECT_EQ(invalidated.empty(), c.erased.empty());
    // The flag and the status are cleared separately: CLRIFG drops the interrupt line, CLR_STAT
    // below resets STATUS.
    w(Flctl::CLRIFG, Flctl::Irq::ERASE.mask());
    EXPECT_FALSE(nvic.line(kFlctlIrq));
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::CLR_STAT.mask());
    EXPECT_EQ(Flctl::EraseCtlstat::STATUS.get(r(Flctl::ERASE_CTLSTAT)), 0u);
    // Erasing a protected sector is skipped without a guest error, unlike a burst into one, which
    // is reported.
    expect_no_errors();
}

// The sector address need not be aligned: 0x3004 selects 0x3000 to 0x3FFF, and the words on either
// side, 0x2FFC and 0x4000, must survive. In the mass erase only bit 0 of bank 0 is set, so just
// the first 4 KB stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlctlErase,
    ::testing::Values(
        EraseCase{"SectorOfBankZero", ~(1u << 3), ~0u, 0, 0x3004, {0x3000, 0x3FFC}, {0x2FFC, 0x4000}},
        EraseCase{"SectorOfBankOne", ~0u, ~(1u << 31), 0, 0x3F000, {0x3F000, 0x3FFFC}, {0x3EFFC}},
        EraseCase{"ProtectedSectorKept", ~0u, ~0u, 0, 0x3000, {}, {0x3000}},
        EraseCase{"MassEraseSkipsProtected", 0x0000'0001u, 0, Flctl::EraseCtlstat::MODE.mask(), 0,
                  {0x1000, 0x20000, 0x3FFFC}, {0x0000, 0x0FFC}}),
    CaseName());

TEST_F(FlctlModel, EraseOfAnAddressOutsideFlashIsAnAddressError)
{
    w(Flctl::BANK0_MAIN_WEPROT, 0);
    // The first address past main memory. The refusal is immediate: the checks below see status 3
    // without the clock moving.
    w(Flctl::ERASE_SECTADDR, 0x4'0000);
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::START.mask());
    EXPECT_TRUE(r(Flctl::ERASE_CTLSTAT) & Flctl::EraseCtlstat::ADDR_ERR.mask());
    EXPECT_EQ(Flctl::EraseCtlstat::STATUS.get(r(Flctl::ERASE_CTLSTAT)), 3u);
    EXPECT_TRUE(invalidated.empty());
}

struct BurstCase {
    const char* name;
    std::uint32_t start;
    // Counted in flash words of 16 bytes, so 4 means 64 bytes, or all sixteen 32-bit data
    // registers.
    std::uint32_t len;
    std::uint8_t before; // what the flash held
    std::uint32_t status_errors;
};

class FlctlBurst : public FlctlModel, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(FlctlBurst, ProgramsTheDataWordsAndVerifies)
{
    const BurstCase& c = GetParam();
    std::fill(flash.begin(), flash.end(), c.before);
    w(Flctl::BANK0_MAIN_WEPROT, 0);
    // Each data register gets a different value, so words written in the wrong order or place are
    // noticed.
    for (unsigned i = 0; i < 16; ++i) w(Flctl::PRGBRST_DATA0_0 + 4 * i, 0xA5A5'0000u + i);
    w(Flctl::PRGBRST_STARTADDR, c.start);
    // The two AUTO bits turn on the verify before and after programming, which the over-programmed
    // case needs for its PRE_ERR and PST_ERR.
    w(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::START.mask() | Flctl::PrgbrstCtlstat::LEN.place(c.len) |
                                  Flctl::PrgbrstCtlstat::AUTO_PRE.mask() | Flctl::PrgbrstCtlstat::AUTO_PST.mask());
    EXPECT_EQ(word(c.start), c.before == 0xFF ? 0xFFFF'FFFFu : 0u);
    until_done(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::BURST_STATUS, 7);
    const std::uint32_t error_bits = Flctl::PrgbrstCtlstat::PRE_ERR.mask() | Flctl::PrgbrstCtlstat::PST_ERR.mask() |
                                 Flctl::PrgbrstCtlstat::ADDR_ERR.mask();
    EXPECT_EQ(r(Flctl::PRGBRST_CTLSTAT) & error_bits, c.status_errors);
    // Contents are compared only for a clean burst over erased flash. For "FourWords" that is 16
    // words from 0x1F00, with the word at 0x1F00 + 64 = 0x1F40 still erased.
    if (c.before == 0xFF && c.status_errors == 0) {
        for (unsigned i = 0; i < 4 * c.len; ++i) EXPECT_EQ(word(c.start + 4 * i), 0xA5A5'0000u + i);
        EXPECT_EQ(word(c.start + 16 * c.len), 0xFFFF'FFFFu); // past the burst
    }
    // Expected for every case, including bursts refused with an address error.
    EXPECT_TRUE(r(Flctl::IFG) & Flctl::Irq::PRGB.mask());
}

// The address errors come from a start that is not a multiple of 16, a length of zero, and a range
// that runs over: 0x3FFF0 + 2 * 16 = 0x40010, past 0x40000.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlctlBurst,
    ::testing::Values(BurstCase{"OneWord", 0x1000, 1, 0xFF, 0}, BurstCase{"FourWords", 0x1F00, 4, 0xFF, 0},
                      // Programming only clears bits: over zeros the result is not the data.
                      BurstCase{"OverProgrammed", 0x1000, 2, 0x00,
                                Flctl::PrgbrstCtlstat::PRE_ERR.mask() | Flctl::PrgbrstCtlstat::PST_ERR.mask()},
                      BurstCase{"Misaligned", 0x1004, 1, 0xFF, Flctl::PrgbrstCtlstat::ADDR_ERR.mask()},
                      BurstCase{"NoLength", 0x1000, 0, 0xFF, Flctl::PrgbrstCtlstat::ADDR_ERR.mask()},
                      BurstCase{"PastTheEnd", 0x3FFF0, 2, 0xFF, Flctl::PrgbrstCtlstat::ADDR_ERR.mask()}),
    CaseName());

TEST_F(FlctlModel, BurstIntoAProtectedSectorLeavesItAndIsReported)
{
    std::fill(flash.begin(), flash.end(), 0xFF);
    // WEPROT is never written here, so the protection in force from the start applies. Zero as
    // data would clear every bit if the burst got through.
    w(Flctl::PRGBRST_DATA0_0, 0);
    w(Flctl::PRGBRST_STARTADDR, 0x2000);
    w(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::START.mask() | Flctl::PrgbrstCtlstat::LEN.place(1));
    until_done(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::BURST_STATUS, 7);
    EXPECT_EQ(word(0x2000), 0xFFFF'FFFFu);
    expect_one_error("FLCTL", Flctl::PRGBRST_CTLSTAT);
}

TEST_F(FlctlModel, ControlWrittenWhileErasingIsIgnoredAndReported)
{
    w(Flctl::BANK0_MAIN_WEPROT, 0);
    w(Flctl::ERASE_SECTADDR, 0x1000);
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::START.mask());
    // Bank 0 is fully unprotected, so if this second write were taken as a mass erase, 0x2000
    // would be erased too. The first erase must carry on unharmed.
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::START.mask() | Flctl::EraseCtlstat::MODE.mask());
    expect_one_error("FLCTL", Flctl::ERASE_CTLSTAT);
    until_done(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::STATUS, 3);
    EXPECT_EQ(word(0x1000), 0xFFFF'FFFFu);
    EXPECT_EQ(word(0x2000), 0u); // not a mass erase
}

TEST_F(FlctlModel, SetIfgRaisesTheInterruptOnlyWhenEnabled)
{
    // The flag is latched while its enable is off, and enabling it later raises the line without a
    // new event.
    w(Flctl::SETIFG, Flctl::Irq::PRG.mask());
    EXPECT_EQ(r(Flctl::IFG), Flctl::Irq::PRG.mask());
    EXPECT_FALSE(nvic.line(kFlctlIrq));
    w(Flctl::IE, Flctl::Irq::PRG.mask());
    EXPECT_TRUE(nvic.line(kFlctlIrq));
    // IFG cannot be written directly; the attempt is reported, and flags change through SETIFG and
    // CLRIFG.
    w(Flctl::IFG, 0);
    expect_one_error("FLCTL", Flctl::IFG);
    w(Flctl::CLRIFG, ~0u);
    EXPECT_EQ(r(Flctl::IFG), 0u);
    EXPECT_FALSE(nvic.line(kFlctlIrq));
}

TEST_F(FlctlModel, ResetCancelsARunningErase)
{
    w(Flctl::BANK0_MAIN_WEPROT, 0);
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::START.mask());
    flctl.reset();
    // Runs well past the erase time, so a completion still scheduled after the reset would show in
    // the flash.
    clock.advance_by(10'000'000);
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(r(Flctl::ERASE_CTLSTAT), 0u);
}

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

// For an unprotected store `after` is before & data, for example 0x0F & 0x5A = 0x0A. For a
// protected one it equals `before`.
struct StoreCase {
    const char* name;
    std::uint8_t before;  // what the flash held
    std::uint8_t data;    // what the CPU stored there
    bool unprotected;
    std::uint8_t after;   // what the flash holds once programmed
    std::uint32_t flags;  // IFG at once, before the programming time is up
};

class FlctlStore : public FlctlModel, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(FlctlStore, ProgramsWhatTheCpuStoredOverWhatTheFlashHeld)
{
    const StoreCase& c = GetParam();
    if (c.unprotected) w(Flctl::BANK0_MAIN_WEPROT, 0);
    w(Flctl::PRG_CTLSTAT, Flctl::PrgCtlstat::ENABLE.mask() | Flctl::PrgCtlstat::VER_PRE.mask() |
                              Flctl::PrgCtlstat::VER_PST.mask());
    EXPECT_TRUE(flctl.programming());
    const std::vector<std::uint8_t> before(4, c.before);
    // The new bytes are already in the flash when program() is called, and the old ones are passed
    // beside them. The flash itself never held `before` here, so a protected store ending as 0xFF
    // shows that program() puts back the bytes it was given.
    std::fill_n(flash.begin() + 0x100, 4, c.data); // the store the board let through
    flctl.program(0x100, before);
    EXPECT_EQ(flash[0x100], c.after);
    EXPECT_EQ(flash[0x103], c.after);
    EXPECT_EQ(flash[0x104], 0u); // past the store
    // Verify and protection flags appear at once; PRG joins them only after the programming time,
    // when STATUS falls from 1 to 0.
    EXPECT_EQ(r(Flctl::IFG), c.flags);
    EXPECT_EQ(Flctl::PrgCtlstat::STATUS.get(r(Flctl::PRG_CTLSTAT)), 1u);
    clock.advance_by(1000);
    EXPECT_EQ(Flctl::PrgCtlstat::STATUS.get(r(Flctl::PRG_CTLSTAT)), 0u);
    EXPECT_EQ(r(Flctl::IFG), c.flags | Flctl::Irq::PRG.mask());
    EXPECT_FALSE(invalidated.empty());
    take_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlctlStore,
    ::testing::Values(StoreCase{"IntoErased", 0xFF, 0x5A, true, 0x5A, 0},
                      // Only clears bits: the pre-verify sees it was not erased, the post-verify the difference.
                      StoreCase{"OverProgrammed", 0x0F, 0x5A, true, 0x0A,
                                Flctl::Irq::AVPRE.mask() | Flctl::Irq::AVPST.mask()},
                      StoreCase{"IntoProtected", 0xFF, 0x5A, false, 0xFF, Flctl::Irq::PRG_ERR.mask()}),
    CaseName());

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

// The information memory: burst-programmed, then its sector erased, each
// only where BANKn_INFO_WEPROT lets it.
TEST_F(FlctlModel, InformationMemoryProgramsAndErasesBySector)
{
    w(Flctl::BANK1_INFO_WEPROT, 0x1); // bank 1's first info sector stays protected
    w(Flctl::BANK0_INFO_WEPROT, 0);
    for (const std::uint32_t at : {0x0000u, 0x1000u, 0x2000u}) {
        w(Flctl::PRGBRST_DATA0_0, 0x0000'1111);
        w(Flctl::PRGBRST_STARTADDR, Flctl::kInfoBase + at);
        w(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::START.mask() | Flctl::PrgbrstCtlstat::TYPE.place(1) |
                                      Flctl::PrgbrstCtlstat::LEN.place(1));
        until_done(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::BURST_STATUS, 7);
        // Clears the finished status so that the next wait cannot be satisfied by this burst's 7.
        w(Flctl::PRGBRST_CTLSTAT, Flctl::PrgbrstCtlstat::CLR_STAT.mask());
    }
    // Empties the log here so that expect_no_errors at the end covers only the erases.
    take_errors(); // the protected one
    EXPECT_EQ(flctl.info()[0x0000], 0x11);
    EXPECT_EQ(flctl.info()[0x1000], 0x11);
    EXPECT_EQ(flctl.info()[0x2000], 0xFF);
    w(Flctl::ERASE_SECTADDR, Flctl::kInfoBase + 0x1000);
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::START.mask() | Flctl::EraseCtlstat::TYPE.place(1));
    until_done(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::STATUS, 3);
    EXPECT_FALSE(r(Flctl::ERASE_CTLSTAT) & Flctl::EraseCtlstat::ADDR_ERR.mask());
    EXPECT_EQ(flctl.info()[0x0000], 0x11);
    EXPECT_EQ(flctl.info()[0x1000], 0xFF);
    // A main-memory address is no information-memory sector.
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::CLR_STAT.mask());
    // With TYPE 1 the address must lie in information memory, so this is flagged in ADDR_ERR and
    // not as a guest error.
    w(Flctl::ERASE_SECTADDR, 0x1000);
    w(Flctl::ERASE_CTLSTAT, Flctl::EraseCtlstat::START.mask() | Flctl::EraseCtlstat::TYPE.place(1));
    EXPECT_TRUE(r(Flctl::ERASE_CTLSTAT) & Flctl::EraseCtlstat::ADDR_ERR.mask());
    expect_no_errors();
}

// The CPU's view of the information memory: FLCTL's bytes at any width,
// erased as all ones; a store programs only while PRG_CTLSTAT.ENABLE is
// set (bits only cleared, protection kept), else it is a guest error.
TEST_F(FlctlModel, InformationMemoryReadsAndProgramsThroughTheCpu)
{
    Peripheral& info0 = chip.block("FLASH_INFO0");
    Peripheral& info1 = chip.block("FLASH_INFO1");
    EXPECT_EQ(info0.read(0x000, 4), 0xFFFF'FFFFu);
    // The last halfword of the 8 KB block: 0x1FFE + 2 = 0x2000.
    EXPECT_EQ(info1.read(0x1FFE, 2), 0xFFFFu);
    expect_no_errors();

    info0.write(0x010, 4, 0x1234'5678);
    EXPECT_EQ(info0.read(0x010, 4), 0xFFFF'FFFFu);
    EXPECT_EQ(take_errors().size(), 1u);

    w(Flctl::BANK0_INFO_WEPROT, 0);
    w(Flctl::PRG_CTLSTAT, Flctl::PrgCtlstat::ENABLE.mask());
    info0.write(0x010, 4, 0x1234'5678);
    EXPECT_EQ(info0.read(0x010, 4), 0x1234'5678u);
    // Bytes are little-endian: 0x1234'5678 is stored as 78 56 34 12, so offset 0x011 holds 0x56.
    EXPECT_EQ(info0.read(0x011, 1), 0x56u);
    EXPECT_EQ(flctl.info()[0x010], 0x78);
    // Lets the first store finish, so the next one is not made while programming is still busy.
    until_done(Flctl::PRG_CTLSTAT, Flctl::PrgCtlstat::STATUS, 0);
    info0.write(0x010, 1, 0xFF); // programming cannot set bits
    EXPECT_EQ(info0.read(0x010, 4), 0x1234'5678u);
    // Bank 1's information memory is still protected.
    info1.write(0x000, 4, 0);
    EXPECT_EQ(info1.read(0x000, 4), 0xFFFF'FFFFu);
    // Exactly one error also shows that the store of 0xFF above, which changed nothing, was not
    // reported.
    EXPECT_EQ(take_errors().size(), 1u);
}

} // namespace
} // namespace trellow::sim::test
