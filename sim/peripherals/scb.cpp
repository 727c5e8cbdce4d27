#include "sim/peripherals/scb.h"

#include "sim/memory_map.h"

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

constexpr unsigned kAnyWidth = W8 | W16 | W32;
constexpr std::uint32_t kAll = ~0u;

constexpr Register kRegisters[] = {
    // Cortex-M4 r0p1.
    {Scb::CPUID, "CPUID", W32, kCpuid, 0, Access::ReadOnly, 0},
    // Pend bits for NMI, PendSV and SysTick are kept; the status fields
    // (VECTACTIVE, VECTPENDING, ...) read 0.
    {Scb::ICSR, "ICSR", W32, 0, kIcsrSet | kPendSvClr | kPendStClr},
    // Vector table at the start of flash.
    {Scb::VTOR, "VTOR", W32, 0, 0x3FFF'FF80},
    // Reads 0xFA050000: the key in bits 31-16, PRIGROUP (the bits it holds)
    // 0. Writes need the key 0x05FA there. SYSRESETREQ (bit 2) asks the
    // board for a reset; VECTRESET and VECTCLRACTIVE are for debuggers and
    // reported.
    {Scb::AIRCR, "AIRCR", W32, 0, kPriGroup | kSysResetReq | kDebugResets, Access::ReadWrite, kPriGroup},
    {Scb::SCR, "SCR", W32, 0, 0x16},
    // STKALIGN.
    {Scb::CCR, "CCR", W32, Scb::STKALIGN, 0x31B},
    // Three priority bits per handler (bits 7-5 of each byte); the others
    // read 0 and take writes without effect, as software probes them to find
    // how many there are.
    {Scb::SHPR1, "SHPR1", kAnyWidth, 0, kShprImplemented[0], Access::ReadWrite, kShprImplemented[0], 0},
    {Scb::SHPR2, "SHPR2", kAnyWidth, 0, kShprImplemented[1], Access::ReadWrite, kShprImplemented[1], 0},
    {Scb::SHPR3, "SHPR3", kAnyWidth, 0, kShprImplemented[2], Access::ReadWrite, kShprImplemented[2], 0},
    {Scb::SHCSR, "SHCSR", W32, 0, 0x0007'FD8B},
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
} // namespace

Scb::Scb(PeripheralContext& ctx) : Peripheral(region(Device::Scb).name, ctx, kRegisters) { reset(); }

std::uint32_t Scb::peek(const Register& r) const { return r.offset == AIRCR ? kAircrReadKey | stored(r) : stored(r); }

void Scb::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case ICSR: {
        merged(r, value);
        std::uint32_t& icsr = stored(r);
        icsr |= value & kIcsrSet;
        if ((value & kPendSvClr) != 0) icsr &= ~(1u << 28);
        if ((value & kPendStClr) != 0) icsr &= ~(1u << 26);
        return;
    }
    case AIRCR: {
        if ((value >> 16) != kAircrKey) {
            guest_error(r.offset, "AIRCR write of " + hex(value) + " without the key 0x05FA ignored");
            return;
        }
        const std::uint32_t v = merged(r, value & 0xFFFF);
        stored(r) = v & kPriGroup;
        if ((v & kDebugResets) != 0) guest_error(r.offset, "VECTRESET and VECTCLRACTIVE are for debuggers: ignored");
        if ((v & kSysResetReq) != 0) signals().software_reset();
        return;
    }
    default: store(r, value); return;
    }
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
