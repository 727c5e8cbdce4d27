#include "sim/scs/scb.h"

#include <utility>

#include "sim/scs/nvic.h"

namespace trellow::sim {

namespace {
constexpr std::uint32_t kCpuid = 0x410F'C241;
constexpr std::uint32_t kAircrKey = 0x05FA;
constexpr std::uint32_t kAircrReadKey = 0xFA05'0000;
constexpr std::uint32_t kSysResetReq = 1u << 2;
constexpr std::uint32_t kDebugResets = 0x3; // VECTCLRACTIVE, VECTRESET
constexpr std::uint32_t kPriGroup = 0x0700;
constexpr std::uint32_t kNmiPendSet = 1u << 31;
constexpr std::uint32_t kPendSvSet = 1u << 28;
constexpr std::uint32_t kPendSvClr = 1u << 27;
constexpr std::uint32_t kPendStSet = 1u << 26;
constexpr std::uint32_t kPendStClr = 1u << 25;
constexpr std::uint32_t kIsrPending = 1u << 22;
constexpr std::uint32_t kRetToBase = 1u << 11;
constexpr std::uint32_t kIcsrWritable = kNmiPendSet | kPendSvSet | kPendSvClr | kPendStSet | kPendStClr;
// The table's 57 entries round up to 256 bytes of alignment.
constexpr std::uint32_t kVectorAlignment = 256;
constexpr std::uint32_t kShcsrEnables = Scb::MEMFAULTENA | Scb::BUSFAULTENA | Scb::USGFAULTENA;
constexpr std::uint32_t kShcsrWritable = 0x0007'FD8B;
constexpr std::uint32_t kTraps = Scb::UNALIGN_TRP | Scb::DIV_0_TRP;

// SHCSR's active and pended bits, by exception; the NVIC keeps them.
struct ShcsrBit {
    unsigned bit, exception;
    bool pended;
};
constexpr ShcsrBit kShcsrState[] = {
    {0, Nvic::kMemManage, false}, {1, Nvic::kBusFault, false},     {3, Nvic::kUsageFault, false},
    {7, Nvic::kSvcall, false},    {8, Nvic::kDebugMonitor, false}, {10, Nvic::kPendSv, false},
    {11, Nvic::kSysTick, false},  {12, Nvic::kUsageFault, true},   {13, Nvic::kMemManage, true},
    {14, Nvic::kBusFault, true},  {15, Nvic::kSvcall, true},
};

constexpr unsigned kAnyWidth = W8 | W16 | W32;
constexpr std::uint32_t kAll = ~0u;

constexpr Register kRegisters[] = {
    // Cortex-M4 r0p1.
    {Scb::CPUID, "CPUID", W32, kCpuid, 0, Access::ReadOnly, 0},
    // VECTACTIVE, RETTOBASE, VECTPENDING (the masks ignored), ISRPENDING
    // and the pend bits of NMI, PendSV and SysTick, all from the exception
    // state; the set and clear bits write it.
    {Scb::ICSR, "ICSR", W32, 0, kIcsrWritable, Access::ReadWrite, 0},
    // Vector table at the start of flash; bits 29-7 store. A table outside
    // flash and SRAM, or not aligned to the 256 bytes its 57 entries need,
    // is reported.
    {Scb::VTOR, "VTOR", W32, 0, 0x3FFF'FF80},
    // Reads 0xFA05xxxx: the key in bits 31-16, PRIGROUP (the NVIC's).
    // Writes need the key 0x05FA there. SYSRESETREQ (bit 2) asks the board
    // for a reset; VECTRESET and VECTCLRACTIVE are for debuggers and
    // reported.
    {Scb::AIRCR, "AIRCR", W32, 0, kPriGroup | kSysResetReq | kDebugResets, Access::ReadWrite, 0},
    // SLEEPONEXIT, SLEEPDEEP, SEVONPEND.
    {Scb::SCR, "SCR", W32, 0, 0x16},
    // STKALIGN; NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP and
    // BFHFNMIGN store too.
    {Scb::CCR, "CCR", W32, Scb::STKALIGN, 0x31B},
    // A byte per handler (exceptions 4 to 15), the NVIC's. Three priority
    // bits each (7-5); the others read 0 and take writes without effect, as
    // software probes them to find how many there are.
    {Scb::SHPR1, "SHPR1", kAnyWidth, 0, kAll, Access::ReadWrite, 0, 0},
    {Scb::SHPR2, "SHPR2", kAnyWidth, 0, kAll, Access::ReadWrite, 0, 0},
    {Scb::SHPR3, "SHPR3", kAnyWidth, 0, kAll, Access::ReadWrite, 0, 0},
    // The fault enables store here; the active and pended bits are the NVIC's.
    {Scb::SHCSR, "SHCSR", W32, 0, kShcsrWritable, Access::ReadWrite, kShcsrEnables},
    // Write 1 to clear, ones in bits no fault uses included.
    {Scb::CFSR, "CFSR", kAnyWidth, 0, kAll, Access::WriteOneToClear},
    {Scb::HFSR, "HFSR", W32, 0, kAll, Access::WriteOneToClear},
    {Scb::DFSR, "DFSR", W32, 0, kAll, Access::WriteOneToClear},
    // Unknown on the chip; 0 here. Meaningful only while MMARVALID /
    // BFARVALID is set.
    {Scb::MMFAR, "MMFAR", W32, 0, kAll},
    {Scb::BFAR, "BFAR", W32, 0, kAll},
    // No auxiliary fault is ever flagged: clearing does nothing.
    {Scb::AFSR, "AFSR", W32, 0, 0, Access::WriteOneToClear, 0},
    // CP10 and CP11 (the FPU) denied.
    {Scb::CPACR, "CPACR", W32, 0, 0x00F0'0000},
};
static_assert(well_formed(kRegisters));

// Exception number of byte `b` of SHPR1 (4) to SHPR3 (15).
constexpr unsigned shpr_exception(std::uint32_t offset, unsigned b) { return Nvic::kMemManage + (offset - Scb::SHPR1) + b; }
} // namespace

Scb::Scb(const BlockContext& ctx, Nvic& nvic, std::function<bool(std::uint32_t)> holds_code)
    : Peripheral(ctx, kRegisters), nvic_(nvic), holds_code_(std::move(holds_code))
{
    declare_output(sysresetreq_);
    reset();
}

std::uint32_t Scb::icsr() const
{
    std::uint32_t v = 0;
    if (core_ != nullptr) {
        v |= core_->vectactive();
        if (core_->rettobase()) v |= kRetToBase;
    }
    if (const std::optional<unsigned> next = nvic_.highest_pending()) v |= *next << 12;
    if (nvic_.irq_pending()) v |= kIsrPending;
    if (nvic_.pending(Nvic::kSysTick)) v |= kPendStSet;
    if (nvic_.pending(Nvic::kPendSv)) v |= kPendSvSet;
    if (nvic_.pending(Nvic::kNmi)) v |= kNmiPendSet;
    return v;
}

std::uint32_t Scb::peek(const Register& r) const
{
    switch (r.offset) {
    case ICSR: return icsr();
    case AIRCR: return kAircrReadKey | nvic_.prigroup() << 8;
    case SHPR1:
    case SHPR2:
    case SHPR3: {
        std::uint32_t v = 0;
        for (unsigned b = 0; b < 4; ++b) {
            const int p = nvic_.priority(shpr_exception(r.offset, b));
            if (p >= 0 && p < Nvic::kThreadPriority) v |= static_cast<std::uint32_t>(p) << (8 * b);
        }
        return v;
    }
    case SHCSR: {
        std::uint32_t v = stored(r);
        for (const ShcsrBit& b : kShcsrState)
            if (b.pended ? nvic_.pending(b.exception) : nvic_.active(b.exception)) v |= 1u << b.bit;
        return v;
    }
    default: return stored(r);
    }
}

void Scb::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case ICSR: {
        merged(r, value);
        if ((value & kPendSvSet) && (value & kPendSvClr)) guest_error(r.offset, "PENDSVSET and PENDSVCLR both written");
        if ((value & kPendStSet) && (value & kPendStClr)) guest_error(r.offset, "PENDSTSET and PENDSTCLR both written");
        if (value & kPendSvClr) nvic_.set_pending(Nvic::kPendSv, false);
        if (value & kPendStClr) nvic_.set_pending(Nvic::kSysTick, false);
        if (value & kPendSvSet) nvic_.set_pending(Nvic::kPendSv, true);
        if (value & kPendStSet) nvic_.set_pending(Nvic::kSysTick, true);
        if (value & kNmiPendSet) nvic_.set_pending(Nvic::kNmi, true);
        return;
    }
    case VTOR: {
        store(r, value);
        const std::uint32_t table = stored(r);
        if (table % kVectorAlignment != 0)
            guest_error(r.offset, "vector table at " + hex(table) + " is not aligned to the 256 bytes its 57 entries need");
        if (!holds_code_(table))
            guest_error(r.offset, "vector table at " + hex(table) + " is neither in flash nor in SRAM");
        return;
    }
    case AIRCR: {
        if ((value >> 16) != kAircrKey) {
            guest_error(r.offset, "AIRCR write of " + hex(value) + " without the key 0x05FA ignored");
            return;
        }
        const std::uint32_t v = merged(r, value & 0xFFFF);
        nvic_.set_prigroup(v >> 8);
        if ((v & kDebugResets) != 0) guest_error(r.offset, "VECTRESET and VECTCLRACTIVE are for debuggers: ignored");
        if ((v & kSysResetReq) != 0) sysresetreq_.pulse();
        return;
    }
    case SHPR1:
    case SHPR2:
    case SHPR3:
        for (unsigned b = 0; b < 4; ++b) nvic_.set_priority(shpr_exception(r.offset, b), value >> (8 * b));
        return;
    case SHCSR: {
        const std::uint32_t before = peek(r);
        const std::uint32_t v = merged(r, value);
        stored(r) = v & kShcsrEnables;
        nvic_.set_fault_enables(stored(r));
        // Only the bits the write changes: the rest stay as the core has them.
        const std::uint32_t changed = v ^ before;
        for (const ShcsrBit& b : kShcsrState) {
            if (!((changed >> b.bit) & 1u)) continue;
            const bool on = (v >> b.bit) & 1u;
            if (b.pended) nvic_.set_pending(b.exception, on);
            else nvic_.set_active(b.exception, on);
        }
        return;
    }
    case CCR: {
        const std::uint32_t before = stored(r);
        store(r, value);
        if (((before ^ stored(r)) & kTraps) != 0 && traps_listener_) traps_listener_();
        return;
    }
    default: store(r, value); return;
    }
}

void Scb::on_preset(const Register& r)
{
    if (r.offset == SHCSR) nvic_.set_fault_enables(stored(r));
    if (r.offset == CCR && traps_listener_) traps_listener_();
}

void Scb::record_fault(const FaultStatus& fault)
{
    stored(CFSR) |= fault.cfsr;
    stored(HFSR) |= fault.hfsr;
    if (fault.mmfar) {
        stored(MMFAR) = *fault.mmfar;
        stored(CFSR) |= MMARVALID;
    }
    if (fault.bfar) {
        stored(BFAR) = *fault.bfar;
        stored(CFSR) |= BFARVALID;
    }
}

bool Scb::fpu_enabled() const
{
    auto granted = [](std::uint32_t field) { return field == 1 || field == 3; };
    return granted((stored(CPACR) >> 20) & 3u) && granted((stored(CPACR) >> 22) & 3u);
}

} // namespace trellow::sim
