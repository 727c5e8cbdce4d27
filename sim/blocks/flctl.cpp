/*
 * Models the flash controller: a register table, timed operations on the flash bytes and one
 * interrupt line. write_register hands a START bit to start_erase or start_burst, which check the
 * request, mark the status busy and schedule an event; that event changes the bytes, sets the
 * status to done and raises a flag. A single store takes another path: its bytes are already in
 * place when program() corrects them, and its event only ends the busy state. The events work on
 * the same stored registers as guest writes, so reset cancels them before it restores the table.
 */
#include "sim/blocks/flctl.h"

#include <algorithm>

#include "sim/base/hex.h"
#include "sim/base/rate.h"

namespace trellow::sim {

namespace {
using PowerStat = Flctl::PowerStat;
using Rdctl = Flctl::Rdctl;
using RdbrstCtlstat = Flctl::RdbrstCtlstat;
using PrgCtlstat = Flctl::PrgCtlstat;
using PrgbrstCtlstat = Flctl::PrgbrstCtlstat;
using EraseCtlstat = Flctl::EraseCtlstat;
using BmrkCtlstat = Flctl::BmrkCtlstat;
using Irq = Flctl::Irq;

constexpr std::uint32_t kRdctlWritable =
    Rdctl::RD_MODE.mask() | Rdctl::BUFI.mask() | Rdctl::BUFD.mask() | Rdctl::WAIT.mask();
// Flash addresses the address registers take: main memory and the
// information memory above it.
constexpr std::uint32_t kAddress = 0x003F'FFFF;
constexpr std::uint32_t kRdbrstWritable = RdbrstCtlstat::START.mask() | RdbrstCtlstat::MEM_TYPE.mask() |
                                          RdbrstCtlstat::STOP_FAIL.mask() | RdbrstCtlstat::DATA_CMP.mask() |
                                          RdbrstCtlstat::TEST_EN.mask() | RdbrstCtlstat::CLR_STAT.mask();
// Bits the model sets and a plain write leaves alone. They stay out of the writable mask so that
// write_register can carry them over while it replaces the control bits.
constexpr std::uint32_t kRdbrstStatus =
    RdbrstCtlstat::BRST_STAT.mask() | RdbrstCtlstat::CMP_ERR.mask() | RdbrstCtlstat::ADDR_ERR.mask();
constexpr std::uint32_t kPrgWritable =
    PrgCtlstat::ENABLE.mask() | PrgCtlstat::MODE.mask() | PrgCtlstat::VER_PRE.mask() | PrgCtlstat::VER_PST.mask();
constexpr std::uint32_t kPrgbrstWritable = PrgbrstCtlstat::START.mask() | PrgbrstCtlstat::TYPE.mask() |
                                           PrgbrstCtlstat::LEN.mask() | PrgbrstCtlstat::AUTO_PRE.mask() |
                                           PrgbrstCtlstat::AUTO_PST.mask() | PrgbrstCtlstat::CLR_STAT.mask();
constexpr std::uint32_t kPrgbrstStatus = PrgbrstCtlstat::BURST_STATUS.mask() | PrgbrstCtlstat::PRE_ERR.mask() |
                                         PrgbrstCtlstat::PST_ERR.mask() | PrgbrstCtlstat::ADDR_ERR.mask();
constexpr std::uint32_t kEraseWritable = EraseCtlstat::START.mask() | EraseCtlstat::MODE.mask() |
                                         EraseCtlstat::TYPE.mask() | EraseCtlstat::CLR_STAT.mask();
constexpr std::uint32_t kEraseStatus = EraseCtlstat::STATUS.mask() | EraseCtlstat::ADDR_ERR.mask();
constexpr std::uint32_t kBmrkWritable = BmrkCtlstat::I_BMRK.mask() | BmrkCtlstat::D_BMRK.mask() |
                                        BmrkCtlstat::CMP_EN.mask() | BmrkCtlstat::CMP_SEL.mask();
constexpr std::uint32_t kIrqBits = Irq::RDBRST.mask() | Irq::AVPRE.mask() | Irq::AVPST.mask() | Irq::PRG.mask() |
                                   Irq::PRGB.mask() | Irq::ERASE.mask() | Irq::BMRK.mask() | Irq::PRG_ERR.mask();

// How long the operations take, whatever the clock: the cell physics sets
// them, not MCLK.
constexpr std::uint32_t kSectorEraseMicros = 10'000;
constexpr std::uint32_t kMassEraseMicros = 50'000;
constexpr std::uint32_t kWordProgramMicros = 40; // one 128-bit word of a burst

// `holds` left at ~0u means the same bits as `writable`. A register with status bits, or with bits
// that act once and are not kept, has to pass its own mask.
constexpr Register rw(std::uint32_t offset, std::string_view name, std::uint32_t writable, std::uint32_t reset = 0,
                      std::uint32_t holds = ~0u)
{
    return {.offset = offset, .name = name, .widths = W32, .reset = reset, .writable = writable,
            .holds = holds == ~0u ? writable : holds};
}
// Timing of the cell operations: set up by the boot code; the model reads
// them back and times operations by its own figures.
constexpr Register timing(std::uint32_t offset, std::string_view name)
{
    return {.offset = offset, .name = name, .widths = W32, .access = Access::ReadOnly};
}
constexpr Register data(unsigned n)
{
    // Indexed by 4 * word + part, the same order as the offsets: data(6) is PRGBRST_DATA1_2, 24
    // bytes after PRGBRST_DATA0_0. start_burst relies on this spacing when it collects the words.
    constexpr std::string_view kNames[16] = {
        "PRGBRST_DATA0_0", "PRGBRST_DATA0_1", "PRGBRST_DATA0_2", "PRGBRST_DATA0_3",
        "PRGBRST_DATA1_0", "PRGBRST_DATA1_1", "PRGBRST_DATA1_2", "PRGBRST_DATA1_3",
        "PRGBRST_DATA2_0", "PRGBRST_DATA2_1", "PRGBRST_DATA2_2", "PRGBRST_DATA2_3",
        "PRGBRST_DATA3_0", "PRGBRST_DATA3_1", "PRGBRST_DATA3_2", "PRGBRST_DATA3_3"};
    // Erased: the data words read all ones until written.
    return rw(Flctl::PRGBRST_DATA0_0 + 4 * n, kNames[n], ~0u, ~0u);
}

// The fields by register; IE, CLRIFG and SETIFG name their bits as IFG does.
constexpr NamedField kPowerStatFields[] = {
    TRELLOW_NAMED_FIELD(PowerStat, PSTAT),
    TRELLOW_NAMED_FIELD(PowerStat, LDOSTAT),
    TRELLOW_NAMED_FIELD(PowerStat, VREFSTAT),
    TRELLOW_NAMED_FIELD(PowerStat, IREFSTAT),
    TRELLOW_NAMED_FIELD(PowerStat, TRIMSTAT),
};
constexpr NamedField kRdctlFields[] = {
    TRELLOW_NAMED_FIELD(Rdctl, RD_MODE),
    TRELLOW_NAMED_FIELD(Rdctl, BUFI),
    TRELLOW_NAMED_FIELD(Rdctl, BUFD),
    TRELLOW_NAMED_FIELD(Rdctl, WAIT),
    TRELLOW_NAMED_FIELD(Rdctl, RD_MODE_STATUS),
};
constexpr NamedField kRdbrstFields[] = {
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, START),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, MEM_TYPE),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, STOP_FAIL),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, DATA_CMP),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, TEST_EN),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, BRST_STAT),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, CMP_ERR),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, ADDR_ERR),
    TRELLOW_NAMED_FIELD(RdbrstCtlstat, CLR_STAT),
};
constexpr NamedField kPrgFields[] = {
    TRELLOW_NAMED_FIELD(PrgCtlstat, ENABLE),
    TRELLOW_NAMED_FIELD(PrgCtlstat, MODE),
    TRELLOW_NAMED_FIELD(PrgCtlstat, VER_PRE),
    TRELLOW_NAMED_FIELD(PrgCtlstat, VER_PST),
    TRELLOW_NAMED_FIELD(PrgCtlstat, STATUS),
    TRELLOW_NAMED_FIELD(PrgCtlstat, BNK_ACT),
};
constexpr NamedField kPrgbrstFields[] = {
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, START),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, TYPE),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, LEN),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, AUTO_PRE),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, AUTO_PST),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, BURST_STATUS),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, PRE_ERR),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, PST_ERR),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, ADDR_ERR),
    TRELLOW_NAMED_FIELD(PrgbrstCtlstat, CLR_STAT),
};
constexpr NamedField kEraseFields[] = {
    TRELLOW_NAMED_FIELD(EraseCtlstat, START),
    TRELLOW_NAMED_FIELD(EraseCtlstat, MODE),
    TRELLOW_NAMED_FIELD(EraseCtlstat, TYPE),
    TRELLOW_NAMED_FIELD(EraseCtlstat, STATUS),
    TRELLOW_NAMED_FIELD(EraseCtlstat, ADDR_ERR),
    TRELLOW_NAMED_FIELD(EraseCtlstat, CLR_STAT),
};
constexpr NamedField kBmrkFields[] = {
    TRELLOW_NAMED_FIELD(BmrkCtlstat, I_BMRK),
    TRELLOW_NAMED_FIELD(BmrkCtlstat, D_BMRK),
    TRELLOW_NAMED_FIELD(BmrkCtlstat, CMP_EN),
    TRELLOW_NAMED_FIELD(BmrkCtlstat, CMP_SEL),
};
constexpr NamedField kIrqFields[] = {
    TRELLOW_NAMED_FIELD(Irq, RDBRST),
    TRELLOW_NAMED_FIELD(Irq, AVPRE),
    TRELLOW_NAMED_FIELD(Irq, AVPST),
    TRELLOW_NAMED_FIELD(Irq, PRG),
    TRELLOW_NAMED_FIELD(Irq, PRGB),
    TRELLOW_NAMED_FIELD(Irq, ERASE),
    TRELLOW_NAMED_FIELD(Irq, BMRK),
    TRELLOW_NAMED_FIELD(Irq, PRG_ERR),
};
// `r` with its fields named.
constexpr Register named(Register r, std::span<const NamedField> fields)
{
    r.fields = fields;
    return r;
}

// START and CLR_STAT of the burst and erase control registers are writable but left out of
// `holds`: write_register acts on them and does not store them.
constexpr Register kRegisters[] = {
    // Controller active, LDO, VREF, IREF and trim all stable; the model has
    // no power-up sequence.
    {.offset = Flctl::POWER_STAT, .name = "POWER_STAT", .widths = W32,
     .reset = PowerStat::PSTAT.place(3) | PowerStat::LDOSTAT.mask() | PowerStat::VREFSTAT.mask() |
              PowerStat::IREFSTAT.mask() | PowerStat::TRIMSTAT.mask(),
     .access = Access::ReadOnly, .holds = 0, .fields = kPowerStatFields},
    // Normal read mode, instruction and data buffering off, 0 wait states.
    // RD_MODE_STATUS is read-only.
    named(rw(Flctl::BANK0_RDCTL, "BANK0_RDCTL", kRdctlWritable), kRdctlFields),
    named(rw(Flctl::BANK1_RDCTL, "BANK1_RDCTL", kRdctlWritable), kRdctlFields),
    named(rw(Flctl::RDBRST_CTLSTAT, "RDBRST_CTLSTAT", kRdbrstWritable, 0,
             (kRdbrstWritable & ~RdbrstCtlstat::START.mask() & ~RdbrstCtlstat::CLR_STAT.mask()) | kRdbrstStatus),
          kRdbrstFields),
    rw(Flctl::RDBRST_STARTADDR, "RDBRST_STARTADDR", kAddress),
    rw(Flctl::RDBRST_LEN, "RDBRST_LEN", 0x001F'FFFF),
    rw(Flctl::RDBRST_FAILADDR, "RDBRST_FAILADDR", kAddress),
    rw(Flctl::RDBRST_FAILCNT, "RDBRST_FAILCNT", 0x0001'FFFF),
    // Pre- and post-program verify on.
    named(rw(Flctl::PRG_CTLSTAT, "PRG_CTLSTAT", kPrgWritable, PrgCtlstat::VER_PRE.mask() | PrgCtlstat::VER_PST.mask(),
             kPrgWritable | PrgCtlstat::STATUS.mask()),
          kPrgFields),
    // Automatic pre- and post-verify of a burst on.
    named(rw(Flctl::PRGBRST_CTLSTAT, "PRGBRST_CTLSTAT", kPrgbrstWritable,
             PrgbrstCtlstat::AUTO_PRE.mask() | PrgbrstCtlstat::AUTO_PST.mask(),
             (kPrgbrstWritable & ~PrgbrstCtlstat::START.mask() & ~PrgbrstCtlstat::CLR_STAT.mask()) | kPrgbrstStatus),
          kPrgbrstFields),
    rw(Flctl::PRGBRST_STARTADDR, "PRGBRST_STARTADDR", kAddress),
    data(0), data(1), data(2), data(3), data(4), data(5), data(6), data(7),
    data(8), data(9), data(10), data(11), data(12), data(13), data(14), data(15),
    named(rw(Flctl::ERASE_CTLSTAT, "ERASE_CTLSTAT", kEraseWritable, 0,
             (kEraseWritable & ~EraseCtlstat::START.mask() & ~EraseCtlstat::CLR_STAT.mask()) | kEraseStatus),
          kEraseFields),
    rw(Flctl::ERASE_SECTADDR, "ERASE_SECTADDR", kAddress),
    // Every sector write/erase protected out of reset.
    rw(Flctl::BANK0_INFO_WEPROT, "BANK0_INFO_WEPROT", 0x3, 0x3),
    rw(Flctl::BANK0_MAIN_WEPROT, "BANK0_MAIN_WEPROT", ~0u, ~0u),
    rw(Flctl::BANK1_INFO_WEPROT, "BANK1_INFO_WEPROT", 0x3, 0x3),
    rw(Flctl::BANK1_MAIN_WEPROT, "BANK1_MAIN_WEPROT", ~0u, ~0u),
    named(rw(Flctl::BMRK_CTLSTAT, "BMRK_CTLSTAT", kBmrkWritable), kBmrkFields),
    rw(Flctl::BMRK_IFETCH, "BMRK_IFETCH", ~0u),
    rw(Flctl::BMRK_DREAD, "BMRK_DREAD", ~0u),
    rw(Flctl::BMRK_CMP, "BMRK_CMP", ~0u, 0x0100'0000),
    {.offset = Flctl::IFG, .name = "IFG", .widths = W32, .access = Access::ReadOnly, .holds = kIrqBits,
     .fields = kIrqFields},
    named(rw(Flctl::IE, "IE", kIrqBits), kIrqFields),
    {.offset = Flctl::CLRIFG, .name = "CLRIFG", .widths = W32, .writable = kIrqBits, .holds = 0, .fields = kIrqFields},
    {.offset = Flctl::SETIFG, .name = "SETIFG", .widths = W32, .writable = kIrqBits, .holds = 0, .fields = kIrqFields},
    timing(Flctl::READ_TIMCTL, "READ_TIMCTL"),
    timing(Flctl::READMARGIN_TIMCTL, "READMARGIN_TIMCTL"),
    timing(Flctl::PRGVER_TIMCTL, "PRGVER_TIMCTL"),
    timing(Flctl::ERSVER_TIMCTL, "ERSVER_TIMCTL"),
    timing(Flctl::LKGVER_TIMCTL, "LKGVER_TIMCTL"),
    timing(Flctl::PROGRAM_TIMCTL, "PROGRAM_TIMCTL"),
    timing(Flctl::ERASE_TIMCTL, "ERASE_TIMCTL"),
    timing(Flctl::MASSERASE_TIMCTL, "MASSERASE_TIMCTL"),
    timing(Flctl::BURSTPRG_TIMCTL, "BURSTPRG_TIMCTL"),
};
// Checked while compiling, so a table that fails well_formed stops the build.
static_assert(well_formed(kRegisters));
} // namespace

// Information memory is filled with 0xFF here and not in reset(), so its contents outlive a reset.
// A change of MCLK reruns the wait state check, because a count that was enough can become too
// small without a register being written.
Flctl::Flctl(const BlockContext& ctx) : Peripheral(ctx, kRegisters), mclk_(ctx.clock("MCLK"))
{
    declare_output(irq_);
    mclk_.changed.listen([this] { check_wait_states(); });
    info_.fill(0xFF);
    reset();
}

// The events go first: one left pending would later write a status and raise a flag in freshly
// reset registers. Erase and burst change the flash only inside their events, so one cut short
// here leaves the bytes as they were. Clearing reported_ lets the same wait state error be
// reported again after the reset.
void Flctl::reset()
{
    clock().cancel(erase_event_);
    clock().cancel(burst_event_);
    clock().cancel(program_event_);
    erase_event_ = burst_event_ = program_event_ = 0;
    Peripheral::reset();
    vcore_ = 0;
    reported_ = {};
    update_irq();
}

// The least wait states for a clock, or -1 when the clock is above what one wait state covers. The
// limits are inclusive: 24 MHz gives 0 at vcore 1 but 1 at vcore 0, and 48 MHz gives 1 at vcore 1
// but -1 at vcore 0.
int Flctl::wait_states_needed(unsigned vcore, std::uint32_t mclk_hz)
{
    const std::uint32_t zero = vcore == 1 ? 24'000'000 : 16'000'000;
    const std::uint32_t one = vcore == 1 ? 48'000'000 : 24'000'000;
    if (mclk_hz <= zero) return 0;
    if (mclk_hz <= one) return 1;
    return -1;
}

// The frequency limits depend on vcore, so both banks are checked again: 20 MHz with 0 wait states
// is enough at vcore 1, but needs 1 at vcore 0.
void Flctl::set_vcore(unsigned vcore)
{
    vcore_ = vcore;
    check_wait_states();
}

// Runs whenever one of its inputs changes: MCLK, vcore or a bank's RDCTL. It reports a bank's
// combination once and stays quiet until that combination changes.
void Flctl::check_wait_states()
{
    const std::uint32_t hz = mclk_.hz();
    const int needs = wait_states_needed(vcore_, hz);
    for (unsigned bank = 0; bank < reported_.size(); ++bank) {
        const std::uint32_t wait = Rdctl::WAIT.get(rdctl(bank));
        if (needs < 0 || wait >= static_cast<std::uint32_t>(needs)) {
            // Forgetting the last report here means that a return to the same short setting, after
            // a good one, is reported anew.
            reported_[bank] = {};
            continue;
        }
        // Bank 1 is passed over while it is all 0xFF, as no program or data is there to be read.
        // If main_ is no larger than half of kMainSize the span is empty, and all_of on an empty
        // range is true, so the bank is passed over as well.
        if (bank == 1) {
            const auto upper = main_.size() > kMainSize / 2 ? main_.subspan(kMainSize / 2) : std::span<std::uint8_t>{};
            if (std::all_of(upper.begin(), upper.end(), [](std::uint8_t b) { return b == 0xFF; })) continue;
        }
        const Reported now{hz, wait, vcore_};
        // Without this, each rewrite of RDCTL with the same wait count would repeat the error.
        if (reported_[bank] == now) continue;
        reported_[bank] = now;
        guest_error(bank == 0 ? BANK0_RDCTL : BANK1_RDCTL,
                    "flash bank " + std::to_string(bank) + " read at " + rate(hz) + " with " + std::to_string(wait) +
                        " wait state" + (wait == 1 ? "" : "s") + " (needs " + std::to_string(needs) + ")");
    }
}

// RD_MODE_STATUS is worked out on each read instead of being stored, so it cannot fall out of step
// with RD_MODE.
std::uint32_t Flctl::peek(const Register& r) const
{
    switch (r.offset) {
    // A bank's RD_MODE_STATUS follows its RD_MODE at once.
    case BANK0_RDCTL:
    case BANK1_RDCTL: return stored(r) | Rdctl::RD_MODE_STATUS.place(Rdctl::RD_MODE.get(stored(r)));
    case CLRIFG:
    case SETIFG: return 0;
    default: return stored(r);
    }
}

// Registers that act when written are handled by case and the rest are just stored. In the burst
// and erase control registers CLR_STAT is handled before START, so one write can clear the old
// status and start the next operation.
void Flctl::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case CLRIFG:
        merged(r, value);
        // Only flags written as 1 are cleared. update_irq must follow, so that the line drops once
        // no enabled flag is left.
        stored(IFG) &= ~(value & kIrqBits);
        update_irq();
        return;
    case SETIFG:
        merged(r, value);
        stored(IFG) |= value & kIrqBits;
        update_irq();
        return;
    case IE:
        store(r, value);
        // A flag that is already set drives the line as soon as its enable is written, and taking
        // the enable away releases the line while the flag stays in IFG.
        update_irq();
        return;
    case BANK0_RDCTL:
    case BANK1_RDCTL:
        store(r, value);
        check_wait_states();
        return;
    case ERASE_CTLSTAT: {
        const std::uint32_t v = merged(r, value);
        if (EraseCtlstat::CLR_STAT.any(v)) stored(r) &= ~kEraseStatus;
        const std::uint32_t busy = EraseCtlstat::STATUS.get(stored(r));
        if (busy == 1 || busy == 2) {
            if (v != peek(r)) guest_error(r.offset, "ERASE_CTLSTAT written while an erase runs: ignored");
            return;
        }
        // Replaces the control bits and carries the status over. START and CLR_STAT are masked
        // out, so start_erase is given `v`, the written value, and not the stored one.
        stored(r) = (stored(r) & kEraseStatus) | (v & kEraseWritable & ~EraseCtlstat::START.mask() &
                                                  ~EraseCtlstat::CLR_STAT.mask());
        if (EraseCtlstat::START.any(v)) start_erase(v);
        return;
    }
    case PRGBRST_CTLSTAT: {
        const std::uint32_t v = merged(r, value);
        if (PrgbrstCtlstat::CLR_STAT.any(v)) stored(r) &= ~kPrgbrstStatus;
        const std::uint32_t status = PrgbrstCtlstat::BURST_STATUS.get(stored(r));
        if (status != 0 && status != 7) {
            if (v != peek(r)) guest_error(r.offset, "PRGBRST_CTLSTAT written while a burst runs: ignored");
            return;
        }
        stored(r) = (stored(r) & kPrgbrstStatus) | (v & kPrgbrstWritable & ~PrgbrstCtlstat::START.mask() &
                                                    ~PrgbrstCtlstat::CLR_STAT.mask());
        if (PrgbrstCtlstat::START.any(v)) start_burst(v);
        return;
    }
    case RDBRST_CTLSTAT: {
        const std::uint32_t v = merged(r, value);
        if (RdbrstCtlstat::CLR_STAT.any(v)) stored(r) &= ~kRdbrstStatus;
        stored(r) = (stored(r) & kRdbrstStatus) | (v & kRdbrstWritable & ~RdbrstCtlstat::START.mask() &
                                                   ~RdbrstCtlstat::CLR_STAT.mask());
        if (!RdbrstCtlstat::START.any(v)) return;
        // The compare runs at read speed: done by the time the core looks.
        const std::uint32_t start = stored(RDBRST_STARTADDR);
        const std::uint32_t len = stored(RDBRST_LEN);
        // The start address counts from the beginning of the memory MEM_TYPE selects, so kInfoBase
        // is added for information memory. Erase and burst program differ: their address registers
        // hold the whole flash address.
        const std::uint32_t base = RdbrstCtlstat::MEM_TYPE.get(v) == 1 ? kInfoBase : 0;
        const std::span<std::uint8_t> bytes = bytes_at(base + start, len);
        // bytes_at gives an empty span for a range that does not fit as a whole, so such a range
        // is refused without comparing any part of it.
        if (len == 0 || bytes.empty()) {
            stored(r) |= RdbrstCtlstat::ADDR_ERR.mask() | RdbrstCtlstat::BRST_STAT.place(3);
        } else {
            const std::uint8_t expect = RdbrstCtlstat::DATA_CMP.any(v) ? 0xFF : 0x00;
            std::uint32_t fails = 0;
            // Compares four bytes at a time, so several wrong bytes in one group count as one
            // failure. A length of 10 gives groups at 0, 4 and 8, the last of two bytes; std::min
            // keeps that one from running past the span.
            for (std::uint32_t i = 0; i < bytes.size(); i += 4) {
                if (std::all_of(bytes.begin() + i, bytes.begin() + std::min<std::size_t>(i + 4, bytes.size()),
                                [expect](std::uint8_t b) { return b == expect; }))
                    continue;
                // Only the first failure sets the address, which is given in the same terms as
                // RDBRST_STARTADDR. With no failure the register keeps its earlier value.
                if (fails++ == 0) stored(RDBRST_FAILADDR) = start + i;
                // Stopping comes after the count, so FAILCNT is 1 and not 0 when STOP_FAIL ends
                // the compare.
                if (RdbrstCtlstat::STOP_FAIL.any(v)) break;
            }
            // Capped at the largest value the register's mask allows; a bigger count would
            // otherwise set bits the register does not have.
            stored(RDBRST_FAILCNT) = std::min<std::uint32_t>(fails, 0x1'FFFF);
            stored(r) |= RdbrstCtlstat::BRST_STAT.place(3) | (fails != 0 ? RdbrstCtlstat::CMP_ERR.mask() : 0);
        }
        // Raised for a refused range too, so software that waits for the interrupt gets to see
        // ADDR_ERR.
        raise(Irq::RDBRST);
        return;
    }
    default: store(r, value); return;
    }
}

// Turns microseconds into cycles at the present MCLK: 40 us at 3 MHz is 120 cycles. The clock is
// cast to Cycles before the multiplication because 48,000,000 * 50,000 does not fit in 32 bits.
// The minimum of 1 keeps a very slow clock from rounding the time down to nothing.
Cycles Flctl::after(std::uint32_t micros) const
{
    return std::max<Cycles>(1, static_cast<Cycles>(clock().mclk_hz()) * micros / 1'000'000);
}

// Each sector has one bit in its bank's WEPROT register, bit 0 for the bank's first, and a set bit
// means protected. The address must lie in main or information memory: one between the two would
// wrap in the subtraction below, so callers have bytes_at or their own range check settle that
// first.
bool Flctl::is_protected(std::uint32_t address) const
{
    if (address < kMainSize) {
        const unsigned bank = address / (kMainSize / 2);
        const unsigned sector = (address % (kMainSize / 2)) / kSectorSize;
        return (stored(bank == 0 ? BANK0_MAIN_WEPROT : BANK1_MAIN_WEPROT) >> sector) & 1u;
    }
    const std::uint32_t offset = address - kInfoBase;
    const unsigned bank = offset / (kInfoSize / 2);
    const unsigned sector = (offset % (kInfoSize / 2)) / kSectorSize;
    return (stored(bank == 0 ? BANK0_INFO_WEPROT : BANK1_INFO_WEPROT) >> sector) & 1u;
}

// Maps a flash address to its bytes, all or nothing: a range that leaves its memory, or main_ as
// attached, gives an empty span, which callers take as a bad address. Comparing `size` with the
// room left comes before address + size, so a huge size cannot wrap round and pass.
std::span<std::uint8_t> Flctl::bytes_at(std::uint32_t address, std::uint32_t size)
{
    if (address < kMainSize && size <= kMainSize - address && address + size <= main_.size())
        return main_.subspan(address, size);
    if (address >= kInfoBase && address - kInfoBase < kInfoSize && size <= kInfoSize - (address - kInfoBase))
        return std::span<std::uint8_t>(info_).subspan(address - kInfoBase, size);
    return {};
}

// Tells the listener that main memory bytes in [address, address + size) may differ now. Changes
// in information memory are not announced.
void Flctl::changed(std::uint32_t address, std::uint32_t size)
{
    if (address < kMainSize && main_changed_) main_changed_(address, address + size);
}

// Checks the request and then either finishes at once with ADDR_ERR or schedules the erase. `ctl`
// is the value just written and supplies MODE and TYPE; the sector address comes from its own
// register and may point anywhere inside the sector, since the low bits are dropped.
void Flctl::start_erase(std::uint32_t ctl)
{
    const bool mass = EraseCtlstat::MODE.any(ctl);
    const std::uint32_t type = EraseCtlstat::TYPE.get(ctl);
    const bool info = type == 1;
    std::uint32_t first = info ? kInfoBase : 0;
    std::uint32_t size = info ? kInfoSize : kMainSize;
    if (!mass) {
        // The sector address is the flash address, information memory's
        // from kInfoBase; it must lie in the memory TYPE names.
        first = stored(ERASE_SECTADDR) & ~(kSectorSize - 1);
        size = kSectorSize;
    }
    // A mass erase takes its range from TYPE alone, so only a sector erase needs its address
    // checked. TYPE 1 with a main memory address is refused, and so is TYPE 0 with an information
    // memory one.
    if (type > 1 || (!mass && (bytes_at(first, size).empty() || (first >= kInfoBase) != info))) {
        stored(ERASE_CTLSTAT) |= EraseCtlstat::ADDR_ERR.mask() | EraseCtlstat::STATUS.place(3);
        raise(Irq::ERASE);
        return;
    }
    // Also clears an ADDR_ERR left by an earlier request, so the status that follows speaks for
    // this erase alone.
    stored(ERASE_CTLSTAT) = (stored(ERASE_CTLSTAT) & ~kEraseStatus) | EraseCtlstat::STATUS.place(2);
    erase_event_ = clock().schedule_in(after(mass ? kMassEraseMicros : kSectorEraseMicros), [this, first, size] {
        // The event has fired, so its id is dropped; reset() would otherwise cancel an event that
        // is no longer there.
        erase_event_ = 0;
        for (std::uint32_t a = first; a < first + size; a += kSectorSize) {
            // A protected sector keeps its contents; the erase goes on.
            if (is_protected(a)) continue;
            // Empty for a sector beyond the end of main_, in which case the fill does nothing.
            const std::span<std::uint8_t> s = bytes_at(a, kSectorSize);
            std::fill(s.begin(), s.end(), 0xFF);
            changed(a, kSectorSize);
        }
        stored(ERASE_CTLSTAT) = (stored(ERASE_CTLSTAT) & ~EraseCtlstat::STATUS.mask()) | EraseCtlstat::STATUS.place(3);
        raise(Irq::ERASE);
    });
}

// Same course as start_erase: a refused request ends at once with BURST_STATUS 7, an accepted one
// shows 2 until its event has programmed the words. The time grows with the length, so four words
// take 160 us.
void Flctl::start_burst(std::uint32_t ctl)
{
    const std::uint32_t words = PrgbrstCtlstat::LEN.get(ctl);
    const std::uint32_t type = PrgbrstCtlstat::TYPE.get(ctl);
    // Like the erase's sector address, the flash address, in the memory TYPE names.
    const std::uint32_t address = stored(PRGBRST_STARTADDR);
    // The whole burst is checked before any of it starts. It must be 1 to 4 words of 16 bytes,
    // begin on a 16-byte boundary and stay inside the memory TYPE names: LEN 2 at 0x100 needs
    // 0x100 to 0x11F.
    if (type > 1 || (address >= kInfoBase) != (type == 1) || words == 0 || words > 4 || address % 16 != 0 ||
        bytes_at(address, 16 * words).empty()) {
        stored(PRGBRST_CTLSTAT) |= PrgbrstCtlstat::ADDR_ERR.mask() | PrgbrstCtlstat::BURST_STATUS.place(7);
        raise(Irq::PRGB);
        return;
    }
    stored(PRGBRST_CTLSTAT) =
        (stored(PRGBRST_CTLSTAT) & ~kPrgbrstStatus) | PrgbrstCtlstat::BURST_STATUS.place(2);
    burst_event_ = clock().schedule_in(after(kWordProgramMicros * words), [this, ctl, words, address] {
        burst_event_ = 0;
        std::uint32_t errors = 0;
        for (std::uint32_t w = 0; w < words; ++w) {
            const std::span<std::uint8_t> target = bytes_at(address + 16 * w, 16);
            // Protection is looked up word by word, so a burst that runs from a protected sector
            // into an open one still programs the words in the open one.
            if (is_protected(address + 16 * w)) {
                guest_error(PRGBRST_CTLSTAT, "burst program of protected flash at " + hex(address + 16 * w) +
                                                 " ignored");
                continue;
            }
            std::array<std::uint8_t, 16> word{};
            for (unsigned m = 0; m < 4; ++m) {
                // Unpacks the four registers of word w, low byte to the lowest address. For w = 1
                // and m = 2 the offset is 16 + 8 = 24, which is PRGBRST_DATA1_2, and its bytes go
                // to word[8] to word[11].
                const std::uint32_t d = stored(PRGBRST_DATA0_0 + 16 * w + 4 * m);
                for (unsigned b = 0; b < 4; ++b) word[4 * m + b] = static_cast<std::uint8_t>(d >> (8 * b));
            }
            // Has to look at the target before the programming below changes it. The error is only
            // recorded; the word is programmed all the same.
            if (PrgbrstCtlstat::AUTO_PRE.any(ctl) &&
                !std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0xFF; }))
                errors |= PrgbrstCtlstat::PRE_ERR.mask();
            // Programming only clears bits.
            for (unsigned b = 0; b < 16; ++b) target[b] &= word[b];
            // Fails when a bit that should be 1 was already 0: 0xF0 over 0x0F leaves 0x00.
            // Programming 0x05 over 0x0F leaves 0x05 and passes here, though the pre-verify has
            // flagged it.
            if (PrgbrstCtlstat::AUTO_PST.any(ctl) && !std::equal(word.begin(), word.end(), target.begin()))
                errors |= PrgbrstCtlstat::PST_ERR.mask();
            changed(address + 16 * w, 16);
        }
        stored(PRGBRST_CTLSTAT) = (stored(PRGBRST_CTLSTAT) & ~PrgbrstCtlstat::BURST_STATUS.mask()) | errors |
                                  PrgbrstCtlstat::BURST_STATUS.place(7);
        raise(Irq::PRGB);
    });
}

// Brings a store to information memory into the form program() expects: the new bytes already in
// place and the old ones handed over beside them.
void Flctl::store_info(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    // A store that would cross the end is dropped whole. The size limit protects `before`, which
    // has room for four bytes.
    if (offset + size > kInfoSize || size > 4) return;
    std::array<std::uint8_t, 4> before{};
    for (unsigned i = 0; i < size; ++i) {
        before[i] = info_[offset + i];
        info_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    program(kInfoBase + offset, std::span<const std::uint8_t>(before.data(), size));
}

// Writes the bytes directly, with no protection check, verify or flag. Unlike store_info it cuts a
// store off at the end of the memory and keeps the part that fits.
void Flctl::set_info(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    for (unsigned i = 0; i < size && offset + i < kInfoSize; ++i)
        info_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Makes a finished store behave like flash programming. On entry the flash holds the raw data and
// `before` the old contents; both are needed to work out what the cells would keep. PRG_CTLSTAT
// decides which verify results raise a flag.
void Flctl::program(std::uint32_t address, std::span<const std::uint8_t> before)
{
    const std::span<std::uint8_t> now = bytes_at(address, static_cast<std::uint32_t>(before.size()));
    if (now.empty()) return;
    const std::uint32_t ctl = stored(PRG_CTLSTAT);
    bool refused = false, not_erased = false, mismatch = false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Copied first, because now[i] is overwritten below and the mismatch test still needs what
        // was stored.
        const std::uint8_t data = now[i];
        if (is_protected(address + static_cast<std::uint32_t>(i))) {
            now[i] = before[i];
            refused = true;
            continue;
        }
        // Old 0xF0 with data 0x3C gives 0x30: not_erased is set because the old byte was not 0xFF,
        // and mismatch because 0x30 is not 0x3C.
        now[i] = before[i] & data; // programming only clears bits
        not_erased = not_erased || before[i] != 0xFF;
        mismatch = mismatch || now[i] != data;
    }
    changed(address, static_cast<std::uint32_t>(now.size()));
    // Reported once per store, however many of its bytes were protected.
    if (refused) {
        guest_error(PRG_CTLSTAT, "program of protected flash at " + hex(address) + " ignored");
        raise(Irq::PRG_ERR);
    }
    if (PrgCtlstat::VER_PRE.any(ctl) && not_erased) raise(Irq::AVPRE);
    if (PrgCtlstat::VER_PST.any(ctl) && mismatch) raise(Irq::AVPST);
    // Busy for the word's programming time, then done.
    stored(PRG_CTLSTAT) = PrgCtlstat::STATUS.set(stored(PRG_CTLSTAT), 1);
    // Another store before the time is up starts it again: stores at 0 and 10 us end together at
    // 50 us, with PRG raised once.
    clock().cancel(program_event_);
    program_event_ = clock().schedule_in(after(kWordProgramMicros), [this] {
        program_event_ = 0;
        stored(PRG_CTLSTAT) = PrgCtlstat::STATUS.set(stored(PRG_CTLSTAT), 0);
        raise(Irq::PRG);
    });
}

// Flags add up in IFG and stay until CLRIFG or a reset clears them, whether or not they are
// enabled.
void Flctl::raise(Field flag)
{
    stored(IFG) |= flag.mask();
    update_irq();
}

// The line is a level: it stays active while at least one flag is both set and enabled, so
// whatever changes IFG or IE has to call this afterwards.
void Flctl::update_irq() { irq_.set((stored(IFG) & stored(IE)) != 0); }

} // namespace trellow::sim
