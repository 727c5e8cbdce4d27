// The exception model on its own, driven through a fake core: registers in
// an array, SRAM and a vector table as words in a map, the system control
// state as plain fields. No engine, no firmware image.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "model_fixture.h"
#include "sim/core/exceptions.h"

namespace trellow::sim::test {
namespace {

// A multiple of 8 inside the SRAM these tests assume, 0x2000'0000 up to 0x2001'0000. Stacks grow
// down from it, so the first eight-word frame starts at 0x2000'7FE0.
constexpr std::uint32_t kStackTop = 0x2000'8000;
constexpr std::uint32_t kThreadPc = 0x0000'0400;
// Vector n holds handler(n) with the Thumb bit.
constexpr std::uint32_t handler(unsigned n) { return 0x0000'1000 + 0x10 * n; }

// What the model does to the core ends up in these public fields, so a test sets them up before a
// call and reads them back after it. Fault enables live in two places, shcsr_bits here and the
// NVIC: a test whose fault may be left pending sets both.
struct FakeCore : CoreAccess {
    FakeCore()
    {
        for (unsigned n = 1; n < 24; ++n) memory[4 * n] = handler(n) | 1u;
        regs[static_cast<unsigned>(CoreReg::SP)] = kStackTop;
        regs[static_cast<unsigned>(CoreReg::PC)] = kThreadPc;
        // Bit 24 is the T bit, without which the core could not run Thumb code.
        regs[static_cast<unsigned>(CoreReg::XPSR)] = 1u << 24;
        // Each register gets a value of its own (r0 is 0x100, r12 is 0x10C), so a frame word
        // stacked in the wrong place shows.
        for (unsigned r = 0; r <= 12; ++r) regs[r] = 0x100 + r;
        regs[static_cast<unsigned>(CoreReg::LR)] = 0x0000'0321;
    }

    // Always on the main stack: SP is MSP.
    static CoreReg banked(CoreReg r) { return r == CoreReg::MSP ? CoreReg::SP : r; }
    // SP and MSP share one slot, so a write under either name is seen under both. Other registers
    // keep their own slots.
    std::uint32_t reg(CoreReg r) const override { return regs[static_cast<unsigned>(banked(r))]; }
    void set_reg(CoreReg r, std::uint32_t value) override { regs[static_cast<unsigned>(banked(r))] = value; }
    // A word never stored reads as 0, the same as a stored zero. Tests that must tell the two
    // apart ask memory.contains() instead.
    std::uint32_t load32(std::uint32_t address) const override
    {
        const auto it = memory.find(address);
        return it == memory.end() ? 0 : it->second;
    }
    // Accepts whatever address it is given, with no notion of regions. A frame word outside SRAM
    // stays out of the map only because the model refuses it before calling here.
    void store32(std::uint32_t address, std::uint32_t value) override { memory[address] = value; }
    void clear_exclusive() override {}
    std::uint32_t vtor() const override { return 0; }
    std::uint32_t ccr() const override { return ccr_bits; }
    std::uint32_t shcsr() const override { return shcsr_bits; }
    // Keeps the statuses in order instead of merging them into registers, so a test can count how
    // many faults were recorded.
    void record_fault(const Scb::FaultStatus& status) override { recorded.push_back(status); }
    std::uint32_t fpccr() const override { return fpccr_bits; }
    std::uint32_t fpcar() const override { return fpcar_bits; }
    void set_fpccr(std::uint32_t value) override { fpccr_bits = value; }
    // The low three bits are dropped, as FPCAR holds a doubleword-aligned address.
    void set_fpcar(std::uint32_t value) override { fpcar_bits = value & ~7u; }
    Cycles now() const override { return cycles; }
    // The one thing that moves now() forward. The clock member below is separate and is not
    // advanced by it.
    void charge(Cycles c) override { cycles += c; }
    std::string where(std::uint32_t) const override { return {}; }

    // Indexed by the value of CoreReg, with IPSR's as the highest slot. A register numbered after
    // IPSR would fall outside the array.
    std::array<std::uint32_t, static_cast<unsigned>(CoreReg::IPSR) + 1> regs{};
    std::map<std::uint32_t, std::uint32_t> memory;
    std::uint32_t ccr_bits = Scb::STKALIGN;
    std::uint32_t shcsr_bits = 0;
    std::uint32_t fpccr_bits = FpuControl::ASPEN | FpuControl::LSPEN; // as at reset
    std::uint32_t fpcar_bits = 0;
    std::vector<Scb::FaultStatus> recorded;
    Cycles cycles = 0;
    // Priorities and pending state as the chip keeps them.
    VirtualClock clock;
    GuestErrorLog errors;
    // Members are initialised in the order they are declared: ctx is built from clock and errors,
    // and nvic from ctx, so these must stay in this order.
    PeripheralContext ctx{clock, errors};
    Nvic nvic{{ctx, "NVIC"}};
};

// One fault raised in a given state, with what must come of it. The enables and the nesting are
// the inputs; taken and escalated are checked apart, because a lockup may come with or without
// escalation.
struct EscalationRow {
    const char* name;
    FaultKind kind;
    std::uint32_t enabled;          // SHCSR enable bits
    std::vector<unsigned> handling; // exceptions already active, outermost first
    unsigned taken;                 // exception entered; 0 = lockup
    bool escalated;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const EscalationRow& row, std::ostream* os) { *os << row.name; }

class Escalation : public ::testing::TestWithParam<EscalationRow> {};

TEST_P(Escalation, FaultBecomesItsOwnExceptionHardFaultOrLockup)
{
    const EscalationRow& row = GetParam();
    FakeCore core;
    // Set through shcsr() alone, not in the NVIC: for a synchronous fault these bits decide
    // whether it gets its own handler.
    core.shcsr_bits = row.enabled;
    ExceptionModel model(core, core.nvic);
    // enter() is called directly, so the nesting is whatever the row says. Priorities stay at
    // their reset values.
    for (unsigned n : row.handling) ASSERT_TRUE(model.enter(n, core.reg(CoreReg::PC)));
    // Read after the nested entries, since each of them puts an EXC_RETURN in LR. A lockup must
    // leave this last value alone.
    const std::uint32_t lr_before = core.reg(CoreReg::LR);

    Scb::FaultStatus status;
    // The same status bit for each kind of fault, so the exception taken must follow from the
    // kind, and the bit must arrive unchanged in what the core records.
    status.cfsr = Scb::UNDEFINSTR;
    model.take({row.kind, "test", 0x0000'0500, std::nullopt, status});

    ASSERT_EQ(model.faults().size(), 1u);
    EXPECT_EQ(model.faults().back().escalated, row.escalated);
    // No exception has the number 0, which leaves it free to mean lockup. The checks below need a
    // handler that was entered, so the lockup case ends here.
    if (row.taken == 0) {
        EXPECT_TRUE(model.locked_up());
        EXPECT_TRUE(model.faults().back().lockup);
        EXPECT_TRUE(core.recorded.empty()) << "a fault the core cannot take sets no status";
        EXPECT_EQ(core.reg(CoreReg::LR), lr_before) << "nothing stacked";
        return;
    }
    EXPECT_FALSE(model.locked_up());
    EXPECT_EQ(core.reg(CoreReg::IPSR), row.taken);
    EXPECT_EQ(core.reg(CoreReg::PC), handler(row.taken));
    EXPECT_EQ(model.active().back(), row.taken);
    // 0xFFFF'FFF9 returns to thread mode on the main stack, 0xFFFF'FFF1 to the handler that was
    // interrupted.
    EXPECT_EQ(core.reg(CoreReg::LR), row.handling.empty() ? 0xFFFF'FFF9u : 0xFFFF'FFF1u);
    ASSERT_EQ(core.recorded.size(), 1u);
    EXPECT_EQ(core.recorded[0].cfsr, Scb::UNDEFINSTR);
    // FORCED marks a HardFault that stands in for another fault. One raised as a HardFault, as in
    // HardInThread, leaves it clear.
    EXPECT_EQ((core.recorded[0].hfsr & Scb::FORCED) != 0, row.escalated);
}

// With these set, a nested row that still escalates does so on priority and not because its fault
// is disabled.
constexpr std::uint32_t kAllEnabled = Scb::MEMFAULTENA | Scb::BUSFAULTENA | Scb::USGFAULTENA;

// Two reasons to escalate are covered: the fault is disabled, or it cannot preempt what runs. With
// handler 6 active and everything enabled, a second UsageFault has equal priority and becomes
// HardFault; with 3 or 2 active even HardFault cannot preempt, so the core locks up.
// HardInsideHardFault locks up without escalated, as the fault was a HardFault to begin with.
INSTANTIATE_TEST_SUITE_P(
    ExceptionModel, Escalation,
    ::testing::Values(
        EscalationRow{"UsageDisabled", FaultKind::Usage, 0, {}, ExceptionModel::kHardFault, true},
        EscalationRow{"BusDisabled", FaultKind::Bus, Scb::USGFAULTENA | Scb::MEMFAULTENA, {}, ExceptionModel::kHardFault, true},
        EscalationRow{"UsageEnabled", FaultKind::Usage, Scb::USGFAULTENA, {}, ExceptionModel::kUsageFault, false},
        EscalationRow{"BusEnabled", FaultKind::Bus, Scb::BUSFAULTENA, {}, ExceptionModel::kBusFault, false},
        EscalationRow{"MemManageEnabled", FaultKind::MemManage, Scb::MEMFAULTENA, {}, ExceptionModel::kMemManage, false},
        EscalationRow{"HardInThread", FaultKind::Hard, 0, {}, ExceptionModel::kHardFault, false},
        // Same priority cannot preempt: up to HardFault.
        EscalationRow{"UsageInsideUsageHandler", FaultKind::Usage, kAllEnabled, {6}, ExceptionModel::kHardFault, true},
        EscalationRow{"BusInsideSvcHandler", FaultKind::Bus, kAllEnabled, {11}, ExceptionModel::kHardFault, true},
        EscalationRow{"UsageInsideHardFault", FaultKind::Usage, kAllEnabled, {3}, 0, true},
        EscalationRow{"HardInsideHardFault", FaultKind::Hard, 0, {3}, 0, false},
        EscalationRow{"UsageInsideNmi", FaultKind::Usage, kAllEnabled, {2}, 0, true}),
    CaseName{});

// A stack pointer and the place its basic frame must go: sp - 32, then rounded down to a multiple
// of 8 if stkalign is set.
struct FrameRow {
    const char* name;
    std::uint32_t sp;
    bool stkalign;
    std::uint32_t frame;  // where the 8 words go
    bool realigned;       // xPSR bit 9 in the stacked word
};

void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

class Frame : public ::testing::TestWithParam<FrameRow> {};

TEST_P(Frame, EntryStacksAlignedFrameAndReturnRestoresEverything)
{
    const FrameRow& row = GetParam();
    FakeCore core;
    core.ccr_bits = row.stkalign ? std::uint32_t{Scb::STKALIGN} : 0u;
    core.set_reg(CoreReg::SP, row.sp);
    // Copied once SP has the row's value, so the comparison at the end also proves that the return
    // undoes the realignment.
    const auto before = core.regs;
    ExceptionModel model(core, core.nvic);

    // The second argument is the address to return to, which must turn up as word 6 of the frame.
    ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));
    EXPECT_EQ(core.reg(CoreReg::SP), row.frame);
    // The order the architecture fixes: r0 to r3, r12, LR, return address, xPSR. Bit 9 of the
    // stacked xPSR tells the return that 4 bytes of padding lie above the frame.
    const std::uint32_t expect[8] = {0x100, 0x101, 0x102, 0x103, 0x10C, 0x321, kThreadPc,
                                     (1u << 24) | (row.realigned ? 1u << 9 : 0u)};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(core.load32(row.frame + 4 * i), expect[i]) << "word " << i;
    // The count began at 0, so this is the whole charge for one entry.
    EXPECT_EQ(core.cycles, ExceptionModel::kEntryCycles);

    // The handler scribbles on the caller-saved registers, then returns.
    for (CoreReg r : {CoreReg::R0, CoreReg::R1, CoreReg::R2, CoreReg::R3, CoreReg::R12}) core.set_reg(r, 0xBAD);
    // LR was left out of the scribbling: it still holds the EXC_RETURN that enter() put there.
    model.exception_return(core.reg(CoreReg::LR));
    EXPECT_TRUE(model.active().empty());
    EXPECT_TRUE(model.faults().empty());
    // Compares the raw slots up to xPSR. In the Realigned row xPSR must come back without bit 9,
    // which belongs only to the stacked copy.
    for (unsigned r = 0; r <= static_cast<unsigned>(CoreReg::XPSR); ++r)
        EXPECT_EQ(core.regs[r], before[r]) << "register " << r;
}

// In Realigned, SP is 0x2000'7F04: less 32 it is 0x2000'7EE4, rounded down to 0x2000'7EE0, so bit
// 9 is set. NoStkalign starts from the same SP and keeps 0x2000'7EE4.
INSTANTIATE_TEST_SUITE_P(ExceptionModel, Frame,
                         ::testing::Values(FrameRow{"Aligned", kStackTop, true, kStackTop - 32, false},
                                           FrameRow{"Realigned", kStackTop + 4 - 0x100, true, kStackTop - 0x100 - 32, true},
                                           FrameRow{"NoStkalign", kStackTop + 4 - 0x100, false, kStackTop + 4 - 0x100 - 32, false}),
                         CaseName{});

struct ReturnRow {
    const char* name;
    std::uint32_t exc_return;
    bool valid;
};

void PrintTo(const ReturnRow& row, std::ostream* os) { *os << row.name; }

class ExcReturn : public ::testing::TestWithParam<ReturnRow> {};

TEST_P(ExcReturn, InvalidValueIsUsageFaultInvpcAtTheValue)
{
    const ReturnRow& row = GetParam();
    FakeCore core;
    ExceptionModel model(core, core.nvic);
    // One exception entered from thread mode on the main stack, so there is one right way back.
    // What each row tests is how the return value fits this state.
    ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));

    model.exception_return(row.exc_return);
    if (row.valid) {
        EXPECT_TRUE(model.faults().empty());
        EXPECT_TRUE(model.active().empty());
        EXPECT_EQ(core.reg(CoreReg::PC), kThreadPc);
        return;
    }
    ASSERT_EQ(model.faults().size(), 1u);
    EXPECT_EQ(model.faults()[0].cause, "invalid exception return");
    // The fault is placed at the value itself as a PC, with the Thumb bit off: 0xFFFF'FFF5 gives
    // 0xFFFF'FFF4.
    EXPECT_EQ(model.faults()[0].pc, row.exc_return & ~1u);
    ASSERT_EQ(core.recorded.size(), 1u);
    EXPECT_EQ(core.recorded[0].cfsr, Scb::INVPC);
    // UsageFault is disabled and SVCall's priority could not be preempted
    // by it anyway: HardFault, nested over SVCall.
    EXPECT_EQ(core.reg(CoreReg::IPSR), ExceptionModel::kHardFault);
    // SVCall is still active, since a refused value does not deactivate it. A return that fails
    // while popping its frame does.
    EXPECT_EQ(model.active(), (std::vector<unsigned>{ExceptionModel::kSvcall, ExceptionModel::kHardFault}));
}

// 0xFFFF'FFF1 is well formed, but it returns to a handler and SVCall is the only exception active.
// 0xFFFF'FFB9 differs from the valid value in bit 6 alone, which must be 1.
INSTANTIATE_TEST_SUITE_P(ExceptionModel, ExcReturn,
                         ::testing::Values(ReturnRow{"ThreadMainStack", 0xFFFF'FFF9, true},
                                           ReturnRow{"ReservedLowNibble0", 0xFFFF'FFF0, false},
                                           ReturnRow{"ReservedLowNibble5", 0xFFFF'FFF5, false},
                                           ReturnRow{"ReservedLowNibble8", 0xFFFF'FFF8, false},
                                           ReturnRow{"ReservedHighBits", 0xFFFF'FFB9, false},
                                           ReturnRow{"ToHandlerWithNoneBelow", 0xFFFF'FFF1, false}),
                         CaseName{});

// A frame the core cannot push is a BusFault derived from the entry
// (STKERR): taken if enabled and above the priority the core ran at,
// else escalated to HardFault. The higher of it and the exception being
// entered runs on the frame as pushed, the other stays pending.
struct StackingRow {
    const char* name;
    std::uint32_t sp;
    std::uint32_t shcsr;        // fault enables
    std::uint8_t bus_priority;  // SHPR of BusFault
    unsigned entering;          // 11 SVCall (priority 0x40), 3 HardFault
    std::vector<unsigned> handling;
    unsigned runs;              // 0: lockup
    std::optional<unsigned> left_pending;
    bool escalated;
};

void PrintTo(const StackingRow& row, std::ostream* os) { *os << row.name; }

class Stacking : public ::testing::TestWithParam<StackingRow> {};

TEST_P(Stacking, AFrameOutsideSramIsADerivedBusFault)
{
    const StackingRow& row = GetParam();
    FakeCore core;
    core.shcsr_bits = row.shcsr;
    // The NVIC needs the enables too, because a BusFault that does not run first is left pending
    // there.
    core.nvic.set_fault_enables(row.shcsr);
    core.nvic.set_priority(ExceptionModel::kSvcall, 0x40);
    core.nvic.set_priority(ExceptionModel::kBusFault, row.bus_priority);
    ExceptionModel model(core, core.nvic);
    // The outer exceptions stack on the good stack. SP moves to the row's value only afterwards,
    // so the entry under test is the one that fails.
    for (unsigned n : row.handling) ASSERT_TRUE(model.enter(n, kThreadPc));
    core.set_reg(CoreReg::SP, row.sp);
    // Where the frame would go with STKALIGN on, FakeCore's default: 0x3000'0000 gives
    // 0x2FFF'FFE0.
    const std::uint32_t frame = (row.sp - 32) & ~7u;

    // True means that some handler was entered, not that it is the one asked for: in
    // BusFaultAboveTheEntry the call names SVCall and BusFault runs.
    const bool entered = model.enter(row.entering, kThreadPc);
    ASSERT_FALSE(model.faults().empty());
    const Fault& f = model.faults().back();
    EXPECT_EQ(f.kind, FaultKind::Bus);
    EXPECT_EQ(f.cause, "stacking");
    EXPECT_EQ(f.address, frame);
    EXPECT_EQ(f.escalated, row.escalated);
    if (row.runs == 0) {
        // enter() returns false when the entry ends in lockup.
        EXPECT_FALSE(entered);
        EXPECT_TRUE(model.locked_up());
        EXPECT_TRUE(f.lockup);
        return;
    }
    EXPECT_TRUE(entered);
    EXPECT_FALSE(model.locked_up());
    EXPECT_EQ(core.reg(CoreReg::IPSR), row.runs);
    EXPECT_EQ(core.reg(CoreReg::PC), handler(row.runs));
    EXPECT_EQ(core.reg(CoreReg::SP), frame) << "the frame as pushed";
    EXPECT_EQ(core.reg(CoreReg::LR), row.handling.empty() ? 0xFFFF'FFF9u : 0xFFFF'FFF1u);
    // One status for the entry, although up to eight words of the frame failed.
    ASSERT_EQ(core.recorded.size(), 1u);
    EXPECT_EQ(core.recorded[0].cfsr, Scb::STKERR);
    EXPECT_EQ(core.recorded[0].hfsr, row.escalated ? std::uint32_t{Scb::FORCED} : 0u);
    if (row.left_pending) {
        EXPECT_TRUE(core.nvic.pending(*row.left_pending));
    }
    // A word that fails does not stop the others. StraddlesSramStart has its frame at 0x1FFF'FFF0,
    // so words 0 to 3 are missing and words 4 to 7 are written. No row's frame may overlap the
    // vectors at 0x4 to 0x5C, which are in the map from the start.
    for (unsigned i = 0; i < 8; ++i) {
        const std::uint32_t a = frame + 4 * i;
        const bool in_sram = a >= 0x2000'0000 && a < 0x2001'0000;
        EXPECT_EQ(core.memory.contains(a), in_sram) << "word " << i << " at " << a;
    }
}

// A lower number is a higher priority. SVCall has 0x40, so a BusFault at 0x20 runs before it and
// one at 0x80 waits; neither escalates, as thread mode ran below both. In the rows without enables
// the fault becomes HardFault, which outranks SVCall and leaves 11 pending.
INSTANTIATE_TEST_SUITE_P(
    ExceptionModel, Stacking,
    ::testing::Values(
        StackingRow{"Unmapped", 0x3000'0000, 0, 0, 11, {}, ExceptionModel::kHardFault, 11, true},
        StackingRow{"Flash", 0x0000'1000, 0, 0, 11, {}, ExceptionModel::kHardFault, 11, true},
        StackingRow{"SramBitBand", 0x2200'0100, 0, 0, 11, {}, ExceptionModel::kHardFault, 11, true},
        StackingRow{"Peripheral", 0x4000'1000, 0, 0, 11, {}, ExceptionModel::kHardFault, 11, true},
        StackingRow{"Nvic", 0xE000'E200, 0, 0, 11, {}, ExceptionModel::kHardFault, 11, true},
        StackingRow{"StraddlesSramStart", 0x2000'0010, 0, 0, 11, {}, ExceptionModel::kHardFault, 11, true},
        // Enabled and above SVCall: BusFault itself runs first.
        StackingRow{"BusFaultAboveTheEntry", 0x3000'0000, Scb::BUSFAULTENA, 0x20, 11, {}, ExceptionModel::kBusFault,
                    11, false},
        // Enabled but below SVCall: SVCall runs, BusFault waits.
        StackingRow{"BusFaultBelowTheEntry", 0x3000'0000, Scb::BUSFAULTENA, 0x80, 11, {}, ExceptionModel::kSvcall,
                    ExceptionModel::kBusFault, false},
        // HardFault entered for a fault, its frame failing: HardFault once.
        StackingRow{"HardFaultEntry", 0x3000'0000, 0, 0, 3, {}, ExceptionModel::kHardFault, std::nullopt, true},
        // In HardFault already, NMI's frame failing: nothing can take it.
        StackingRow{"NmiEntryInsideHardFault", 0x3000'0000, 0, 0, 2, {3}, 0, std::nullopt, true}),
    CaseName{});

TEST(ExceptionModelStacking, VectorWithoutTheThumbBitIsInvstateInTheHandler)
{
    FakeCore core;
    core.memory[4 * ExceptionModel::kSvcall] = handler(ExceptionModel::kSvcall); // bit 0 clear
    ExceptionModel model(core, core.nvic);
    ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));
    // UsageFault is disabled: HardFault, over SVCall, with the handler's
    // address and a clear T bit stacked.
    EXPECT_EQ(model.active(), (std::vector<unsigned>{ExceptionModel::kSvcall, ExceptionModel::kHardFault}));
    EXPECT_EQ(core.reg(CoreReg::PC), handler(ExceptionModel::kHardFault));
    ASSERT_EQ(core.recorded.size(), 1u);
    EXPECT_EQ(core.recorded[0].cfsr, Scb::INVSTATE);
    EXPECT_EQ(core.recorded[0].hfsr, std::uint32_t{Scb::FORCED});
    // SP points at the newest frame, the one HardFault's entry pushed. The return address is at
    // offset 24 and xPSR at 28.
    const std::uint32_t frame = core.reg(CoreReg::SP);
    EXPECT_EQ(core.load32(frame + 24), handler(ExceptionModel::kSvcall));
    EXPECT_EQ(core.load32(frame + 28) & (1u << 24), 0u);

    // HardFault's own vector without it: nothing can take that.
    FakeCore again;
    again.memory[4 * ExceptionModel::kHardFault] = handler(ExceptionModel::kHardFault);
    ExceptionModel locked(again, again.nvic);
    Scb::FaultStatus status;
    status.cfsr = Scb::UNDEFINSTR;
    // UsageFault is disabled, so this becomes a HardFault, whose vector then fails in turn.
    locked.take({FaultKind::Usage, "test", kThreadPc, std::nullopt, status});
    EXPECT_TRUE(locked.locked_up());
    // The last fault logged is the one at the handler's address, not the one raised at kThreadPc.
    EXPECT_EQ(locked.faults().back().pc, handler(ExceptionModel::kHardFault));
}

// The MPU refusing the frame's words: the entry derives a MemManage fault
// (MSTKERR, no MMFAR) instead of a BusFault, the refused words not
// written, and its privilege is the interrupted code's; a return whose
// frame the MPU refuses derives MUNSTKERR.
struct MpuRefusingCore : FakeCore {
    // At these defaults just address 0 is refused, which no frame here touches, so entries work
    // until a test sets a range.
    std::uint32_t first = 0, last = 0; // refused, inclusive
    // Mutable because the query that fills it is const.
    mutable std::vector<bool> asked_privileged;
    bool mpu_enabled() const override { return true; }
    // The unnamed flag is ignored: the address alone decides, and the privilege is noted for the
    // test to check.
    bool mpu_refuses(std::uint32_t address, bool, bool privileged) const override
    {
        asked_privileged.push_back(privileged);
        return address >= first && address <= last;
    }
};

TEST(ExceptionModelStacking, FrameTheMpuRefusesIsMstkerr)
{
    for (const bool enabled : {true, false}) {
        MpuRefusingCore core;
        core.shcsr_bits = enabled ? Scb::MEMFAULTENA : 0u;
        core.nvic.set_fault_enables(core.shcsr_bits);
        const std::uint32_t frame = kStackTop - 32;
        // The frame starts at 0x2000'7FE0, so r0 to r3 lie below the refused range, which runs
        // from 0x2000'7FF0 to 0x2000'7FFF. Half the frame is written and half is not.
        core.first = frame + 16; // r12, lr, pc, xpsr refused
        core.last = kStackTop - 1;
        core.regs[static_cast<unsigned>(CoreReg::CONTROL)] = 1; // unprivileged thread mode
        ExceptionModel model(core, core.nvic);
        ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));
        const unsigned expected = enabled ? ExceptionModel::kMemManage : ExceptionModel::kHardFault;
        EXPECT_EQ(core.reg(CoreReg::IPSR), expected) << enabled;
        ASSERT_FALSE(model.faults().empty());
        EXPECT_EQ(model.faults().back().kind, FaultKind::MemManage);
        EXPECT_EQ(model.faults().back().cause, "stacking");
        ASSERT_EQ(core.recorded.size(), 1u);
        EXPECT_EQ(core.recorded[0].cfsr, Scb::MSTKERR);
        EXPECT_FALSE(core.recorded[0].mmfar.has_value());
        EXPECT_EQ(core.recorded[0].hfsr, enabled ? 0u : std::uint32_t{Scb::FORCED});
        // Asks whether the word exists instead of loading it, since a missing word would load as
        // 0.
        EXPECT_TRUE(core.memory.contains(frame)) << "r0 went";
        EXPECT_FALSE(core.memory.contains(frame + 16)) << "r12 did not";
        ASSERT_FALSE(core.asked_privileged.empty());
        // Only the first query is checked. It belongs to the stacking, which takes the privilege
        // of the thread and not of the handler being entered.
        EXPECT_FALSE(core.asked_privileged.front()) << "checked as the unprivileged code it interrupted";
    }
}

TEST(ExceptionModelStacking, FrameTheMpuRefusesToPopIsMunstkerr)
{
    MpuRefusingCore core;
    ExceptionModel model(core, core.nvic);
    ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));
    const std::uint32_t frame = core.reg(CoreReg::SP);
    // Set after the entry so that the push succeeds. Refusing one word, the return address at
    // offset 24, is enough to fail the pop.
    core.first = frame + 24;
    core.last = frame + 27;
    model.exception_return(0xFFFF'FFF9);
    // SVCall is gone from the list although its frame was never popped.
    EXPECT_EQ(model.active(), std::vector<unsigned>{ExceptionModel::kHardFault});
    ASSERT_EQ(core.recorded.size(), 1u);
    EXPECT_EQ(core.recorded[0].cfsr, Scb::MUNSTKERR);
    EXPECT_EQ(core.recorded[0].hfsr, std::uint32_t{Scb::FORCED});
    EXPECT_EQ(model.faults().back().kind, FaultKind::MemManage);
    EXPECT_EQ(core.reg(CoreReg::SP), frame) << "the frame left where it is";
}

// A frame the return cannot pop: the exception is deactivated and the
// derived BusFault (UNSTKERR), escalated, follows at once on the frame
// left in place, with the failed EXC_RETURN in LR.
TEST(ExceptionModelStacking, FailedUnstackingIsADerivedBusFault)
{
    FakeCore core;
    ExceptionModel model(core, core.nvic);
    ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));
    // The entry used a good stack; moving SP now makes the return read its frame from outside
    // SRAM.
    core.set_reg(CoreReg::SP, 0x3000'0000);
    model.exception_return(0xFFFF'FFF9);
    EXPECT_FALSE(model.locked_up());
    EXPECT_EQ(model.active(), std::vector<unsigned>{ExceptionModel::kHardFault});
    // Active exceptions are tracked by the model and by the NVIC, and the failed return must clear
    // SVCall in both.
    EXPECT_FALSE(core.nvic.active(ExceptionModel::kSvcall));
    EXPECT_EQ(core.reg(CoreReg::PC), handler(ExceptionModel::kHardFault));
    EXPECT_EQ(core.reg(CoreReg::LR), 0xFFFF'FFF9u);
    EXPECT_EQ(core.reg(CoreReg::SP), 0x3000'0000u);
    ASSERT_EQ(core.recorded.size(), 1u);
    EXPECT_EQ(core.recorded[0].cfsr, Scb::UNSTKERR);
    EXPECT_EQ(core.recorded[0].hfsr, std::uint32_t{Scb::FORCED});
    EXPECT_EQ(model.faults().back().cause, "unstacking");

    // HardFault returning to NMI through a frame it cannot pop: lockup.
    FakeCore nested;
    ExceptionModel locked(nested, nested.nvic);
    ASSERT_TRUE(locked.enter(ExceptionModel::kNmi, kThreadPc));
    // By priority HardFault could not preempt NMI, but enter() does not judge that. It gives a
    // state where, once HardFault is deactivated, NMI still outranks the HardFault that the failed
    // pop derives.
    ASSERT_TRUE(locked.enter(ExceptionModel::kHardFault, kThreadPc));
    nested.set_reg(CoreReg::SP, 0x3000'0000);
    locked.exception_return(0xFFFF'FFF1);
    EXPECT_TRUE(locked.locked_up());
}

// An imprecise BusFault is asynchronous: pended, taken once it can
// preempt (in HardFault, after its return), and never a lockup.
TEST(ExceptionModelImprecise, WaitsPendingUntilItCanPreempt)
{
    // Disabled, the fault is pended as HardFault; enabled, as BusFault. HardFault is active in
    // both passes and holds either back.
    for (const std::uint32_t shcsr : {0u, std::uint32_t{Scb::BUSFAULTENA}}) {
        FakeCore core;
        core.shcsr_bits = shcsr;
        core.nvic.set_fault_enables(shcsr);
        const unsigned number = shcsr != 0 ? ExceptionModel::kBusFault : ExceptionModel::kHardFault;
        ExceptionModel model(core, core.nvic);
        ASSERT_TRUE(model.enter(ExceptionModel::kHardFault, kThreadPc));
        model.imprecise_bus_fault("imprecise data access (write)", 0x0000'0500, 0x3000'0000);
        // Arrives while the first is still pending and is dropped: one status is recorded, and the
        // fault logged later has the first store's address, 0x500.
        model.imprecise_bus_fault("a second store", 0x0000'0502, 0x3000'0004);
        EXPECT_FALSE(model.locked_up());
        EXPECT_TRUE(core.nvic.pending(number)) << number;
        EXPECT_TRUE(model.faults().empty()) << "logged when taken";
        ASSERT_EQ(core.recorded.size(), 1u);
        EXPECT_EQ(core.recorded[0].cfsr, Scb::IMPRECISERR);
        EXPECT_EQ(core.recorded[0].hfsr, shcsr != 0 ? 0u : std::uint32_t{Scb::FORCED});
        EXPECT_FALSE(core.recorded[0].bfar);
        EXPECT_FALSE(model.ready()) << "HardFault cannot preempt itself";

        // In the disabled pass HardFault is active and pending at once. The return must clear the
        // active state and keep the pending one.
        model.exception_return(0xFFFF'FFF9);
        ASSERT_EQ(model.ready(), number);
        model.take_ready(core.reg(CoreReg::PC));
        EXPECT_EQ(core.reg(CoreReg::IPSR), number);
        ASSERT_EQ(model.faults().size(), 1u);
        EXPECT_EQ(model.faults()[0].pc, 0x0000'0500u) << "the first store";
        EXPECT_EQ(model.faults()[0].escalated, shcsr == 0);
    }
}

} // namespace
} // namespace trellow::sim::test

namespace trellow::sim::test {
namespace {

// taken and wakes_wfi differ only where PRIMASK alone holds the exception back. The list called
// pending also gives the priorities, for active exceptions as well.
struct PreemptRow {
    const char* name;
    std::uint32_t primask, faultmask, basepri, prigroup;
    std::vector<unsigned> active;                              // outermost first
    std::vector<std::pair<unsigned, std::uint8_t>> pending;    // exception, priority
    std::optional<unsigned> taken;                             // what preempts now
    std::optional<unsigned> wakes_wfi;                         // what wakes WFI (PRIMASK left out)
};

class Preemption : public ::testing::TestWithParam<PreemptRow> {};

// Whether a pending exception preempts: its group priority against the
// active ones and the masks.
TEST_P(Preemption, OnlyAHigherGroupPriorityThanEverythingInForcePreempts)
{
    const PreemptRow& row = GetParam();
    FakeCore core;
    core.nvic.set_prigroup(row.prigroup);
    ExceptionModel model(core, core.nvic);
    // Priorities come before the entries because an active exception takes its own from this list:
    // irq(2) at 0x40 is listed, entered, then pended again, and cannot preempt itself.
    for (const auto& [n, p] : row.pending) core.nvic.set_priority(n, p);
    for (unsigned n : row.active) ASSERT_TRUE(model.enter(n, kThreadPc));
    for (const auto& [n, p] : row.pending) {
        if (n >= Nvic::kFirstIrq) core.nvic.write(Nvic::ISER, 4, 1u << (n - Nvic::kFirstIrq));
        core.nvic.set_pending(n, true);
    }
    // The masks are set last, so they bear on ready() and not on the set-up.
    core.set_reg(CoreReg::PRIMASK, row.primask);
    core.set_reg(CoreReg::FAULTMASK, row.faultmask);
    core.set_reg(CoreReg::BASEPRI, row.basepri);
    EXPECT_EQ(model.ready(), row.taken);
    EXPECT_EQ(model.ready(false), row.wakes_wfi);
}

constexpr unsigned irq(unsigned line) { return Nvic::kFirstIrq + line; }

// BASEPRI at 0x40 holds back 0x40 and 0x60 but lets 0x20 through, and at 0 it masks nothing, so
// even 0xE0 is taken. FAULTMASK holds an interrupt of priority 0 and its wake-up as well. With
// PRIGROUP 5, 0x40 and 0x20 fall in groups 0x40 and 0x00, so the second preempts.
INSTANTIATE_TEST_SUITE_P(
    ExceptionModel, Preemption,
    ::testing::Values(
        PreemptRow{"ThreadTakesAnything", 0, 0, 0, 0, {}, {{irq(0), 0xE0}}, irq(0), irq(0)},
        PreemptRow{"PrimaskHoldsItButWfiWakes", 1, 0, 0, 0, {}, {{irq(0), 0xE0}}, std::nullopt, irq(0)},
        PreemptRow{"PrimaskLetsNmiThrough", 1, 0, 0, 0, {}, {{Nvic::kNmi, 0}}, Nvic::kNmi, Nvic::kNmi},
        PreemptRow{"FaultmaskHoldsEvenWfi", 0, 1, 0, 0, {}, {{irq(0), 0x00}}, std::nullopt, std::nullopt},
        PreemptRow{"BasepriHoldsEqualAndLower", 0, 0, 0x40, 0, {}, {{irq(0), 0x40}, {irq(1), 0x60}}, std::nullopt,
                   std::nullopt},
        PreemptRow{"BasepriLetsHigherThrough", 0, 0, 0x40, 0, {}, {{irq(0), 0x40}, {irq(1), 0x20}}, irq(1), irq(1)},
        PreemptRow{"EqualPriorityDoesNotPreempt", 0, 0, 0, 0, {irq(2)}, {{irq(2), 0x40}, {irq(3), 0x40}},
                   std::nullopt, std::nullopt},
        PreemptRow{"HigherPriorityNests", 0, 0, 0, 0, {irq(2)}, {{irq(2), 0x40}, {irq(3), 0x20}}, irq(3), irq(3)},
        // PRIGROUP 5: bits 7-6 group, bit 5 subpriority; 0x20 and 0x00
        // share a group and cannot preempt each other.
        PreemptRow{"SubpriorityDoesNotPreempt", 0, 0, 0, 5, {irq(2)}, {{irq(2), 0x20}, {irq(3), 0x00}}, std::nullopt,
                   std::nullopt},
        PreemptRow{"GroupPriorityPreempts", 0, 0, 0, 5, {irq(2)}, {{irq(2), 0x40}, {irq(3), 0x20}}, irq(3), irq(3)},
        PreemptRow{"DisabledFaultIsNotTaken", 0, 0, 0, 0, {}, {{Nvic::kBusFault, 0}}, std::nullopt, std::nullopt}),
    CaseName());

// Returning from an exception with another pending: the next one to take
// is the highest, not the one that was pended first.
// The FP context on entry with CONTROL.FPCA set: stored at once without
// FPCCR.LSPEN; with it, only room kept, FPCAR and FPCCR saying where and
// what the core could take, and the registers stored by the handler's
// first FP instruction. The thread gets its s0 back either way.
struct LazyRow {
    const char* name;
    std::uint32_t fpccr;    // before the entry
    std::uint32_t control;  // thread's, FPCA included
    std::uint32_t faultmask;
    std::uint32_t shcsr;
    bool handler_uses_fp;
    std::uint32_t fpccr_in_handler; // after the entry
};

void PrintTo(const LazyRow& row, std::ostream* os) { *os << row.name; }

class LazyStacking : public ::testing::TestWithParam<LazyRow> {};

TEST_P(LazyStacking, EntryReservesTheFpAreaAndTheFirstFpInstructionFillsIt)
{
    using F = FpuControl;
    constexpr std::uint32_t kThreadS0 = 0x3F80'0000, kHandlerS0 = 0x4000'0000;
    const LazyRow& row = GetParam();
    FakeCore core;
    core.fpccr_bits = row.fpccr;
    core.shcsr_bits = row.shcsr;
    core.set_reg(CoreReg::CONTROL, row.control);
    core.set_reg(CoreReg::FAULTMASK, row.faultmask);
    core.set_reg(CoreReg::S0, kThreadS0);
    ExceptionModel model(core, core.nvic);
    const bool lazy = (row.fpccr & F::LSPEN) != 0;

    ASSERT_TRUE(model.enter(ExceptionModel::kSvcall, kThreadPc));
    const std::uint32_t frame = core.reg(CoreReg::SP);
    // The extended frame is 8 basic words and 18 for the FP state, 104 bytes in all. It starts at
    // 0x2000'7F98, already a multiple of 8, so no padding is added.
    EXPECT_EQ(frame, kStackTop - 26 * 4);
    EXPECT_EQ(core.reg(CoreReg::LR) & 0x10u, 0u) << "EXC_RETURN names the extended frame";
    EXPECT_EQ(core.fpccr(), row.fpccr_in_handler);
    if (lazy) {
        // The FP area follows the 8 basic words, so s0 belongs at offset 0x20.
        EXPECT_EQ(core.fpcar(), frame + 0x20);
    }
    // In the lazy case the word was never stored and reads as 0, which tells it from the thread's
    // s0.
    EXPECT_EQ(core.load32(frame + 0x20), lazy ? 0u : kThreadS0);

    if (row.handler_uses_fp) {
        // Must come before the handler's write to s0, as the core saves the state before the
        // instruction runs. The other way round, the frame would get the handler's value.
        model.fp_instruction();
        core.set_reg(CoreReg::S0, kHandlerS0);
        EXPECT_EQ(core.load32(frame + 0x20), kThreadS0) << "the thread's s0 in the frame";
        EXPECT_EQ(core.fpccr() & F::LSPACT, 0u);
    }
    // With LSPACT still set the frame's FP words were never filled, so the return must leave the
    // registers alone: loading them would turn s0 into 0. Once LSPACT is clear, s0 comes from the
    // frame.
    model.exception_return(core.reg(CoreReg::LR));
    ASSERT_TRUE(model.faults().empty());
    EXPECT_EQ(core.reg(CoreReg::S0), kThreadS0);
    EXPECT_EQ(core.fpccr() & F::LSPACT, 0u);
    EXPECT_EQ(core.reg(CoreReg::SP), kStackTop);
}

// Bits of CONTROL: FPCA says that an FP context is live, nPRIV that thread mode runs unprivileged.
constexpr std::uint32_t kFpca = 1u << 2, kNpriv = 1u << 0;
constexpr std::uint32_t kLazy = FpuControl::ASPEN | FpuControl::LSPEN;
constexpr std::uint32_t kFromThread = FpuControl::LSPACT | FpuControl::THREAD;
// The ready flags tell which faults the interrupted code could have taken. HardFault needs no
// enable, so HFRDY is set unless FAULTMASK is; MMRDY and BFRDY also need their SHCSR bits. USER
// follows nPRIV. Eager stores at once and leaves FPCCR as it was.
INSTANTIATE_TEST_SUITE_P(
    ExceptionModel, LazyStacking,
    ::testing::Values(
        LazyRow{"Eager", FpuControl::ASPEN, kFpca, 0, 0, true, FpuControl::ASPEN},
        LazyRow{"LazyNeverSaved", kLazy, kFpca, 0, 0, false, kLazy | kFromThread | FpuControl::HFRDY},
        LazyRow{"LazySavedByTheHandler", kLazy, kFpca, 0, 0, true, kLazy | kFromThread | FpuControl::HFRDY},
        LazyRow{"UnprivilegedWithFaultsEnabled", kLazy, kFpca | kNpriv, 0, Scb::MEMFAULTENA | Scb::BUSFAULTENA, true,
                kLazy | kFromThread | FpuControl::USER | FpuControl::HFRDY | FpuControl::MMRDY | FpuControl::BFRDY},
        LazyRow{"UnderFaultmaskNothingCouldBeTaken", kLazy, kFpca, 1, Scb::MEMFAULTENA | Scb::BUSFAULTENA, true,
                kLazy | kFromThread}),
    CaseName{});

TEST(ExceptionModelTailChain, ReturnLeavesTheHighestPendingReady)
{
    FakeCore core;
    ExceptionModel model(core, core.nvic);
    core.nvic.write(Nvic::ISER, 4, 0x7);
    core.nvic.set_priority(irq(0), 0x00);
    core.nvic.set_priority(irq(1), 0x80);
    core.nvic.set_priority(irq(2), 0x40);
    core.nvic.set_pending(irq(0), true);
    ASSERT_EQ(model.ready(), irq(0));
    model.take_ready(kThreadPc);
    core.nvic.set_pending(irq(1), true);
    core.nvic.set_pending(irq(2), true);
    EXPECT_EQ(model.ready(), std::nullopt) << "both below the running handler";
    model.exception_return(core.reg(CoreReg::LR));
    ASSERT_TRUE(model.faults().empty());
    EXPECT_EQ(model.ready(), irq(2));
    model.take_ready(core.reg(CoreReg::PC));
    EXPECT_EQ(model.ready(), std::nullopt) << "16+1 waits for 16+2 to return";
    model.exception_return(core.reg(CoreReg::LR));
    EXPECT_EQ(model.ready(), irq(1));
    EXPECT_EQ(model.entries(), 2u);
    EXPECT_EQ(model.returns(), 2u);
}

} // namespace
} // namespace trellow::sim::test
