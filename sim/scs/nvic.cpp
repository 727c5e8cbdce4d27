#include "sim/scs/nvic.h"

#include <string_view>

#include "sim/scs/scb.h"

namespace trellow::sim {
namespace {

constexpr unsigned kAnyWidth = W8 | W16 | W32;

// A register that only shows the exception state (holds 0) and takes any
// write without a report: what each bit does is the model's.
constexpr Register view(std::uint32_t offset, std::string_view name, unsigned widths)
{
    return {.offset = offset, .name = name, .widths = widths, .writable = ~0u, .holds = 0, .read_only = 0};
}
constexpr Register read_only_view(std::uint32_t offset, std::string_view name)
{
    return {.offset = offset, .name = name, .widths = W32, .access = Access::ReadOnly, .holds = 0};
}

// The state lives in the exception arrays; the registers only show it.
// Two words per bank cover the 41 lines; the bits of lines the chip lacks
// read 0 and ignore writes, as the architecture has them.
constexpr Register kRegisters[] = {
    view(Nvic::ISER, "ISER0", W32), view(Nvic::ISER + 4, "ISER1", W32),
    view(Nvic::ICER, "ICER0", W32), view(Nvic::ICER + 4, "ICER1", W32),
    view(Nvic::ISPR, "ISPR0", W32), view(Nvic::ISPR + 4, "ISPR1", W32),
    view(Nvic::ICPR, "ICPR0", W32), view(Nvic::ICPR + 4, "ICPR1", W32),
    read_only_view(Nvic::IABR, "IABR0"), read_only_view(Nvic::IABR + 4, "IABR1"),
    // Lines 4n..4n+3, a byte each; bits 4-0 of each byte read 0 and take
    // writes without effect, as software probes them to count the bits.
    view(Nvic::IPR + 0x00, "IPR0", kAnyWidth), view(Nvic::IPR + 0x04, "IPR1", kAnyWidth),
    view(Nvic::IPR + 0x08, "IPR2", kAnyWidth), view(Nvic::IPR + 0x0C, "IPR3", kAnyWidth),
    view(Nvic::IPR + 0x10, "IPR4", kAnyWidth), view(Nvic::IPR + 0x14, "IPR5", kAnyWidth),
    view(Nvic::IPR + 0x18, "IPR6", kAnyWidth), view(Nvic::IPR + 0x1C, "IPR7", kAnyWidth),
    view(Nvic::IPR + 0x20, "IPR8", kAnyWidth), view(Nvic::IPR + 0x24, "IPR9", kAnyWidth),
    view(Nvic::IPR + 0x28, "IPR10", kAnyWidth),
};
static_assert(well_formed(kRegisters));

constexpr std::uint32_t kBank = 0x80;

// Exception number of bit `m` of word `word` of a bank.
constexpr unsigned irq_number(unsigned word, unsigned m) { return Nvic::kFirstIrq + 32 * word + m; }

constexpr NamedField kStirFields[] = {TRELLOW_NAMED_FIELD(Stir, INTID)};
constexpr Register kStirRegisters[] = {
    {.offset = Stir::STIR, .name = "STIR", .widths = W32, .writable = Stir::INTID.mask(), .holds = 0,
     .fields = kStirFields}};
static_assert(well_formed(kStirRegisters));

} // namespace

Nvic::Nvic(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void Nvic::reset()
{
    Peripheral::reset();
    pending_ = {};
    active_ = {};
    enabled_ = {};
    // Lines keep their levels: the blocks driving them are reset with the
    // chip and drop them themselves.
    priority_ = {};
    pending_count_ = 0;
    prigroup_ = 0;
    fault_enables_ = 0;
}

bool Nvic::enabled(unsigned n) const
{
    if (n >= kExceptions) return false;
    if (n >= kFirstIrq) return enabled_[n];
    switch (n) {
    case kNmi:
    case kHardFault:
    case kSvcall:
    case kPendSv:
    case kSysTick: return true;
    case kMemManage: return Scb::Shcsr::MEMFAULTENA.any(fault_enables_);
    case kBusFault: return Scb::Shcsr::BUSFAULTENA.any(fault_enables_);
    case kUsageFault: return Scb::Shcsr::USGFAULTENA.any(fault_enables_);
    default: return false;
    }
}

void Nvic::set_fault_enables(std::uint32_t shcsr) { fault_enables_ = shcsr & Scb::kFaultEnables; }

int Nvic::priority(unsigned n) const
{
    switch (n) {
    case kReset: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return n < kExceptions ? priority_[n] : kThreadPriority;
    }
}

void Nvic::set_priority(unsigned n, std::uint32_t value)
{
    // Reserved numbers hold no priority; the debug monitor's byte stores.
    if (n <= kHardFault || n >= kExceptions || (n >= 7 && n <= 10) || n == 13) return;
    priority_[n] = static_cast<std::uint8_t>(value & kImplementedPriority);
}

int Nvic::group_priority(int p) const
{
    if (p < 0 || p >= kThreadPriority) return p;
    // PRIGROUP n: bits n..0 are the subpriority.
    const Field subpriority{0, prigroup_ + 1};
    return static_cast<int>(subpriority.set(static_cast<std::uint32_t>(p), 0));
}

void Nvic::set_pending(unsigned n, bool on)
{
    if (n == 0 || n >= kExceptions) return;
    const bool was = pending_[n];
    // A line still asserted keeps its interrupt pending unless it is active.
    const bool now = on || (n >= kFirstIrq && line_[n] && !active_[n]);
    if (now == was) return;
    pending_[n] = now;
    pending_count_ += now ? 1 : -1u;
    if (now) pended();
}

void Nvic::set_active(unsigned n, bool on)
{
    if (n == 0 || n >= kExceptions) return;
    active_[n] = on;
    if (on) set_pending(n, false);
    else if (n >= kFirstIrq && line_[n]) set_pending(n, true);
}

void Nvic::set_line(unsigned line, bool asserted)
{
    const unsigned n = kFirstIrq + line;
    if (n >= kExceptions) return;
    const bool rose = asserted && !line_[n];
    line_[n] = asserted;
    // A level held while its handler runs pends nothing until it returns;
    // one that rises meanwhile is a new request.
    if (asserted && (rose || !active_[n])) set_pending(n, true);
}

void Nvic::trigger(std::uint32_t irq)
{
    if (irq >= kInterruptLines) {
        guest_error(0, "STIR write of " + hex(irq) + ": the chip has interrupts 0.." +
                           std::to_string(kInterruptLines - 1) + " only");
        return;
    }
    set_pending(kFirstIrq + irq, true);
}

std::optional<unsigned> Nvic::highest_pending() const
{
    std::optional<unsigned> best;
    if (!attention()) return best;
    for (unsigned n = 1; n < kExceptions; ++n)
        if (pending_[n] && enabled(n) && (!best || priority(n) < priority(*best))) best = n;
    return best;
}

bool Nvic::pend_could_preempt(int execution_priority, bool systick) const
{
    if (systick && group_priority(priority(kSysTick)) < execution_priority) return true;
    for (unsigned n = kFirstIrq; n < kExceptions; ++n)
        if (enabled_[n] && group_priority(priority_[n]) < execution_priority) return true;
    return false;
}

bool Nvic::irq_pending() const
{
    for (unsigned n = kFirstIrq; n < kExceptions; ++n)
        if (pending_[n]) return true;
    return false;
}

std::uint32_t Nvic::peek(const Register& r) const
{
    if (r.offset >= IPR) {
        std::uint32_t v = 0;
        for (unsigned b = 0; b < 4; ++b) {
            const unsigned n = kFirstIrq + (r.offset - IPR) + b;
            if (n < kExceptions) v = Ipr::PRI(b).set(v, priority_[n]);
        }
        return v;
    }
    const std::array<bool, kExceptions>& state = r.offset < ISPR ? enabled_ : r.offset < IABR ? pending_ : active_;
    const unsigned word = (r.offset % kBank) / 4;
    std::uint32_t v = 0;
    for (unsigned m = 0; m < 32; ++m) {
        const unsigned n = irq_number(word, m);
        if (n < kExceptions && state[n]) v |= Bank::LINE(m).mask();
    }
    return v;
}

void Nvic::write_register(const Register& r, std::uint32_t value)
{
    if (r.access == Access::ReadOnly) return read_only(r.offset, value);
    if (r.offset >= IPR) {
        for (unsigned b = 0; b < 4; ++b) set_priority(kFirstIrq + (r.offset - IPR) + b, Ipr::PRI(b).get(value));
        return;
    }
    const unsigned word = (r.offset % kBank) / 4;
    const std::uint32_t bank = r.offset / kBank * kBank;
    for (unsigned m = 0; m < 32; ++m) {
        const unsigned n = irq_number(word, m);
        if (!Bank::LINE(m).any(value) || n >= kExceptions) continue;
        switch (bank) {
        case ISER: enabled_[n] = true; break;
        case ICER: enabled_[n] = false; break;
        case ISPR: set_pending(n, true); break;
        default: set_pending(n, false); break; // ICPR
        }
    }
}

// A preset writes the register as the firmware would, minus the reports.
void Nvic::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const Register* r = find(offset);
    if (r == nullptr || r->access == Access::ReadOnly || offset != r->offset || size != r->size())
        return Peripheral::preset(offset, size, value);
    write_register(*r, value);
}

Stir::Stir(const BlockContext& ctx, Nvic& nvic) : Peripheral(ctx, kStirRegisters), nvic_(nvic)
{
}

void Stir::write_register(const Register&, std::uint32_t value) { nvic_.trigger(INTID.get(value)); }

} // namespace trellow::sim
