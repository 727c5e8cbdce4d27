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
constexpr std::uint32_t kIser0 = 0xE000'E100, kVtor = 0xE000'ED08;
constexpr unsigned kWdtIrq = 3;
// A period that is no multiple of the loop's, so the wraps walk through it.
constexpr std::uint32_t kReload = 1000;
constexpr unsigned kBodyLength = 120;
constexpr unsigned kEntryCycles = 12;

struct Body {
    const char* name;
    std::vector<std::uint16_t> instruction; // repeated through the loop
    bool fp;
    unsigned cycles; // what one of them costs in a run of them
    unsigned wraps = 400;
};

// A register store the set-up makes.
struct Store {
    std::uint32_t address, value;
    bool halfword = false;
};

// The set-up's stores, then a loop of one straight block (the body
// instruction kBodyLength times and the branch back) that `vector`'s
// handler interrupts; r2 holds `r2` throughout.
struct LoopProgram {
    TinyProgram program{{}};
    std::uint32_t loop = 0, handler = 0;

    LoopProgram(std::vector<Store> setup, const Body& body, const std::vector<std::uint16_t>& handler_code,
                std::uint32_t r2)
    {
        std::vector<std::uint16_t> code;
        std::vector<std::uint32_t> literals;
        std::vector<std::pair<std::size_t, unsigned>> loads; // halfword index, register; literal k for the k-th
        auto load = [&](unsigned rd, std::uint32_t value) {
            loads.push_back({code.size(), rd});
            literals.push_back(value);
            code.push_back(0);
        };
        if (body.fp) setup.insert(setup.begin(), Store{kCpacr, kFpFull});
        load(2, r2);
        for (const Store& st : setup) {
            load(3, st.address);
            load(1, st.value);
            code.push_back(st.halfword ? thumb::strh(1, 3) : thumb::str(1, 3));
        }
        code.push_back(0xE7FF); // b to the next instruction: the loop is a block of its own
        const std::size_t loop_index = code.size();
        for (unsigned i = 0; i < kBodyLength; ++i) code.insert(code.end(), body.instruction.begin(), body.instruction.end());
        const auto back = static_cast<std::int32_t>(loop_index) - static_cast<std::int32_t>(code.size() + 2);
        code.push_back(static_cast<std::uint16_t>(0xE000 | (static_cast<std::uint32_t>(back) & 0x7FF))); // b loop
        const std::size_t handler_index = code.size();
        code.insert(code.end(), handler_code.begin(), handler_code.end());
        program = TinyProgram(code, literals);
        for (std::size_t k = 0; k < loads.size(); ++k)
            code[loads[k].first] = program.ldr_literal(loads[k].second, loads[k].first, k);
        program = TinyProgram(code, literals);
        loop = program.address(loop_index);
        handler = program.address(handler_index);
    }
};

// SysTick interrupts every kReload + 1 cycles; its handler reads CVR
// first thing and returns.
LoopProgram systick_program(const Body& body)
{
    return LoopProgram({{kSystRvr, kReload}, {kSystCvr, 0}, {kSystCsr, 7}}, // ENABLE, TICKINT, CLKSOURCE
                       body, {thumb::ldr(1, 2), thumb::kBxLr}, kSystCvr);
}

class SysTickLatency : public ::testing::TestWithParam<Body> {};

// Each wrap is taken at the next instruction boundary: one that falls on a
// boundary 12 cycles after it, one that falls inside an instruction once
// that has completed. One in the branch back waits for it (a taken branch
// is 1 + refill) and returns to the loop's head.
TEST_P(SysTickLatency, IsTwelveCyclesFromTheNextBoundaryAtEveryPhaseOfALongBlock)
{
    const LoopProgram p = systick_program(GetParam());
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
    stop.cycles = Cycles{GetParam().wraps} * (kReload + 1);
    board.run(stop);

    std::ostringstream seen;
    for (const auto& [latency, n] : in_body) seen << latency << ":" << n << " ";
    seen << "| at the loop's head ";
    for (const auto& [latency, n] : at_head) seen << latency << ":" << n << " ";
    unsigned wraps = 0;
    for (const auto& [latency, n] : in_body) wraps += n;
    EXPECT_GT(wraps, GetParam().wraps * 3 / 4) << seen.str();
    // Every phase of the instruction comes round.
    EXPECT_EQ(in_body.size(), GetParam().cycles) << seen.str();
    EXPECT_EQ(in_body.begin()->first, kEntryCycles) << seen.str();
    EXPECT_EQ(in_body.rbegin()->first, kEntryCycles + GetParam().cycles - 1) << seen.str();
    for (const auto& [latency, n] : at_head) {
        EXPECT_GE(latency, kEntryCycles) << seen.str();
        EXPECT_LT(latency, kEntryCycles + 4) << "no more than the branch's own cycles: " << seen.str();
    }
    EXPECT_TRUE(board.faults().empty()) << (board.faults().empty() ? "" : board.faults()[0].describe());
    EXPECT_TRUE(board.guest_errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Exceptions, SysTickLatency,
                         ::testing::Values(Body{"integer_adds", {thumb::adds_imm(0, 1)}, false, 1},
                                           Body{"fp_vadd", {0xEE30, 0x0A20}, true, 1}, // vadd.f32 s0, s0, s1
                                           Body{"integer_mla", {0xFB01, 0x0002}, false, 2}, // mla r0, r1, r2, r0
                                           // Each wrap translates the 242-byte loop twice more: the
                                           // board flushes the engine's translations every 4,000
                                           // or so, and goes on as before.
                                           Body{"through_translation_flushes", {thumb::adds_imm(0, 1)}, false, 1, 12'000}),
                         CaseName());

// The same for an interrupt line: WDT_A's interval timer, every 64 SMCLK
// cycles (MCLK's at reset), its vector in a table in SRAM.
TEST(ExceptionLatency, PeripheralInterruptIsTakenTwelveCyclesAfterItsDeadline)
{
    constexpr std::uint32_t kTable = 0x2000'0000;
    constexpr std::uint32_t kInterval = 64;
    const Body adds{"integer_adds", {thumb::adds_imm(0, 1)}, false, 1};
    // The handler's address is known only once the program is laid out.
    auto build = [&](std::uint32_t handler) {
        return LoopProgram({{kTable + 4 * (16 + kWdtIrq), handler | 1u}, {kVtor, kTable}, {kIser0, 1u << kWdtIrq},
                            {kWdtCtl, 0x5A1F, true}}, // password, interval mode, SMCLK, count cleared, 2^6
                           adds, {thumb::kBxLr}, 0);
    };
    const LoopProgram p = build(build(0).handler);
    auto board = boot(p.program, "latency_wdt_interval");
    Cycles started = 0;
    board->trace_accesses([&](const PeripheralAccess& a) {
        if (a.address == kWdtCtl && a.write) started = a.cycle;
    });
    std::map<Cycles, unsigned> in_body; // cycles after a deadline -> entries
    unsigned at_head = 0;
    board->on_exception().listen([&](const ExceptionEvent& e) {
        if (!e.entry) return;
        ASSERT_EQ(e.number, 16 + kWdtIrq);
        if (e.pc == p.loop) ++at_head;
        else ++in_body[(e.cycle - started) % kInterval];
    });
    StopWhen stop;
    stop.cycles = 200 * kInterval;
    board->run(stop);
    ASSERT_NE(started, 0u);
    std::ostringstream seen;
    for (const auto& [latency, n] : in_body) seen << latency << ":" << n << " ";
    EXPECT_EQ(in_body.size(), 1u) << seen.str();
    EXPECT_EQ(in_body.begin()->first, kEntryCycles) << seen.str();
    EXPECT_GT(in_body.begin()->second, 100u) << seen.str() << "| at the loop's head " << at_head;
    EXPECT_TRUE(board->faults().empty());
}

} // namespace
