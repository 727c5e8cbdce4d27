#include "sim/scs/mpu.h"

namespace trellow::sim {
namespace {

constexpr Register kRegisters[] = {
    {.offset = Mpu::TYPE, .name = "TYPE", .widths = W32, .reset = Mpu::kRegions << 8, .access = Access::ReadOnly,
     .holds = 0},
    // ENABLE, HFNMIENA, PRIVDEFENA.
    {.offset = Mpu::CTRL, .name = "CTRL", .widths = W32, .reset = 0, .writable = 0x7, .holds = 0x7},
    {.offset = Mpu::RNR, .name = "RNR", .widths = W32, .reset = 0, .writable = 0xFF, .holds = 0xFF},
    // The selected region's: held per region, not here.
    {.offset = Mpu::RBAR, .name = "RBAR", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR, .name = "RASR", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RBAR_A1, .name = "RBAR_A1", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR_A1, .name = "RASR_A1", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RBAR_A2, .name = "RBAR_A2", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR_A2, .name = "RASR_A2", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RBAR_A3, .name = "RBAR_A3", .widths = W32, .writable = ~0u, .holds = 0},
    {.offset = Mpu::RASR_A3, .name = "RASR_A3", .widths = W32, .writable = ~0u, .holds = 0},
};
static_assert(well_formed(kRegisters));

// XN, AP, TEX, S, C, B, SRD, SIZE, ENABLE: the bits RASR holds.
constexpr std::uint32_t kRasrBits = 0x173F'FF3F;
// ADDR (bits 31-5): a region's base, aligned to 32 bytes at least.
constexpr std::uint32_t kRbarAddr = 0xFFFF'FFE0;

bool is_rbar(std::uint32_t offset) { return offset >= Mpu::RBAR && offset % 8 == Mpu::RBAR % 8; }

} // namespace

Mpu::Mpu(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void Mpu::reset()
{
    Peripheral::reset();
    rbar_ = {};
    rasr_ = {};
}

std::uint32_t Mpu::peek(const Register& r) const
{
    const std::uint32_t region = stored(RNR) % kRegions;
    if (r.offset >= RBAR) return is_rbar(r.offset) ? rbar_[region] | region : rasr_[region];
    return stored(r);
}

void Mpu::write_register(const Register& r, std::uint32_t value)
{
    if (r.offset == RNR && value >= kRegions)
        guest_error(r.offset, "RNR write of " + hex(value) + ": the MPU has regions 0..7 only");
    if (r.offset < RBAR) {
        store(r, value);
        return;
    }
    if (is_rbar(r.offset)) {
        if ((value & kValid) != 0) stored(RNR) = value & 0xF;
        if (stored(RNR) >= kRegions) return;
        rbar_[stored(RNR)] = value & kRbarAddr;
    } else if (stored(RNR) < kRegions) {
        rasr_[stored(RNR)] = value & kRasrBits;
    }
}

} // namespace trellow::sim
