// SystemCoreClockUpdate called on the board, with the clock system set up
// through the back door for each case: the frequency it stores, the
// registers it writes, and the calibration words it reads.
#include "tests/firmware/firmware_support.h"

#include <bit>

#include "sim/blocks/cs.h"

namespace trellow::firmware_tests {
namespace {

using Crystal = sim::Cs::Crystal;
using FaultMode = sim::Cs::FaultMode;

constexpr std::uint32_t kDcoirFcal = 0x4C;
constexpr std::uint32_t kDcoirConstK = 0x64;
constexpr std::uint32_t kDcoerFcal = 0x6C;
constexpr std::uint32_t kDcoerConstK = 0x84;

constexpr std::uint32_t kUnchanged = 0x5EED'C10C; // SystemCoreClock before the call
constexpr std::uint32_t kRefo128k = 1u << 15;     // CLKEN REFOFSEL
constexpr std::uint32_t kExternalResistor = 1u << 22;

// CTL1 with SMCLK and HSMCLK as at reset (DCO), MCLK from `source` / 2^divider.
constexpr std::uint32_t mclk(std::uint32_t source, std::uint32_t divider) { return 0x30u | divider << 16 | source; }
// CTL0 with a DCO range and a raw 10-bit tune.
constexpr std::uint32_t dco(std::uint32_t range, std::uint32_t tune) { return range << 16 | tune; }

struct TlvWord {
    std::uint32_t offset;
    std::uint32_t value;
};

// Calibration that makes the tuned-DCO formula come out round:
// calVal 768, dcoConst 0.25.
const std::vector<TlvWord> kRoundInternal = {{kDcoirFcal, 768}, {kDcoirConstK, std::bit_cast<std::uint32_t>(0.25f)}};
const std::vector<TlvWord> kRoundExternal = {{kDcoerFcal, 768}, {kDcoerConstK, std::bit_cast<std::uint32_t>(0.25f)}};

const std::vector<Expected> kClearLfxtFault = {wr("CS KEY", kCsKey, 32, 0x695A), wr("CS CLRIFG", kCsClrIfg, 32, 0x1),
                                               wr("CS KEY", kCsKey, 32, 0x1)};
const std::vector<Expected> kClearHfxtFault = {wr("CS KEY", kCsKey, 32, 0x695A), wr("CS CLRIFG", kCsClrIfg, 32, 0x2),
                                               wr("CS KEY", kCsKey, 32, 0x1)};
const std::vector<std::uint32_t> kInternalWords = {kTlvBase + kDcoirConstK, kTlvBase + kDcoirFcal};
const std::vector<std::uint32_t> kExternalWords = {kTlvBase + kDcoerConstK, kTlvBase + kDcoerFcal};

struct ClockCase {
    const char* name;
    std::uint32_t ctl0;
    std::uint32_t ctl1;
    std::uint32_t clken;
    FaultMode lfxt = FaultMode::None;
    FaultMode hfxt = FaultMode::None;
    std::vector<TlvWord> tlv = {};
    std::uint32_t expected = kUnchanged;
    std::vector<Expected> writes = {};
    std::vector<std::uint32_t> tlv_reads = {}; // addresses, in order
    std::uint32_t ifg_after = 0;               // fault flags left set
    // PJ.0 and PJ.3 given to the crystals, both running and their flags
    // cleared before the call; otherwise the pins are left as at reset.
    bool crystals_up = true;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kClkenReset = 0x0000'000F;
constexpr std::uint32_t kCtl2Reset = 0x0001'0003;
constexpr std::uint32_t kCrystalsOn = 1u << 8 | 1u << 24; // LFXT_EN, HFXT_EN
constexpr std::uint32_t kBroughtUpCtl0 = dco(1, 0);

const ClockCase kCases[] = {
    {"DcoAsBroughtUp", kBroughtUpCtl0, mclk(3, 0), kClkenReset, {}, {}, {}, 3'000'000},
    {"DcoRange0", dco(0, 0), mclk(3, 0), kClkenReset, {}, {}, {}, 1'500'000},
    {"DcoRange2", dco(2, 0), mclk(3, 0), kClkenReset, {}, {}, {}, 6'000'000},
    {"DcoRange3", dco(3, 0), mclk(3, 0), kClkenReset, {}, {}, {}, 12'000'000},
    {"DcoRange4", dco(4, 0), mclk(3, 0), kClkenReset, {}, {}, {}, 24'000'000},
    {"DcoRange5", dco(5, 0), mclk(3, 0), kClkenReset, {}, {}, {}, 48'000'000},
    {"DcoRange5DividedBy4", dco(5, 0), mclk(3, 2), kClkenReset, {}, {}, {}, 12'000'000},
    {"DcoRange6KeepsTheValue", dco(6, 0), mclk(3, 0), kClkenReset},
    {"DcoRange7KeepsTheValue", dco(7, 16), mclk(3, 0), kClkenReset, {}, {}, kRoundInternal},
    {"VloDividedBy128", kBroughtUpCtl0, mclk(1, 7), kClkenReset, {}, {}, {}, 78},
    {"Refo32k", kBroughtUpCtl0, mclk(2, 0), kClkenReset, {}, {}, {}, 32'000},
    {"Refo128kDividedBy4", kBroughtUpCtl0, mclk(2, 2), kClkenReset | kRefo128k, {}, {}, {}, 32'000},
    {"ModoscDividedBy8", kBroughtUpCtl0, mclk(4, 3), kClkenReset, {}, {}, {}, 3'000'000},
    {"LfxtDividedBy16", kBroughtUpCtl0, mclk(0, 4), kClkenReset, {}, {}, {}, 2'048},
    {"LfxtIgnoresAnHfxtFault", kBroughtUpCtl0, mclk(0, 0), kClkenReset, {}, FaultMode::Persistent, {}, 32'768, {},
     {}, 0x2},
    {"LfxtFaultPersistsRefo128k", kBroughtUpCtl0, mclk(0, 1), kClkenReset | kRefo128k, FaultMode::Persistent, {}, {},
     64'000, kClearLfxtFault, {}, 0x1},
    {"LfxtFaultClears", kBroughtUpCtl0, mclk(0, 0), kClkenReset, FaultMode::Clearable, {}, {}, 32'768,
     kClearLfxtFault},
    // With PJ.0 left a port pin LFXT never starts: its flag, set since
    // reset, comes back at once, and the firmware takes REFO (its own
    // figure, 32000 Hz).
    {"LfxtOffItsPinFallsBackToRefo", kBroughtUpCtl0, mclk(0, 0), kClkenReset, {}, {}, {}, 32'000, kClearLfxtFault, {},
     0x1, false},
    // The same for HFXT off PJ.3: the firmware still takes REFO, though the
    // clock system runs MCLK from SYSOSC meanwhile.
    {"HfxtOffItsPinFallsBack", kBroughtUpCtl0, mclk(5, 0), kClkenReset, {}, {}, {}, 32'000, kClearHfxtFault, {}, 0x3,
     false},
    {"HfxtDividedBy2", kBroughtUpCtl0, mclk(5, 1), kClkenReset, {}, {}, {}, 24'000'000},
    {"HfxtIgnoresAnLfxtFault", kBroughtUpCtl0, mclk(5, 0), kClkenReset, FaultMode::Persistent, {}, {}, 48'000'000, {},
     {}, 0x1},
    {"HfxtFaultPersistsRefo32k", kBroughtUpCtl0, mclk(5, 0), kClkenReset, {}, FaultMode::Persistent, {}, 32'000,
     kClearHfxtFault, {}, 0x2},
    {"HfxtFaultClears", kBroughtUpCtl0, mclk(5, 0), kClkenReset, {}, FaultMode::Clearable, {}, 48'000'000,
     kClearHfxtFault},
    {"Source6KeepsTheValue", kBroughtUpCtl0, mclk(6, 0), kClkenReset},
    {"Source7KeepsTheValue", kBroughtUpCtl0, mclk(7, 3), kClkenReset, FaultMode::Persistent, FaultMode::Persistent, {},
     kUnchanged, {}, {}, 0x3},
    {"TunedUp16", dco(1, 16), mclk(3, 0), kClkenReset, {}, {}, kRoundInternal, 6'000'000, {}, kInternalWords},
    {"TunedDown16", dco(1, 1008), mclk(3, 0), kClkenReset, {}, {}, kRoundInternal, 2'000'000, {}, kInternalWords},
    {"TunedUp1Truncates", dco(1, 1), mclk(3, 0), kClkenReset, {}, {}, kRoundInternal, 3'096'774, {}, kInternalWords},
    {"TunedToAZeroDenominatorSaturates", dco(1, 32), mclk(3, 0), kClkenReset, {}, {}, kRoundInternal, 4'294'967'295,
     {}, kInternalWords},
    {"TunedToANegativeQuotientGivesZero", dco(1, 511), mclk(3, 0), kClkenReset, {}, {}, kRoundInternal, 0, {},
     kInternalWords},
    {"TunedDividedAfterTheConversion", dco(1, 16), mclk(3, 1), kClkenReset, {}, {}, kRoundInternal, 3'000'000, {},
     kInternalWords},
    {"SaturatedThenDivided", dco(1, 32), mclk(3, 1), kClkenReset, {}, {}, kRoundInternal, 2'147'483'647, {},
     kInternalWords},
    // Only the external-resistor words are round: the internal ones (the
    // factory's) would give another frequency.
    {"TunedWithTheExternalResistor", dco(1, 16) | kExternalResistor, mclk(3, 0), kClkenReset, {}, {}, kRoundExternal,
     6'000'000, {}, kExternalWords},
};

class CoreClock : public testing::TestWithParam<ClockCase> {};

TEST_P(CoreClock, StoresTheMasterClockFrequency)
{
    const ClockCase& c = GetParam();
    std::unique_ptr<Board> board = probe_board();
    board->preset(kCsCtl0, 4, c.ctl0);
    board->preset(kCsCtl1, 4, c.ctl1);
    board->preset(kCsClken, 4, c.clken);
    if (c.crystals_up) {
        board->preset(kPjSel0, 1, 0x09);
        board->preset(kCsCtl2, 4, kCtl2Reset | kCrystalsOn);
        board->cs().settle_crystals();
        board->write(kCsKey, 4, sim::Cs::kKey);
        board->write(kCsClrIfg, 4, 0x3);
        board->write(kCsKey, 4, 0);
        board->preset(kCsCtl2, 4, kCtl2Reset);
    }
    board->cs().set_fault(Crystal::Lfxt, c.lfxt);
    board->cs().set_fault(Crystal::Hfxt, c.hfxt);
    for (const TlvWord& w : c.tlv) board->set_tlv_word(w.offset, w.value);
    board->write_symbol("SystemCoreClock", 4, kUnchanged);
    // Some cases set up rates past what the PCM's active mode allows, to
    // see the computation saturate; the PCM's reports of those are its own
    // tests' business.
    const auto firmware_errors = [&board] {
        std::vector<std::string> out;
        for (const sim::GuestError& e : board->guest_errors())
            if (e.block != "PCM" || e.message.find(" (limit ") == std::string::npos) out.push_back(e.message);
        return out;
    };
    const std::size_t errors_before = firmware_errors().size();

    AccessLog log(*board);
    const RunResult r = board->call("SystemCoreClockUpdate");
    ASSERT_EQ(r.reason, StopReason::Returned) << r.describe();

    EXPECT_EQ(board->read_symbol("SystemCoreClock"), c.expected);
    EXPECT_TRUE(same_accesses(writes_in(log.accesses()), c.writes)) << "register writes";
    std::vector<std::uint32_t> tlv_reads;
    for (const PeripheralAccess& a : log.accesses()) {
        if (a.block == "TLV") tlv_reads.push_back(a.address);
        // Single flag bits are read through their bit-band alias, a byte at a time.
        if (a.block == "CS" && (a.reg == "IFG" || a.reg == "CLKEN")) {
            EXPECT_TRUE(a.bit && a.width == 8 && !a.write) << describe(a);
        }
    }
    EXPECT_EQ(tlv_reads, c.tlv_reads) << "calibration words read";
    EXPECT_EQ(hex(board->read(kCsIfg) & 0x3u), hex(c.ifg_after)) << "crystal fault flags afterwards";
    EXPECT_TRUE(board->cs().locked());
    EXPECT_EQ(firmware_errors().size(), errors_before) << ::testing::PrintToString(firmware_errors());
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreClock, testing::ValuesIn(kCases), CaseName());

} // namespace
} // namespace trellow::firmware_tests
