// Fast-forward of waiting loops (loop_skip.h works out the guest's side):
// at a loop head's entry, the passes that change nothing but a counter
// and that nothing else can interleave with are skipped at once, time and
// the instruction count charged as the passes would have been, one by
// one. The pass that ends the loop, and any pass near a deadline or the
// run's limit, run on the engine. TRELLOW_FAST_FORWARD=0 turns it off.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/board/board_impl.h"

namespace trellow::sim {
namespace {

constexpr std::size_t kMostBlocks = 4;
// A head whose looks skip fewer passes than this, so many times in a row,
// is left alone for good: a loop of a few passes a time (a short random
// delay, a poll between close events) costs more looked at than run.
constexpr std::uint64_t kWorthwhilePasses = 32;
constexpr std::uint8_t kPoorLooks = 8;

// Follows the pass from the head, over blocks the model has seen: each
// block goes on at its unconditional branch's target or its end, and the
// one conditional branch both ways, to find which one comes round.
// `unseen`: a block on the way is not known (yet).
bool walk(const BlockModel& model, const BlockInfo& head, std::uint32_t at, std::vector<const BlockInfo*>& pass,
          std::optional<bool>& continue_taken, bool& unseen)
{
    if (at == head.address && !pass.empty()) return true;
    if (pass.size() == kMostBlocks) return false;
    const BlockInfo* b = pass.empty() ? &head : model.find_at(at);
    if (b == nullptr) return unseen = true, false;
    if (b->instructions.empty() || b->rewritable || b->first_fp || b->self_loop || b->sev || b->exclusive_load ||
        b->waits != BlockInfo::Wait::None)
        return false;
    pass.push_back(b);
    const LoopOp& last = b->instructions.back().loop;
    bool found = false;
    if (last.kind != LoopOp::Kind::Branch) found = last.kind != LoopOp::Kind::Other && walk(model, head, b->end(), pass, continue_taken, unseen);
    else if (last.cond == 0 || last.cond == 15) found = walk(model, head, last.target, pass, continue_taken, unseen);
    else if (!continue_taken) {
        for (const bool taken : {true, false}) {
            continue_taken = taken;
            if (walk(model, head, taken ? last.target : b->end(), pass, continue_taken, unseen)) return true;
        }
        continue_taken.reset();
    }
    if (!found) pass.pop_back();
    return found;
}

} // namespace

bool fast_forward_enabled()
{
    const char* v = std::getenv("TRELLOW_FAST_FORWARD");
    return v == nullptr || std::string_view(v) != "0";
}

// Nothing but the loop's own passes may happen over the skipped ones.
// Anything a pass's fetches or accesses would meet one by one (a hook, a
// per-access check, a cost that is not the block model's) belongs here.
bool Board::Impl::loop_skip_allowed(std::span<const BlockInfo* const> pass) const
{
    if (stepping || !no_stop_asked() || interrupt->load(std::memory_order_relaxed) || stops.deadline_end ||
        stops.deadline_at || after_access || engine.memory_hooked())
        return false;
    // An IT block under way: the head's instructions would not all run.
    if ((engine.reg(CoreReg::XPSR) & 0x0600'FC00u) != 0) return false;
    const std::uint32_t ccr = chip.scb().ccr();
    for (const BlockInfo* b : pass) {
        if (breakpoints.lower_bound(b->address) != breakpoints.lower_bound(b->end())) return false;
        if (check_hooks.lower_bound(b->address) != check_hooks.lower_bound(b->end())) return false;
        for (const Instruction& insn : b->instructions)
            if (check_applies(insn.check, ccr)) return false;
    }
    return true;
}

void Board::Impl::fast_forward_loop(const BlockInfo& head)
{
    std::vector<const BlockInfo*> pass;
    std::optional<bool> continue_taken;
    bool unseen = false;
    if (!walk(timing.blocks(), head, head.address, pass, continue_taken, unseen) || !continue_taken) {
        // Not a loop, or not one yet: its blocks may still be to come.
        if (head.loop_head == BlockInfo::LoopHead::Unknown && (!unseen || ++head.loop_looks >= 4))
            head.loop_head = BlockInfo::LoopHead::No;
        return;
    }
    // Every way out from here but a worthwhile skip counts against the head.
    struct Look {
        const BlockInfo& head;
        bool worthwhile = false;
        ~Look()
        {
            if (worthwhile) head.loop_poor = 0;
            else if (++head.loop_poor >= kPoorLooks) head.loop_head = BlockInfo::LoopHead::No;
        }
    } look{head};
    if (!loop_skip_allowed(pass)) return;
    const std::optional<Cycles> cycles = timing.pass_cycles(pass);
    if (!cycles || *cycles == 0) return;
    // Whole passes that end before the next deadline or the run's limit,
    // with two to spare: the ones near it run and meet it as they would.
    const Cycles now = clock.now();
    Cycles until = cycle_target;
    if (const std::optional<Cycles> next = clock.next_deadline()) until = std::min(until, *next);
    if (until <= now || (until - now) / *cycles <= 3) return;
    const std::uint64_t most = (until - now) / *cycles - 2;

    std::vector<LoopBlockView> views;
    std::vector<std::vector<LoopOp>> ops(pass.size());
    std::vector<std::vector<std::uint32_t>> addresses(pass.size());
    std::uint64_t instructions = 0;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        for (const Instruction& insn : pass[i]->instructions) {
            ops[i].push_back(insn.loop);
            addresses[i].push_back(insn.address);
        }
        instructions += pass[i]->count;
        views.push_back({pass[i]->address, pass[i]->end(), ops[i], addresses[i]});
    }
    const Region& sram = region("SRAM");
    const Region& flash = region("FLASH");
    std::uint8_t* sram_host = bus.memory(sram);
    const std::uint8_t* flash_host = bus.memory(flash);
    LoopState state;
    state.reg = [this](unsigned r) { return engine.reg(static_cast<CoreReg>(r)); };
    state.memory = [&](std::uint32_t a, unsigned width, bool store, std::uint32_t& value) {
        value = 0;
        if (sram.contains(a) && a + width <= sram.end()) {
            if (store && engine.code_translated_at(a)) return false;
            std::memcpy(&value, sram_host + (a - sram.base), width);
            return true;
        }
        if (store || !flash.contains(a) || a + width > flash.end()) return false;
        std::memcpy(&value, flash_host + (a - flash.base), width);
        return true;
    };
    LoopPlan plan = plan_loop_skip(views, *continue_taken, state, most);
    // A poll on a peripheral flag waits for the next event. The accesses
    // it skips are not made, so not while accesses are traced: then it
    // runs pass by pass (and is looked at again next time).
    if (!plan.skip && plan.refusal == LoopRefusal::Shape) {
        const bool traced = tracing || register_accessed.heard();
        state.steady = [&](std::uint32_t a, unsigned width) -> std::optional<std::uint32_t> {
            const Bus::Target t = Bus::target(a);
            if (t.region == nullptr || t.bit || !t.region->modelled() || t.region->kind != RegionKind::Peripheral)
                return std::nullopt;
            return chip.at(*t.region).steady_value(a - t.region->base, width);
        };
        plan = plan_poll_skip(views, *continue_taken, state, traced ? 0 : most);
    }
    if (!plan.skip) {
        if (plan.refusal == LoopRefusal::Shape) head.loop_head = BlockInfo::LoopHead::No;
        return;
    }
    head.loop_head = BlockInfo::LoopHead::Head;
    look.worthwhile = plan.skip->passes >= kWorthwhilePasses;
    for (const LoopSkip::Reg& r : plan.skip->regs) engine.set_reg(static_cast<CoreReg>(r.reg), r.value);
    for (const LoopSkip::Slot& s : plan.skip->slots) std::memcpy(sram_host + (s.address - sram.base), &s.value, s.width);
    timing.skip_passes(plan.skip->passes, *cycles, instructions);
    ++loops_skipped;
}

} // namespace trellow::sim
