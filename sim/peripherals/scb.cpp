#include "sim/peripherals/scb.h"

namespace trellow::sim {

namespace {
constexpr std::uint32_t kCpuid = 0x410F'C241;
constexpr std::uint32_t kAircrKey = 0x05FA;
constexpr std::uint32_t kAircrReadKey = 0xFA05'0000;
constexpr std::uint32_t kSysResetReq = 1u << 2;
constexpr std::uint32_t kDebugResets = 0x3; // VECTCLRACTIVE, VECTRESET
constexpr std::uint32_t kPriGroup = 0x0700;
// ICSR pend-set bits (NMI, PendSV, SysTick) and the clear bits for the last two.
constexpr std::uint32_t kIcsrSet = 0x9400'0000;
constexpr std::uint32_t kPendSvClr = 1u << 27;
constexpr std::uint32_t kPendStClr = 1u << 25;
constexpr std::uint32_t kShprImplemented[3] = {0x00E0'E0E0, 0xE000'0000, 0xE0E0'0000};

bool byte_addressable(std::uint32_t reg) { return reg == Scb::CFSR || (reg >= Scb::SHPR1 && reg <= Scb::SHPR3); }
} // namespace

Scb::Scb(PeripheralContext& ctx) : Peripheral("SCB", ctx) { reset(); }

std::uint32_t* Scb::storage(std::uint32_t reg)
{
    switch (reg) {
    case ICSR: return &icsr_;
    case VTOR: return &vtor_;
    case AIRCR: return &aircr_;
    case SCR: return &scr_;
    case CCR: return &ccr_;
    case SHPR1:
    case SHPR2:
    case SHPR3: return &shpr_[(reg - SHPR1) / 4];
    case SHCSR: return &shcsr_;
    case CFSR: return &cfsr_;
    case HFSR: return &hfsr_;
    case DFSR: return &dfsr_;
    case MMFAR: return &mmfar_;
    case BFAR: return &bfar_;
    case CPACR: return &cpacr_;
    default: return nullptr; // CPUID, AFSR
    }
}

std::uint32_t Scb::read(std::uint32_t offset, unsigned size)
{
    const std::uint32_t reg = offset & ~3u;
    if (!access_ok(offset, size, byte_addressable(reg) ? W8 | W16 | W32 : W32)) return 0;
    std::uint32_t value = 0;
    switch (reg) {
    case CPUID: value = kCpuid; break;
    case AIRCR: value = kAircrReadKey | aircr_; break;
    case AFSR: break;
    default: value = *storage(reg);
    }
    const unsigned shift = 8 * (offset & 3u);
    return size == 4 ? value : (value >> shift) & ((1u << (8 * size)) - 1);
}

void Scb::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const std::uint32_t reg = offset & ~3u;
    if (!access_ok(offset, size, byte_addressable(reg) ? W8 | W16 | W32 : W32)) return;
    if (size == 4) {
        write_word(reg, value, 0xFFFF'FFFF);
        return;
    }
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t bytes = ((1u << (8 * size)) - 1) << shift;
    write_word(reg, (value << shift) & bytes, bytes);
}

// `bytes` marks the bytes the access covers; `value` is zero elsewhere, so a
// narrow write to CFSR clears nothing outside them.
void Scb::write_word(std::uint32_t reg, std::uint32_t value, std::uint32_t bytes)
{
    switch (reg) {
    case CPUID: read_only(reg, value); return;
    case ICSR: {
        merge(reg, icsr_, value, kIcsrSet | kPendSvClr | kPendStClr);
        icsr_ |= value & kIcsrSet;
        if ((value & kPendSvClr) != 0) icsr_ &= ~(1u << 28);
        if ((value & kPendStClr) != 0) icsr_ &= ~(1u << 26);
        return;
    }
    case VTOR: vtor_ = merge(reg, vtor_, value, 0x3FFF'FF80); return;
    case AIRCR: {
        if ((value >> 16) != kAircrKey) {
            guest_error(reg, "AIRCR write of " + hex(value) + " without the key 0x05FA ignored");
            return;
        }
        const std::uint32_t v = merge(reg, aircr_, value & 0xFFFF, kPriGroup | kSysResetReq | kDebugResets);
        aircr_ = v & kPriGroup;
        if ((v & kDebugResets) != 0) guest_error(reg, "VECTRESET and VECTCLRACTIVE are for debuggers: ignored");
        if ((v & kSysResetReq) != 0) signals().software_reset();
        return;
    }
    case SCR: scr_ = merge(reg, scr_, value, 0x16); return;
    case CCR: ccr_ = merge(reg, ccr_, value, 0x31B); return;
    case SHPR1:
    case SHPR2:
    case SHPR3: {
        std::uint32_t& shpr = shpr_[(reg - SHPR1) / 4];
        shpr = ((shpr & ~bytes) | value) & kShprImplemented[(reg - SHPR1) / 4];
        return;
    }
    case SHCSR: shcsr_ = merge(reg, shcsr_, value, 0x0007'FD8B); return;
    // Write-1-to-clear: all ones is the usual way to clear everything, so
    // ones in bits no fault uses are no error.
    case CFSR: cfsr_ &= ~value; return;
    case HFSR: hfsr_ &= ~value; return;
    case DFSR: dfsr_ &= ~value; return;
    case MMFAR: mmfar_ = value; return;
    case BFAR: bfar_ = value; return;
    case AFSR: return; // no auxiliary fault is ever flagged: clearing does nothing
    default: cpacr_ = merge(reg, cpacr_, value, 0x00F0'0000); return; // CPACR
    }
}

void Scb::reset()
{
    icsr_ = vtor_ = aircr_ = scr_ = shcsr_ = cfsr_ = hfsr_ = dfsr_ = mmfar_ = bfar_ = cpacr_ = 0;
    shpr_[0] = shpr_[1] = shpr_[2] = 0;
    ccr_ = STKALIGN;
}

void Scb::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (!access_ok(offset, size, W32)) return;
    std::uint32_t* reg = storage(offset);
    if (reg == nullptr) {
        not_stored(offset);
        return;
    }
    *reg = offset == AIRCR ? value & kPriGroup : value;
}

std::string_view Scb::register_name(std::uint32_t offset) const
{
    switch (offset & ~3u) {
    case CPUID: return "CPUID";
    case ICSR: return "ICSR";
    case VTOR: return "VTOR";
    case AIRCR: return "AIRCR";
    case SCR: return "SCR";
    case CCR: return "CCR";
    case SHPR1: return "SHPR1";
    case SHPR2: return "SHPR2";
    case SHPR3: return "SHPR3";
    case SHCSR: return "SHCSR";
    case CFSR: return "CFSR";
    case HFSR: return "HFSR";
    case DFSR: return "DFSR";
    case MMFAR: return "MMFAR";
    case BFAR: return "BFAR";
    case AFSR: return "AFSR";
    case CPACR: return "CPACR";
    default: return {};
    }
}

void Scb::record_fault(const FaultStatus& fault)
{
    cfsr_ |= fault.cfsr;
    hfsr_ |= fault.hfsr;
    if (fault.mmfar) {
        mmfar_ = *fault.mmfar;
        cfsr_ |= MMARVALID;
    }
    if (fault.bfar) {
        bfar_ = *fault.bfar;
        cfsr_ |= BFARVALID;
    }
}

bool Scb::fpu_enabled() const
{
    auto granted = [](std::uint32_t field) { return field == 1 || field == 3; };
    return granted((cpacr_ >> 20) & 3u) && granted((cpacr_ >> 22) & 3u);
}

} // namespace trellow::sim
