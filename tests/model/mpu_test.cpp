// PMSAv7's access check as the MPU answers it: the highest-numbered
// region holding the address decides, subregions, AP by privilege, XN,
// the background region with PRIVDEFENA, the system space left to the
// default map.
#include <gtest/gtest.h>

#include "sim/scs/mpu.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

using Use = Mpu::Use;

struct RegionSet {
    unsigned n;
    std::uint32_t base;
    unsigned size_log2;
    std::uint32_t ap;
    bool xn;
    std::uint32_t srd;
};

struct Access {
    const char* name;
    std::vector<RegionSet> regions;
    bool privdefena;
    std::uint32_t address;
    Use use;
    bool privileged;
    bool permitted;
};

class MpuPermits : public Models, public ::testing::WithParamInterface<Access> {};

TEST_P(MpuPermits, AsPmsav7Says)
{
    const Access& a = GetParam();
    Peripheral& mpu = block("MPU");
    for (const RegionSet& r : a.regions) {
        mpu.write(Mpu::RNR, 4, r.n);
        mpu.write(Mpu::RBAR, 4, r.base);
        mpu.write(Mpu::RASR, 4,
                  Mpu::Rasr::XN.place(r.xn) | Mpu::Rasr::AP.place(r.ap) | Mpu::Rasr::SRD.place(r.srd) |
                      Mpu::Rasr::SIZE.place(r.size_log2 - 1) | Mpu::Rasr::ENABLE.mask());
    }
    mpu.write(Mpu::CTRL, 4, Mpu::Ctrl::ENABLE.mask() | Mpu::Ctrl::PRIVDEFENA.place(a.privdefena));
    EXPECT_EQ(chip.get<Mpu>().permits(a.address, a.use, a.privileged), a.permitted);
    expect_no_errors();
}

constexpr std::uint32_t kB = 0x2000'1000; // a block of SRAM, 4 KiB aligned
const RegionSet kReadOnly32{0, kB, 5, 6, true, 0};

INSTANTIATE_TEST_SUITE_P(
    Mpu, MpuPermits,
    ::testing::Values(
        Access{"read_only_read", {kReadOnly32}, true, kB + 4, Use::Read, true, true},
        Access{"read_only_write", {kReadOnly32}, true, kB + 4, Use::Write, true, false},
        Access{"read_only_unprivileged_read", {kReadOnly32}, false, kB + 31, Use::Read, false, true},
        Access{"xn_fetch", {kReadOnly32}, true, kB, Use::Fetch, true, false},
        Access{"past_the_region_background", {kReadOnly32}, true, kB + 32, Use::Write, true, true},
        Access{"past_the_region_no_background", {kReadOnly32}, false, kB + 32, Use::Read, true, false},
        Access{"background_is_privileged_only", {kReadOnly32}, true, kB + 32, Use::Read, false, false},
        // AP 001: privileged only; 010: unprivileged read-only.
        Access{"ap1_unprivileged", {{0, kB, 5, 1, false, 0}}, true, kB, Use::Read, false, false},
        Access{"ap2_unprivileged_write", {{0, kB, 5, 2, false, 0}}, true, kB, Use::Write, false, false},
        Access{"ap2_privileged_write", {{0, kB, 5, 2, false, 0}}, true, kB, Use::Write, true, true},
        Access{"ap3_unprivileged_fetch", {{0, kB, 5, 3, false, 0}}, false, kB, Use::Fetch, false, true},
        Access{"ap5_privileged_write", {{0, kB, 5, 5, false, 0}}, true, kB, Use::Write, true, false},
        // The base taken aligned to the size: 0x20001010 in a 32-byte region is 0x20001000's.
        Access{"unaligned_base", {{0, kB + 0x10, 5, 0, false, 0}}, true, kB, Use::Read, true, false},
        // Subregions of a 256-byte region, 32 bytes each.
        Access{"subregion_disabled", {{0, kB, 8, 0, false, 0x04}}, true, kB + 64, Use::Read, true, true},
        Access{"subregion_enabled", {{0, kB, 8, 0, false, 0x04}}, true, kB + 96, Use::Read, true, false},
        // Below 256 bytes SRD means nothing.
        Access{"no_subregions_below_256", {{0, kB, 7, 0, false, 0xFF}}, true, kB, Use::Read, true, false},
        Access{"higher_number_wins", {{1, kB, 8, 3, false, 0}, {4, kB, 5, 0, false, 0}}, true, kB, Use::Read, true, false},
        Access{"lower_number_loses", {{4, kB, 8, 3, false, 0}, {1, kB, 5, 0, false, 0}}, true, kB, Use::Read, true, true},
        Access{"whole_space", {{7, 0, 32, 3, false, 0}}, false, 0xFFFF'0000, Use::Write, false, true},
        Access{"system_space_default_map", {{0, 0xE000'0000, 29, 0, true, 0}}, false, 0xE000'ED00, Use::Read, false, true}),
    CaseName());

// A CTRL write is what the core listens for, to start or stop enforcing.
TEST_F(Models, MpuCtrlWriteTellsTheCore)
{
    Mpu& mpu = chip.get<Mpu>();
    int heard = 0;
    mpu.changed.listen([&] { ++heard; });
    block("MPU").write(Mpu::CTRL, 4, Mpu::Ctrl::ENABLE.mask());
    EXPECT_TRUE(mpu.enabled());
    block("MPU").write(Mpu::RASR, 4, 0);
    EXPECT_EQ(heard, 1);
}

} // namespace
} // namespace trellow::sim::test
