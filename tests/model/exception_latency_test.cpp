// How long after SysTick wraps its handler starts: the core takes the
// exception at the instruction boundary where the wrap falls, 12 cycles of
// entry after it, wherever in a long translated block that is. The handler's
// first instruction reads CVR, which tells the cycles since the wrap.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/model/tiny_board.h"
#include "tests/support/case_name.h"

using namespace trellow::sim;
using namespace trellow::test;

namespace {

constexpr std::uint32_t kSystCsr = 0xE000'E010, kSystRvr = 0xE000'E014, kSystCvr = 0xE000'E018;
constexpr std::uint32_t kFpFull = 0x00F0'0000; // CPACR: CP10 and CP11 full access
// A period that is no multiple of the loop's, so the wraps walk through it.
constexpr std::uint32_t kReload = 1000;
constexpr unsigned kBodyLength = 120;
constexpr unsigned kEntryCycles = 12;

struct Body {
    const char* name;
    std::vector<std::uint16_t> instruction; // one single-cycle instruction, repeated
    bool fp;
};

// A loop of one straight block (kBodyLength single-cycle instructions and
// the branch back) with SysTick interrupting it every kReload + 1 cycles;
// the SysTick handler reads CVR first thing and returns.
struct LatencyProgram {
    TinyProgram program{{}};
    std::uint32_t loop = 0, handler = 0;

    explicit LatencyProgram(const Body& body)
    {
        std::vector<std::uint16_t> code;
        // Halfwords 0-11: the set-up, its literals placed by index below.
        enum Literal : unsigned { Cvr, Rvr, Reload, Csr, Cpacr, FpFull };
        struct Load {
            unsigned rd;
            Literal literal;
        };
        std::vector<std::pair<std::size_t, Load>> loads;
        auto load = [&](unsigned rd, Literal k) {
            loads.push_back({code.size(), {rd, k}});
            code.push_back(0);
        };
        if (body.fp) {
            load(3, Cpacr);
            load(1, FpFull);
            code.push_back(thumb::str(1, 3));
        }
        load(2, Cvr);
        load(3, Rvr);
        load(1, Reload);
        code.push_back(thumb::str(1, 3)); // RVR
        code.push_back(thumb::str(1, 2)); // CVR: cleared
        load(3, Csr);
        code.push_back(thumb::movs_imm(1, 7)); // ENABLE, TICKINT, CLKSOURCE
        code.push_back(thumb::str(1, 3));
        code.push_back(0xE7FF); // b to the next instruction: the loop is a block of its own
        const std::size_t loop_index = code.size();
        for (unsigned i = 0; i < kBodyLength; ++i) code.insert(code.end(), body.instruction.begin(), body.instruction.end());
        const auto back = static_cast<std::int32_t>(loop_index) - static_cast<std::int32_t>(code.size() + 2);
        code.push_back(static_cast<std::uint16_t>(0xE000 | (static_cast<std::uint32_t>(back) & 0x7FF))); // b loop
        const std::size_t handler_index = code.size();
        code.push_back(thumb::ldr(1, 2)); // CVR
        code.push_back(thumb::kBxLr);
        program = TinyProgram(code, {kSystCvr, kSystRvr, kReload, kSystCsr, kCpacr, kFpFull});
        for (const auto& [index, l] : loads) code[index] = program.ldr_literal(l.rd, index, l.literal);
        program = TinyProgram(code, {kSystCvr, kSystRvr, kReload, kSystCsr, kCpacr, kFpFull});
        loop = program.address(loop_index);
        handler = program.address(handler_index);
    }
};

class SysTickLatency : public ::testing::TestWithParam<Body> {};

// Each wrap that falls among the single-cycle instructions is taken at the
// next boundary, which is the wrap's own cycle: 12 cycles. One that falls
// in the branch back waits for it (a taken branch is 1 + refill), and
// returns to the loop's head.
TEST_P(SysTickLatency, IsTwelveCyclesAtEveryPhaseOfALongBlock)
{
    const LatencyProgram p(GetParam());
    const auto path = p.program.elf(15, p.handler | 1u).write(std::string("latency_") + GetParam().name);
    Board board(path);
    board.preset(kWdtCtl, 2, kWdtHeld);
    board.reset();
    std::map<unsigned, unsigned> in_body, at_head; // latency -> wraps
    std::uint32_t resumes = 0;
    board.on_exception().listen([&](const ExceptionEvent& e) {
        if (e.entry) resumes = e.pc;
    });
    board.trace_accesses([&](const PeripheralAccess& a) {
        if (a.address != kSystCvr || a.write || a.pc != p.handler) return;
        const unsigned latency = kReload + 1 - a.value;
        ++(resumes == p.loop ? at_head : in_body)[latency];
    });
    StopWhen stop;
    stop.cycles = 400 * (kReload + 1);
    board.run(stop);

    std::ostringstream seen;
    for (const auto& [latency, n] : in_body) seen << latency << ":" << n << " ";
    seen << "| at the loop's head ";
    for (const auto& [latency, n] : at_head) seen << latency << ":" << n << " ";
    unsigned wraps = 0;
    for (const auto& [latency, n] : in_body) wraps += n;
    EXPECT_GT(wraps, 300u) << seen.str();
    EXPECT_EQ(in_body.size(), 1u) << seen.str();
    EXPECT_EQ(in_body.begin()->first, kEntryCycles) << seen.str();
    for (const auto& [latency, n] : at_head) {
        EXPECT_GE(latency, kEntryCycles) << seen.str();
        EXPECT_LT(latency, kEntryCycles + 4) << "no more than the branch's own cycles: " << seen.str();
    }
    EXPECT_TRUE(board.faults().empty()) << (board.faults().empty() ? "" : board.faults()[0].describe());
    EXPECT_TRUE(board.guest_errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Exceptions, SysTickLatency,
                         ::testing::Values(Body{"integer_adds", {thumb::adds_imm(0, 1)}, false},
                                           Body{"fp_vadd", {0xEE30, 0x0A20}, true}), // vadd.f32 s0, s0, s1
                         CaseName());

} // namespace
