// The cost of each instruction class as the Cortex-M4 instruction timings
// give it, decoded by capstone as the block model decodes guest code, and
// the pairs the core pipelines.
#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/core/cycle_costs.h"
#include "tests/support/case_name.h"

using namespace trellow::sim;

namespace {

class Decoder {
public:
    Decoder()
    {
        if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &handle_) != CS_ERR_OK)
            throw std::runtime_error("capstone");
        cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    }
    ~Decoder() { cs_close(&handle_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Costs of each instruction in `code`, decoded in one go (an IT block
    // conditions what follows it).
    std::vector<cycle_costs::Cost> costs(const std::vector<std::uint16_t>& code, std::string* text = nullptr)
    {
        std::vector<std::uint8_t> bytes(2 * code.size());
        std::memcpy(bytes.data(), code.data(), bytes.size());
        cs_insn* insns = nullptr;
        const std::size_t n = cs_disasm(handle_, bytes.data(), bytes.size(), 0x1000, 0, &insns);
        std::vector<cycle_costs::Cost> out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(cycle_costs::cost(handle_, insns[i]));
            if (text) *text += std::string(insns[i].mnemonic) + " " + insns[i].op_str + "; ";
        }
        cs_free(insns, n);
        return out;
    }

private:
    csh handle_ = 0;
};

struct ClassCost {
    const char* name;
    std::vector<std::uint16_t> code; // the last instruction is the one priced
    unsigned cycles;                 // unpipelined, refill included unless conditional
    unsigned refill = 0;
    bool conditional = false;
};

class InstructionClass : public ::testing::TestWithParam<ClassCost> {};

TEST_P(InstructionClass, CostsWhatTheCoreTakes)
{
    Decoder d;
    std::string text;
    const auto costs = d.costs(GetParam().code, &text);
    ASSERT_FALSE(costs.empty()) << "undecodable";
    const cycle_costs::Cost& c = costs.back();
    EXPECT_EQ(c.cycles, GetParam().cycles) << text;
    EXPECT_EQ(c.refill, GetParam().refill) << text;
    EXPECT_EQ(c.conditional, GetParam().conditional) << text;
}

INSTANTIATE_TEST_SUITE_P(
    CycleCosts, InstructionClass,
    ::testing::Values(
        ClassCost{"alu", {0x1888}, 1},                      // adds r0, r1, r2
        ClassCost{"barrier", {0xF3BF, 0x8F5F}, 1},          // dmb sy
        ClassCost{"mul", {0xFB01, 0xF000}, 1},              // mul.w r0, r1, r0
        ClassCost{"umull", {0xFBA2, 0x0103}, 1},            // umull r0, r1, r2, r3
        ClassCost{"mla", {0xFB01, 0x3002}, 2},              // mla r0, r1, r2, r3
        ClassCost{"mls", {0xFB01, 0x3012}, 2},              // mls r0, r1, r2, r3
        ClassCost{"sdiv", {0xFB91, 0xF0F2}, 7},             // sdiv r0, r1, r2: 2-12, the middle
        ClassCost{"udiv", {0xFBB1, 0xF0F2}, 7},             // udiv r0, r1, r2
        ClassCost{"ldr_imm", {0x6848}, 2},                  // ldr r0, [r1, #4]
        ClassCost{"ldrb_reg", {0x5C88}, 2},                 // ldrb r0, [r1, r2]
        ClassCost{"ldr_literal", {0x4801}, 2},              // ldr r0, [pc, #4]
        ClassCost{"ldrex", {0xE851, 0x0F00}, 2},            // ldrex r0, [r1]
        ClassCost{"strex", {0xE842, 0x1000}, 2},            // strex r0, r1, [r2]
        ClassCost{"str_imm", {0x6048}, 1},                  // str r0, [r1, #4]
        ClassCost{"strb_post_index", {0xF801, 0x0B01}, 1},  // strb.w r0, [r1], #1
        ClassCost{"str_reg", {0x5088}, 2},                  // str r0, [r1, r2]
        ClassCost{"ldrd", {0xE9D2, 0x0100}, 3},             // ldrd r0, r1, [r2]
        ClassCost{"strd", {0xE9C2, 0x0100}, 3},             // strd r0, r1, [r2]
        ClassCost{"push3", {0xB530}, 4},                    // push {r4, r5, lr}
        ClassCost{"ldm3", {0xE890, 0x000E}, 4},             // ldmia.w r0, {r1, r2, r3}
        ClassCost{"stmdb2", {0xE920, 0x0006}, 3},           // stmdb r0!, {r1, r2}
        ClassCost{"ldr_pc", {0xF8D1, 0xF000}, 2 + 3, 3},    // ldr.w pc, [r1]
        ClassCost{"pop_pc", {0xBD30}, 1 + 3 + 3, 3},        // pop {r4, r5, pc}
        ClassCost{"b", {0xE002}, 1 + 1, 1},                 // b.n
        ClassCost{"bl", {0xF000, 0xF802}, 1 + 1, 1},        // bl
        ClassCost{"bx", {0x4770}, 1 + 2, 2},                // bx lr
        ClassCost{"blx_reg", {0x4798}, 1 + 2, 2},           // blx r3
        ClassCost{"mov_pc", {0x468F}, 1 + 2, 2},            // mov pc, r1
        ClassCost{"tbb", {0xE8D0, 0xF001}, 2 + 3, 3},       // tbb [r0, r1]
        ClassCost{"b_cond", {0xD002}, 1, 1, true},          // beq.n: + P when taken
        ClassCost{"cbz", {0xB110}, 1, 1, true},             // cbz r0
        ClassCost{"bx_in_it", {0xBF08, 0x4770}, 1, 2, true}, // it eq; bxeq lr
        ClassCost{"vadd", {0xEE30, 0x0A81}, 1},             // vadd.f32 s0, s1, s2
        ClassCost{"vmul", {0xEE20, 0x0A81}, 1},             // vmul.f32 s0, s1, s2
        ClassCost{"vmov_core_single", {0xEE00, 0x0A10}, 1}, // vmov s0, r0
        ClassCost{"vmov_two_core", {0xEC51, 0x0A10}, 2},    // vmov r0, r1, s0, s1
        ClassCost{"vmrs", {0xEEF1, 0x0A10}, 1},             // vmrs r0, fpscr
        ClassCost{"vmla", {0xEE00, 0x0A81}, 3},             // vmla.f32 s0, s1, s2
        ClassCost{"vfma", {0xEEA0, 0x0A81}, 3},             // vfma.f32 s0, s1, s2
        ClassCost{"vdiv", {0xEE80, 0x0A81}, 14},            // vdiv.f32 s0, s1, s2
        ClassCost{"vsqrt", {0xEEB1, 0x0AE0}, 14},           // vsqrt.f32 s0, s1
        ClassCost{"vldr", {0xED90, 0x0A00}, 2},             // vldr s0, [r0]
        ClassCost{"vstr", {0xED80, 0x0A00}, 2},             // vstr s0, [r0]
        ClassCost{"vpush4", {0xED2D, 0x0A04}, 1 + 4},       // vpush {s0-s3}
        ClassCost{"vldm2", {0xEC90, 0x0A02}, 1 + 2}),       // vldmia r0, {s0-s1}
    trellow::test::CaseName());

// Two neighbouring instructions: whether the second costs one cycle less.
struct Pair {
    const char* name;
    std::vector<std::uint16_t> code; // two instructions
    bool pipelined;
};

class Pipelining : public ::testing::TestWithParam<Pair> {};

TEST_P(Pipelining, SavesACycleOnlyWhereTheCoreOverlapsThePair)
{
    Decoder d;
    std::string text;
    const auto costs = d.costs(GetParam().code, &text);
    ASSERT_EQ(costs.size(), 2u) << text;
    EXPECT_EQ(cycle_costs::pipelined(costs[0].pipeline.lead, costs[1].pipeline.follow), GetParam().pipelined) << text;
}

INSTANTIATE_TEST_SUITE_P(
    CycleCosts, Pipelining,
    ::testing::Values(
        Pair{"load_load", {0x6848, 0x68CA}, true},            // ldr r0, [r1, #4]; ldr r2, [r1, #12]
        Pair{"load_store_reg", {0x6848, 0x508A}, true},       // ldr r0, [r1, #4]; str r2, [r1, r2]
        Pair{"strex_load", {0xE842, 0x1000, 0x6848}, true},   // strex r0, r1, [r2]; ldr r0, [r1, #4]
        Pair{"ldrex_load", {0xE851, 0x0F00, 0x68CA}, true},   // ldrex r0, [r1]; ldr r2, [r1, #12]
        // The second's address is the first's data: it waits for it.
        Pair{"load_dependent_load", {0x6848, 0x6802}, false}, // ldr r0, [r1, #4]; ldr r2, [r0]
        Pair{"load_dependent_index", {0x6848, 0x5813}, false}, // ldr r0, [r1, #4]; ldr r3, [r2, r0]
        // Nothing follows a store in the same pipeline slot.
        Pair{"store_load", {0x6048, 0x68CA}, false},          // str r0, [r1, #4]; ldr r2, [r1, #12]
        Pair{"store_reg_load", {0x5088, 0x68CA}, false},      // str r0, [r1, r2]; ldr r2, [r1, #12]
        Pair{"ldrd_load", {0xE9D2, 0x0100, 0x68DA}, false},   // ldrd r0, r1, [r2]; ldr r2, [r3, #12]
        Pair{"load_ldrd", {0x68CB, 0xE9D2, 0x0100}, false},   // ldr r3, [r1, #12]; ldrd r0, r1, [r2]
        Pair{"load_ldm", {0x684B, 0xE890, 0x000E}, false},    // ldr r3, [r1, #4]; ldmia.w r0, {r1-r3}
        Pair{"load_alu", {0x6848, 0x1888}, false},            // ldr r0, [r1, #4]; adds r0, r1, r2
        Pair{"alu_load", {0x1888, 0x68CA}, false}),           // adds r0, r1, r2; ldr r2, [r1, #12]
    trellow::test::CaseName());

} // namespace
