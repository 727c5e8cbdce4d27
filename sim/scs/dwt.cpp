/*
 * Models the cycle counter without ticking it: the code keeps a base value and the virtual time at
 * which it was taken, and a read adds the cycles elapsed since. A CTRL write or a change of TRCENA
 * first folds the elapsed cycles into that base, then decides afresh whether the counter runs,
 * while a CYCCNT write replaces the base outright. The remaining registers are rows of a
 * compile-time table, with the shared ID registers appended.
 */
#include "sim/scs/dwt.h"

#include <array>

#include "sim/scs/coresight_ids.h"

namespace trellow::sim {
namespace {

using Ctrl = Dwt::Ctrl;
using Function = Dwt::Function;

// NUMCOMP 4; the enables store.
constexpr std::uint32_t kCtrlReset = Ctrl::NUMCOMP.place(4);
// NUMCOMP is left out, so firmware cannot alter the number of comparators it reads.
constexpr std::uint32_t kCtrlWritable = Ctrl::CYCCNTENA.mask() | Ctrl::POSTPRESET.mask() | Ctrl::POSTINIT.mask() |
                                        Ctrl::CYCTAP.mask() | Ctrl::SYNCTAP.mask() | Ctrl::PCSAMPLENA.mask() |
                                        Ctrl::EXCTRCENA.mask() | Ctrl::CPIEVTENA.mask() | Ctrl::EXCEVTENA.mask() |
                                        Ctrl::SLEEPEVTENA.mask() | Ctrl::LSUEVTENA.mask() | Ctrl::FOLDEVTENA.mask() |
                                        Ctrl::CYCEVTENA.mask();
constexpr std::uint32_t kCount = Dwt::ProfilingCount::COUNT.mask();
constexpr std::uint32_t kMask = Dwt::Mask::MASK.mask();
// MATCHED is set by a match and read-only, and so is LNK1ENA.
constexpr std::uint32_t kFunction = Function::FUNCTION.mask() | Function::EMITRANGE.mask() | Function::CYCMATCH.mask() |
                                    Function::DATAVMATCH.mask() | Function::DATAVSIZE.mask() |
                                    Function::DATAVADDR0.mask() | Function::DATAVADDR1.mask();

constexpr std::array<Register, 20> kOwn = [] {
    std::array<Register, 20> t{};
    t[0] = {.offset = Dwt::CTRL, .name = "CTRL", .widths = W32, .reset = kCtrlReset, .writable = kCtrlWritable};
    t[1] = {.offset = Dwt::CYCCNT, .name = "CYCCNT", .widths = W32, .writable = ~0u};
    t[2] = {.offset = Dwt::CPICNT, .name = "CPICNT", .widths = W32, .writable = kCount, .holds = kCount};
    t[3] = {.offset = Dwt::EXCCNT, .name = "EXCCNT", .widths = W32, .writable = kCount, .holds = kCount};
    t[4] = {.offset = Dwt::SLEEPCNT, .name = "SLEEPCNT", .widths = W32, .writable = kCount, .holds = kCount};
    t[5] = {.offset = Dwt::LSUCNT, .name = "LSUCNT", .widths = W32, .writable = kCount, .holds = kCount};
    t[6] = {.offset = Dwt::FOLDCNT, .name = "FOLDCNT", .widths = W32, .writable = kCount, .holds = kCount};
    t[7] = {.offset = Dwt::PCSR, .name = "PCSR", .widths = W32, .reset = 0xFFFF'FFFF, .access = Access::ReadOnly,
            .holds = 0};
    constexpr const char* kComp[] = {"COMP0", "COMP1", "COMP2", "COMP3"};
    constexpr const char* kMaskName[] = {"MASK0", "MASK1", "MASK2", "MASK3"};
    constexpr const char* kFunctionName[] = {"FUNCTION0", "FUNCTION1", "FUNCTION2", "FUNCTION3"};
    for (std::uint32_t n = 0; n < 4; ++n) {
        // Three rows per comparator: n = 2 fills t[14] to t[16] at offsets 0x40, 0x44 and 0x48,
        // and n = 3 ends at t[19], the last row.
        const std::uint32_t at = Dwt::COMP0 + 16 * n;
        t[8 + 3 * n] = {.offset = at, .name = kComp[n], .widths = W32, .writable = ~0u};
        t[9 + 3 * n] = {.offset = at + 4, .name = kMaskName[n], .widths = W32, .writable = kMask, .holds = kMask};
        t[10 + 3 * n] = {.offset = at + 8, .name = kFunctionName[n], .widths = W32, .writable = kFunction,
                         .holds = kFunction};
    }
    return t;
}();
// The Cortex-M4's DWT.
constexpr auto kRegisters = with_ids(kOwn, {.pid = {0x02, 0xB0, 0x3B, 0x00, 0x04, 0, 0, 0}, .cid = {0x0D, 0xE0, 0x05, 0xB1}});
static_assert(well_formed(kRegisters));

} // namespace

Dwt::Dwt(const BlockContext& ctx, const Signal& trcena) : Peripheral(ctx, kRegisters), trcena_(trcena)
{
    // TRCENA changes outside this block's own registers, so without this listener the stretch
    // would not be closed when the unit gains or loses power. The lambda holds `this`, so the
    // object must stay where it is while the signal can fire.
    const_cast<Signal&>(trcena_).driven.listen([this](bool) { restart(); });
    reset();
}

void Dwt::reset()
{
    Peripheral::reset();
    // CTRL resets with CYCCNTENA clear, so the counter stands still whatever TRCENA is.
    running_ = false;
    at_start_ = 0;
    since_ = clock().now();
}

std::uint32_t Dwt::peek(const Register& r) const
{
    // With a base of 0xFFFFFFF0 and 0x20 cycles elapsed this gives 0x10, the 32-bit addition doing
    // the wrap. The stored word is stale while the counter runs.
    if (r.offset == CYCCNT && running_) return at_start_ + static_cast<std::uint32_t>(clock().now() - since_);
    return stored(r);
}

void Dwt::restart()
{
    // Must come before since_ and running_ change, as peek() works from both. It relies on the
    // table having a CYCCNT row, since find() is not checked.
    at_start_ = peek(*find(CYCCNT));
    stored(CYCCNT) = at_start_;
    since_ = clock().now();
    running_ = counting();
}

void Dwt::write_register(const Register& r, std::uint32_t value)
{
    // The written value replaces the count, so there is nothing to fold in, and running_ stays as
    // it was because no enable changed.
    if (r.offset == CYCCNT) {
        stored(r) = value;
        at_start_ = value;
        since_ = clock().now();
        return;
    }
    restart(); // CYCCNT up to now, at the old enables
    store(r, value);
    // restart() judged by the old CTRL; the new enables count only from here, with since_ already
    // set to now.
    if (r.offset == CTRL) running_ = counting();
}

void Dwt::on_preset(const Register& r)
{
    if (r.offset == CYCCNT) at_start_ = stored(r);
    since_ = clock().now();
    running_ = counting();
}

} // namespace trellow::sim
