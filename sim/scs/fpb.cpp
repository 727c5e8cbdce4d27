#include "sim/scs/fpb.h"

#include <array>

#include "sim/scs/coresight_ids.h"

namespace trellow::sim {
namespace {

constexpr std::array<Register, 10> kOwn = [] {
    constexpr const char* kComp[8] = {"COMP0", "COMP1", "COMP2", "COMP3", "COMP4", "COMP5", "COMP6", "COMP7"};
    std::array<Register, 10> t{};
    // NUM_CODE 6 (bits 7-4), NUM_LIT 2 (bits 11-8); ENABLE (bit 0) stored, KEY writes as 0.
    t[0] = {.offset = Fpb::CTRL, .name = "CTRL", .widths = W32, .reset = 0x0000'0260, .writable = 0x3,
            .holds = 0x0000'0261};
    t[1] = {.offset = Fpb::REMAP, .name = "REMAP", .widths = W32, .reset = 0, .writable = 0x1FFF'FFE0,
            .holds = 0x1FFF'FFE0};
    for (std::uint32_t n = 0; n < 8; ++n)
        t[2 + n] = {.offset = Fpb::COMP0 + 4 * n, .name = kComp[n], .widths = W32, .reset = 0,
                    .writable = 0xDFFF'FFFD, .holds = 0xDFFF'FFFD};
    return t;
}();
// The Cortex-M4's FPB.
constexpr auto kRegisters = with_ids(kOwn, {.pid = {0x03, 0xB0, 0x2B, 0x00, 0x04, 0, 0, 0}, .cid = {0x0D, 0xE0, 0x05, 0xB1}});
static_assert(well_formed(kRegisters));

} // namespace

Fpb::Fpb(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void Fpb::write_register(const Register& r, std::uint32_t value)
{
    if (r.offset == CTRL) {
        if ((value & kKey) == 0) {
            guest_error(r.offset, "FP_CTRL write of " + hex(value) + " without KEY (bit 1) ignored");
            return;
        }
        value &= ~kKey;
    }
    store(r, value);
}

} // namespace trellow::sim
