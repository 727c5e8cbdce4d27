/*
 * Stores the breakpoint unit's registers and guards FP_CTRL with its key bit. Firmware's writes
 * arrive in write_register(), which drops an FP_CTRL write lacking the key and stores the rest,
 * with the table's masks naming the bits each register has.
 */
#include "sim/scs/fpb.h"

#include <array>

#include "sim/scs/coresight_ids.h"

namespace trellow::sim {
namespace {

using Ctrl = Fpb::Ctrl;
using Comp = Fpb::Comp;

// Six instruction and two literal comparators.
constexpr std::uint32_t kCtrlReset = Ctrl::NUM_CODE1.place(6) | Ctrl::NUM_LIT.place(2);
// Bit 29 lies outside this mask, which is why RMPSPT stays 0.
constexpr std::uint32_t kRemapBits = Fpb::Remap::REMAP.mask();
constexpr std::uint32_t kCompBits = Comp::ENABLE.mask() | Comp::COMP.mask() | Comp::REPLACE.mask();

constexpr std::array<Register, 10> kOwn = [] {
    constexpr const char* kComp[8] = {"COMP0", "COMP1", "COMP2", "COMP3", "COMP4", "COMP5", "COMP6", "COMP7"};
    std::array<Register, 10> t{};
    // ENABLE stored, KEY writes as 0.
    t[0] = {.offset = Fpb::CTRL, .name = "CTRL", .widths = W32, .reset = kCtrlReset,
            .writable = Ctrl::ENABLE.mask() | Ctrl::KEY.mask(), .holds = kCtrlReset | Ctrl::ENABLE.mask()};
    t[1] = {.offset = Fpb::REMAP, .name = "REMAP", .widths = W32, .writable = kRemapBits, .holds = kRemapBits};
    // COMP7 lands in t[9], the last row, at offset 0x24.
    for (std::uint32_t n = 0; n < 8; ++n)
        t[2 + n] = {.offset = Fpb::COMP0 + 4 * n, .name = kComp[n], .widths = W32, .writable = kCompBits,
                    .holds = kCompBits};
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
        // The key is needed to disable the unit as well as to enable it: 2 clears ENABLE, 3 sets
        // it, and 0 or 1 is reported and changes nothing.
        if (!Ctrl::KEY.any(value)) {
            guest_error(r.offset, "FP_CTRL write of " + hex(value) + " without KEY (bit 1) ignored");
            return;
        }
        // KEY only qualifies the write, so it is removed before storing: 3 goes on as 1.
        value = Ctrl::KEY.set(value, 0);
    }
    store(r, value);
}

} // namespace trellow::sim
