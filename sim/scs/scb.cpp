#include "sim/scs/scb.h"

#include <utility>

#include "sim/scs/nvic.h"

namespace trellow::sim {

namespace {
using Icsr = Scb::Icsr;
using Aircr = Scb::Aircr;
using Shcsr = Scb::Shcsr;

// Cortex-M4 r0p1: part C24, variant 0, revision 1; architecture 0xF, the
// CPUID scheme ARMv7-M uses.
constexpr std::uint32_t kCpuid = Scb::Cpuid::IMPLEMENTER.place(0x41) | Scb::Cpuid::VARIANT.place(0) |
                                 Scb::Cpuid::ARCHITECTURE.place(0xF) | Scb::Cpuid::PARTNO.place(0xC24) |
                                 Scb::Cpuid::REVISION.place(1);
constexpr std::uint32_t kAircrKey = 0x05FA;
constexpr std::uint32_t kAircrReadKey = 0xFA05;
constexpr std::uint32_t kDebugResets = Aircr::VECTCLRACTIVE.mask() | Aircr::VECTRESET.mask();
constexpr std::uint32_t kIcsrWritable = Icsr::NMIPENDSET.mask() | Icsr::PENDSVSET.mask() | Icsr::PENDSVCLR.mask() |
                                        Icsr::PENDSTSET.mask() | Icsr::PENDSTCLR.mask();
// The table's 57 entries round up to 256 bytes of alignment.
constexpr std::uint32_t kVectorAlignment = 256;
constexpr std::uint32_t kTraps = Scb::UNALIGN_TRP | Scb::DIV_0_TRP;

// SHCSR's active and pended bits, by exception; the NVIC keeps them.
struct ShcsrBit {
    Field field;
    unsigned exception;
    bool pended;
};
constexpr ShcsrBit kShcsrState[] = {
    {Shcsr::MEMFAULTACT, Nvic::kMemManage, false},   {Shcsr::BUSFAULTACT, Nvic::kBusFault, false},
    {Shcsr::USGFAULTACT, Nvic::kUsageFault, false},  {Shcsr::SVCALLACT, Nvic::kSvcall, false},
    {Shcsr::MONITORACT, Nvic::kDebugMonitor, false}, {Shcsr::PENDSVACT, Nvic::kPendSv, false},
    {Shcsr::SYSTICKACT, Nvic::kSysTick, false},      {Shcsr::USGFAULTPENDED, Nvic::kUsageFault, true},
    {Shcsr::MEMFAULTPENDED, Nvic::kMemManage, true}, {Shcsr::BUSFAULTPENDED, Nvic::kBusFault, true},
    {Shcsr::SVCALLPENDED, Nvic::kSvcall, true},
};
// The SHCSR bits writes reach: the enables, and the state the NVIC keeps.
constexpr std::uint32_t kShcsrWritable = [] {
    std::uint32_t bits = Scb::kFaultEnables;
    for (const ShcsrBit& b : kShcsrState) bits |= b.field.mask();
    return bits;
}();

constexpr unsigned kAnyWidth = W8 | W16 | W32;
constexpr std::uint32_t kAll = ~0u;

using Cpuid = Scb::Cpuid;
using Ccr = Scb::Ccr;
using Cfsr = Scb::Cfsr;
using Hfsr = Scb::Hfsr;
constexpr NamedField kCpuidFields[] = {
    TRELLOW_NAMED_FIELD(Cpuid, REVISION), TRELLOW_NAMED_FIELD(Cpuid, PARTNO),
    TRELLOW_NAMED_FIELD(Cpuid, ARCHITECTURE), TRELLOW_NAMED_FIELD(Cpuid, VARIANT),
    TRELLOW_NAMED_FIELD(Cpuid, IMPLEMENTER),
};
constexpr NamedField kIcsrFields[] = {
    TRELLOW_NAMED_FIELD(Icsr, VECTACTIVE), TRELLOW_NAMED_FIELD(Icsr, RETTOBASE), TRELLOW_NAMED_FIELD(Icsr, VECTPENDING),
    TRELLOW_NAMED_FIELD(Icsr, ISRPENDING), TRELLOW_NAMED_FIELD(Icsr, PENDSTCLR), TRELLOW_NAMED_FIELD(Icsr, PENDSTSET),
    TRELLOW_NAMED_FIELD(Icsr, PENDSVCLR),  TRELLOW_NAMED_FIELD(Icsr, PENDSVSET), TRELLOW_NAMED_FIELD(Icsr, NMIPENDSET),
};
constexpr NamedField kVtorFields[] = {TRELLOW_NAMED_FIELD(Scb::Vtor, TBLOFF)};
// VECTKEY is left unnamed: written with the key, it reads VECTKEYSTAT, and
// the table marks it read-only.
constexpr NamedField kAircrFields[] = {
    TRELLOW_NAMED_FIELD(Aircr, VECTRESET), TRELLOW_NAMED_FIELD(Aircr, VECTCLRACTIVE),
    TRELLOW_NAMED_FIELD(Aircr, SYSRESETREQ), TRELLOW_NAMED_FIELD(Aircr, PRIGROUP),
    TRELLOW_NAMED_FIELD(Aircr, ENDIANNESS),
};
constexpr NamedField kScrFields[] = {TRELLOW_NAMED_FIELD(Scb::Scr, SLEEPONEXIT),
                                     TRELLOW_NAMED_FIELD(Scb::Scr, SLEEPDEEP),
                                     TRELLOW_NAMED_FIELD(Scb::Scr, SEVONPEND)};
constexpr NamedField kCcrFields[] = {
    TRELLOW_NAMED_FIELD(Ccr, NONBASETHRDENA), TRELLOW_NAMED_FIELD(Ccr, USERSETMPEND),
    TRELLOW_NAMED_FIELD(Ccr, UNALIGN_TRP),    TRELLOW_NAMED_FIELD(Ccr, DIV_0_TRP),
    TRELLOW_NAMED_FIELD(Ccr, BFHFNMIGN),      TRELLOW_NAMED_FIELD(Ccr, STKALIGN),
};
constexpr NamedField kShcsrFields[] = {
    TRELLOW_NAMED_FIELD(Shcsr, MEMFAULTACT),    TRELLOW_NAMED_FIELD(Shcsr, BUSFAULTACT),
    TRELLOW_NAMED_FIELD(Shcsr, USGFAULTACT),    TRELLOW_NAMED_FIELD(Shcsr, SVCALLACT),
    TRELLOW_NAMED_FIELD(Shcsr, MONITORACT),     TRELLOW_NAMED_FIELD(Shcsr, PENDSVACT),
    TRELLOW_NAMED_FIELD(Shcsr, SYSTICKACT),     TRELLOW_NAMED_FIELD(Shcsr, USGFAULTPENDED),
    TRELLOW_NAMED_FIELD(Shcsr, MEMFAULTPENDED), TRELLOW_NAMED_FIELD(Shcsr, BUSFAULTPENDED),
    TRELLOW_NAMED_FIELD(Shcsr, SVCALLPENDED),   TRELLOW_NAMED_FIELD(Shcsr, MEMFAULTENA),
    TRELLOW_NAMED_FIELD(Shcsr, BUSFAULTENA),    TRELLOW_NAMED_FIELD(Shcsr, USGFAULTENA),
};
constexpr NamedField kCfsrFields[] = {
    TRELLOW_NAMED_FIELD(Cfsr, IACCVIOL),  TRELLOW_NAMED_FIELD(Cfsr, DACCVIOL),   TRELLOW_NAMED_FIELD(Cfsr, MUNSTKERR),
    TRELLOW_NAMED_FIELD(Cfsr, MSTKERR),   TRELLOW_NAMED_FIELD(Cfsr, MLSPERR),    TRELLOW_NAMED_FIELD(Cfsr, MMARVALID),
    TRELLOW_NAMED_FIELD(Cfsr, IBUSERR),   TRELLOW_NAMED_FIELD(Cfsr, PRECISERR),  TRELLOW_NAMED_FIELD(Cfsr, IMPRECISERR),
    TRELLOW_NAMED_FIELD(Cfsr, UNSTKERR),  TRELLOW_NAMED_FIELD(Cfsr, STKERR),     TRELLOW_NAMED_FIELD(Cfsr, LSPERR),
    TRELLOW_NAMED_FIELD(Cfsr, BFARVALID), TRELLOW_NAMED_FIELD(Cfsr, UNDEFINSTR), TRELLOW_NAMED_FIELD(Cfsr, INVSTATE),
    TRELLOW_NAMED_FIELD(Cfsr, INVPC),     TRELLOW_NAMED_FIELD(Cfsr, NOCP),       TRELLOW_NAMED_FIELD(Cfsr, UNALIGNED),
    TRELLOW_NAMED_FIELD(Cfsr, DIVBYZERO),
};
constexpr NamedField kHfsrFields[] = {TRELLOW_NAMED_FIELD(Hfsr, VECTTBL), TRELLOW_NAMED_FIELD(Hfsr, FORCED),
                                      TRELLOW_NAMED_FIELD(Hfsr, DEBUGEVT)};
constexpr NamedField kCpacrFields[] = {TRELLOW_NAMED_FIELD(Scb::Cpacr, CP10), TRELLOW_NAMED_FIELD(Scb::Cpacr, CP11)};

constexpr Register kRegisters[] = {
    {.offset = Scb::CPUID, .name = "CPUID", .widths = W32, .reset = kCpuid, .access = Access::ReadOnly, .holds = 0,
     .fields = kCpuidFields},
    // VECTACTIVE, RETTOBASE, VECTPENDING (the masks ignored), ISRPENDING
    // and the pend bits of NMI, PendSV and SysTick, all from the exception
    // state; the set and clear bits write it.
    {.offset = Scb::ICSR, .name = "ICSR", .widths = W32, .writable = kIcsrWritable, .holds = 0, .fields = kIcsrFields},
    // Vector table at the start of flash; TBLOFF (bits 29-7) stores. A table
    // outside flash and SRAM, or not aligned to the 256 bytes its 57 entries
    // need, is reported.
    {.offset = Scb::VTOR, .name = "VTOR", .widths = W32, .writable = Scb::Vtor::TBLOFF.mask(), .fields = kVtorFields},
    // Reads 0xFA05xxxx: the key in VECTKEYSTAT, PRIGROUP (the NVIC's),
    // little-endian. Writes need the key 0x05FA in VECTKEY. SYSRESETREQ asks
    // the board for a reset; VECTRESET and VECTCLRACTIVE are for debuggers
    // and reported.
    {.offset = Scb::AIRCR, .name = "AIRCR", .widths = W32,
     .writable = Aircr::PRIGROUP.mask() | Aircr::SYSRESETREQ.mask() | kDebugResets, .holds = 0,
     .fields = kAircrFields},
    {.offset = Scb::SCR, .name = "SCR", .widths = W32, .writable = Scb::SLEEPONEXIT | Scb::SLEEPDEEP | Scb::SEVONPEND,
     .fields = kScrFields},
    // STKALIGN; NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP and
    // BFHFNMIGN store too.
    {.offset = Scb::CCR, .name = "CCR", .widths = W32, .reset = Scb::STKALIGN,
     .writable = Scb::NONBASETHRDENA | Scb::USERSETMPEND | Scb::UNALIGN_TRP | Scb::DIV_0_TRP | Scb::BFHFNMIGN |
                 Scb::STKALIGN,
     .fields = kCcrFields},
    // A byte per handler (exceptions 4 to 15), the NVIC's. Three priority
    // bits each (7-5); the others read 0 and take writes without effect, as
    // software probes them to find how many there are.
    {.offset = Scb::SHPR1, .name = "SHPR1", .widths = kAnyWidth, .writable = kAll, .holds = 0, .read_only = 0},
    {.offset = Scb::SHPR2, .name = "SHPR2", .widths = kAnyWidth, .writable = kAll, .holds = 0, .read_only = 0},
    {.offset = Scb::SHPR3, .name = "SHPR3", .widths = kAnyWidth, .writable = kAll, .holds = 0, .read_only = 0},
    // The fault enables store here; the active and pended bits are the NVIC's.
    {.offset = Scb::SHCSR, .name = "SHCSR", .widths = W32, .writable = kShcsrWritable,
     .holds = Scb::kFaultEnables, .fields = kShcsrFields},
    // Write 1 to clear, ones in bits no fault uses included.
    {.offset = Scb::CFSR, .name = "CFSR", .widths = kAnyWidth, .writable = kAll, .access = Access::WriteOneToClear,
     .fields = kCfsrFields},
    {.offset = Scb::HFSR, .name = "HFSR", .widths = W32, .writable = kAll, .access = Access::WriteOneToClear,
     .fields = kHfsrFields},
    {.offset = Scb::DFSR, .name = "DFSR", .widths = W32, .writable = kAll, .access = Access::WriteOneToClear},
    // Unknown on the chip; 0 here. Meaningful only while MMARVALID /
    // BFARVALID is set.
    {.offset = Scb::MMFAR, .name = "MMFAR", .widths = W32, .writable = kAll},
    {.offset = Scb::BFAR, .name = "BFAR", .widths = W32, .writable = kAll},
    // No auxiliary fault is ever flagged: clearing does nothing.
    {.offset = Scb::AFSR, .name = "AFSR", .widths = W32, .access = Access::WriteOneToClear, .holds = 0},
    // CP10 and CP11 (the FPU) denied.
    {.offset = Scb::CPACR, .name = "CPACR", .widths = W32,
     .writable = Scb::Cpacr::CP10.mask() | Scb::Cpacr::CP11.mask(), .fields = kCpacrFields},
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
        v = Icsr::VECTACTIVE.set(v, core_->vectactive());
        v = Icsr::RETTOBASE.set(v, core_->rettobase());
    }
    if (const std::optional<unsigned> next = nvic_.highest_pending()) v = Icsr::VECTPENDING.set(v, *next);
    v = Icsr::ISRPENDING.set(v, nvic_.irq_pending());
    v = Icsr::PENDSTSET.set(v, nvic_.pending(Nvic::kSysTick));
    v = Icsr::PENDSVSET.set(v, nvic_.pending(Nvic::kPendSv));
    return Icsr::NMIPENDSET.set(v, nvic_.pending(Nvic::kNmi));
}

std::uint32_t Scb::peek(const Register& r) const
{
    switch (r.offset) {
    case ICSR: return icsr();
    case AIRCR: return Aircr::VECTKEY.place(kAircrReadKey) | Aircr::PRIGROUP.place(nvic_.prigroup());
    case SHPR1:
    case SHPR2:
    case SHPR3: {
        std::uint32_t v = 0;
        for (unsigned b = 0; b < 4; ++b) {
            const int p = nvic_.priority(shpr_exception(r.offset, b));
            if (p >= 0 && p < Nvic::kThreadPriority) v = Shpr::PRI(b).set(v, static_cast<std::uint32_t>(p));
        }
        return v;
    }
    case SHCSR: {
        std::uint32_t v = stored(r);
        for (const ShcsrBit& b : kShcsrState)
            v |= b.field.place(b.pended ? nvic_.pending(b.exception) : nvic_.active(b.exception));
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
        const bool pendsvset = Icsr::PENDSVSET.any(value), pendsvclr = Icsr::PENDSVCLR.any(value);
        const bool pendstset = Icsr::PENDSTSET.any(value), pendstclr = Icsr::PENDSTCLR.any(value);
        if (pendsvset && pendsvclr) guest_error(r.offset, "PENDSVSET and PENDSVCLR both written");
        if (pendstset && pendstclr) guest_error(r.offset, "PENDSTSET and PENDSTCLR both written");
        if (pendsvclr) nvic_.set_pending(Nvic::kPendSv, false);
        if (pendstclr) nvic_.set_pending(Nvic::kSysTick, false);
        if (pendsvset) nvic_.set_pending(Nvic::kPendSv, true);
        if (pendstset) nvic_.set_pending(Nvic::kSysTick, true);
        if (Icsr::NMIPENDSET.any(value)) nvic_.set_pending(Nvic::kNmi, true);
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
        if (Aircr::VECTKEY.get(value) != kAircrKey) {
            guest_error(r.offset, "AIRCR write of " + hex(value) + " without the key 0x05FA ignored");
            return;
        }
        const std::uint32_t v = merged(r, Aircr::VECTKEY.set(value, 0));
        nvic_.set_prigroup(Aircr::PRIGROUP.get(v));
        if ((v & kDebugResets) != 0) guest_error(r.offset, "VECTRESET and VECTCLRACTIVE are for debuggers: ignored");
        if (Aircr::SYSRESETREQ.any(v)) sysresetreq_.pulse();
        return;
    }
    case SHPR1:
    case SHPR2:
    case SHPR3:
        for (unsigned b = 0; b < 4; ++b) nvic_.set_priority(shpr_exception(r.offset, b), Shpr::PRI(b).get(value));
        return;
    case SHCSR: {
        const std::uint32_t before = peek(r);
        const std::uint32_t v = merged(r, value);
        stored(r) = v & kFaultEnables;
        nvic_.set_fault_enables(stored(r));
        // Only the bits the write changes: the rest stay as the core has them.
        const std::uint32_t changed = v ^ before;
        for (const ShcsrBit& b : kShcsrState) {
            if (!b.field.any(changed)) continue;
            const bool on = b.field.any(v);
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
    return granted(Cpacr::CP10.get(stored(CPACR))) && granted(Cpacr::CP11.get(stored(CPACR)));
}

} // namespace trellow::sim
