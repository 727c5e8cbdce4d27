#include "sim/board.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "sim/core/block_timing.h"
#include "sim/core/bus.h"
#include "sim/core/core_checks.h"
#include "sim/core/engine.h"
#include "sim/core/exceptions.h"
#include "sim/core/hex.h"
#include "sim/core/stack_scan.h"
#include "sim/memory_map.h"
#include "sim/peripherals/chip.h"
#include "sim/recorder.h"
#include "sim/serial_host.h"

namespace trellow::sim {
namespace {

constexpr std::uint32_t kNever = Engine::kNoStop;
constexpr std::uint32_t kReturnAddress = 0x1FFF'FFF0; // call(): nothing is mapped here
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr unsigned kEngineBkpt = 7;               // the engine's number for a BKPT it met
const std::atomic<bool> kNeverInterrupted{false};

} // namespace

// The board wires the layers together: the engine reports blocks, failed
// accesses and core exceptions to it, the bus the accesses it refuses and
// debugger writes to code, and the exception model reaches the core and the
// system control block through it. What is left here is the run loop's own
// state.
struct Board::Impl final : EngineListener, Bus::Host, CoreAccess {
    explicit Impl(const std::filesystem::path& path);

    // --- from inside Engine::start() ---
    // Most blocks only move time on: a plain block seen before, no stop
    // due, no deadline reached. That case is all inline here and cannot
    // throw (it allocates nothing); block() does the rest (and the same for
    // that case) under the engine's guard.
    static void on_block(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self)
    {
        Impl& s = *static_cast<Impl*>(self);
        const auto a = static_cast<std::uint32_t>(address);
        if (s.no_stop_asked() && s.timing.enter_plain(a, size, s.cycle_target)) [[likely]]
            return;
        on_other_block(uc, a, size, s);
    }
    // Out of line so that the common case above saves no registers.
    [[gnu::noinline]] static void on_other_block(uc_struct* uc, std::uint32_t a, std::uint32_t size, Impl& s)
    {
        Engine::guarded(uc, [&] { s.block(a, size); });
    }
    // None of block()'s stops but the cycle target can be due, and no
    // exception is pending that might preempt.
    bool no_stop_asked() const
    {
        return !stepping && !watch_hit && !recorder.reset_requested() && recorder.lines() < line_target &&
               !interrupt->load(std::memory_order_relaxed) && !chip.nvic.attention();
    }
    [[gnu::noinline]] void block(std::uint32_t address, std::uint32_t size);
    void failed_access(FailedAccess kind, std::uint32_t address, unsigned size) override;
    void core_exception(unsigned number) override { pending_exception = number; }
    void code_hook(std::uint32_t address) override;
    void memory_hook(std::uint32_t address, unsigned size, bool write) override;
    void instruction_hook(std::uint32_t address) override;

    // --- Bus::Host ---
    void data_fault(std::uint32_t address, bool store, const std::string& cause, std::uint32_t pc) override;
    void code_changed(std::uint32_t begin, std::uint32_t end) override { reload_code(begin, end); }
    bool privileged() const override
    {
        return (engine.reg(CoreReg::CONTROL) & 1u) == 0 || (engine.reg(CoreReg::IPSR) & 0x1FFu) != 0;
    }

    // --- CoreAccess ---
    std::uint32_t reg(CoreReg r) const override { return engine.reg(r); }
    void set_reg(CoreReg r, std::uint32_t value) override { engine.set_reg(r, value); }
    void read_core(std::uint32_t out[16]) const override { engine.read_core(out); }
    std::uint32_t load32(std::uint32_t a) const override { return engine.load32(a); }
    void store32(std::uint32_t a, std::uint32_t v) override { engine.store32(a, v); }
    std::uint32_t vtor() const override { return chip.scb.vtor(); }
    std::uint32_t ccr() const override { return chip.scb.ccr(); }
    std::uint32_t shcsr() const override { return chip.scb.shcsr(); }
    void record_fault(const Scb::FaultStatus& status) override { chip.scb.record_fault(status); }
    std::uint32_t fpccr() const override { return chip.fpu.fpccr(); }
    std::uint32_t fpcar() const override { return chip.fpu.fpcar(); }
    void set_fpccr(std::uint32_t value) override { chip.fpu.set_fpccr(value); }
    void set_fpcar(std::uint32_t value) override { chip.fpu.set_fpcar(value); }
    Cycles now() const override { return clock.now(); }
    void charge(Cycles c) override { clock.advance_by(c); }
    std::string where(std::uint32_t pc) const override { return image.describe(pc); }

    // --- running ---
    RunResult run(const StopWhen& stop, std::optional<std::uint32_t> until, StopReason at_until, bool step = false);
    RunResult result(StopReason reason);
    std::uint32_t pc() const { return engine.pc(); }
    void stop_here(StopReason reason, std::uint32_t at);
    StopReason reset_reason() const
    {
        return recorder.reset_requested() == Recorder::Reset::Software ? StopReason::SoftwareReset
                                                                       : StopReason::WatchdogReset;
    }

    // Code under [begin, end) changed behind the engine's back.
    void reload_code(std::uint32_t begin, std::uint32_t end)
    {
        engine.invalidate(begin, end);
        timing.forget_code();
    }
    void power_on_memory();
    // Translated code calls only the hooks it was translated with.
    void invalidate_all_code()
    {
        for (const Region& r : kMemoryMap)
            if (r.executable) engine.invalidate(r.base, r.end());
    }

    ElfImage image;
    VirtualClock clock;
    GuestErrorLog errors;
    Recorder recorder{clock};
    PeripheralContext ctx{clock, errors, recorder};
    Chip chip{ctx};
    Engine engine{*this, &Impl::on_block, this};
    BlockTiming timing{engine, clock};
    Bus bus{engine, chip, timing, clock, *this};
    ExceptionModel exceptions{*this, chip.nvic};
    SerialHost host{clock};
    bool pressed[2] = {};

    void set_button(Button b, bool down)
    {
        pressed[static_cast<unsigned>(b)] = down;
        chip.dio.drive(1, b == Button::S1 ? 1 : 4, down ? std::optional<bool>(false) : std::nullopt);
    }
    void schedule_seconds(double seconds, std::function<void()> action)
    {
        const double left = seconds - clock.seconds();
        if (left <= 0) return action();
        // Rechecked when due: MCLK may have changed on the way.
        const Cycles in = std::max<Cycles>(1, static_cast<Cycles>(std::ceil(left * clock.mclk_hz())));
        clock.schedule_in(in, [this, seconds, action = std::move(action)]() mutable {
            schedule_seconds(seconds, std::move(action));
        });
    }

    std::uint32_t sram_pattern = kDefaultSramPattern;
    struct Preset {
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
    };
    std::vector<Preset> presets;
    bool powered = false;
    // call(): a fetch from kReturnAddress is the function returning, not a
    // fault. Caught as the failed fetch it is rather than as a stop address:
    // the engine would cache a stop there that a later run could not remove
    // (nothing is mapped to find it by) and would spin on.
    bool in_call = false;
    bool call_returned = false;
    std::map<std::uint32_t, Engine::Hook> breakpoints;
    // Instructions whose core checks run from a code hook (see
    // core_checks.h). A hook stays once added: it checks CCR as it runs, and
    // an instruction that changed under it is looked up afresh.
    std::map<std::uint32_t, Engine::Hook> check_hooks;
    // Check sites of the block about to run that have no hook yet: the run
    // loop adds them, and the block runs again, translated with them.
    std::vector<std::uint32_t> hooks_wanted;
    bool want_check_hooks(const BlockInfo& b)
    {
        const std::uint32_t ccr = chip.scb.ccr();
        for (const Instruction& insn : b.instructions)
            if (check_applies(insn.check, ccr) && !check_hooks.contains(insn.address)) hooks_wanted.push_back(insn.address);
        return !hooks_wanted.empty();
    }
    void run_check(std::uint32_t address);
    // CCR.BFHFNMIGN at priority -1 or -2: a precise data bus fault is not
    // taken, the access reads zero and a store is lost.
    bool bus_faults_ignored() const
    {
        return (chip.scb.ccr() & Scb::BFHFNMIGN) != 0 && exceptions.execution_priority() < 0;
    }
    // An ignored access to where nothing is mapped: the engine stops on
    // it, and the run loop makes the instruction again over zeroed memory.
    struct IgnoredAccess {
        std::uint32_t pc, next; // the instruction
        std::uint32_t first, last; // all it accesses
    };
    std::optional<IgnoredAccess> ignored_access;
    IgnoredAccess ignored(std::uint32_t pc, std::uint32_t address, unsigned size) const;
    void make_ignored_access(const IgnoredAccess& access);
    bool debugger_attached = false; // BKPT halts (Breakpoint) instead of faulting
    Watchpoints watchpoints;
    std::array<Engine::Hook, Watchpoints::kComparators> watch_hooks{};
    std::optional<Engine::Hook> after_access; // set while any watchpoint is
    std::optional<WatchHit> watch_hit; // this run's, first one first

    // Per run(): set by the hooks, read by the run loop.
    Cycles cycle_target = 0;
    std::uint64_t line_target = 0;
    const std::atomic<bool>* interrupt = &kNeverInterrupted; // never null: one test less between blocks
    bool wait_when_parked = false;
    bool stepping = false;
    std::optional<StopReason> stop_reason;
    std::optional<DetectedFault> pending_fault;
    std::optional<std::uint32_t> nocp_at;
    std::optional<unsigned> pending_exception;
    // The block hook found an exception ready to preempt.
    bool exception_due = false;
    // The last block's wait instruction and the address after it: the
    // engine stops there by itself.
    BlockInfo::Wait waits = BlockInfo::Wait::None;
    std::uint32_t wait_end = 0;
    // How a sleep ended.
    enum class Woken { Yes, NoSource, Stopped };
    Woken sleep(bool wfe);
    bool slept_for_good = false;
    // The block at `at` will not run after all: nothing of it to charge.
    void stop_before(std::uint32_t at)
    {
        timing.abandon();
        engine.stop_before(at);
    }
    void stop_for_exception(std::uint32_t at)
    {
        exception_due = true;
        stop_before(at);
    }
};

Board::Impl::Impl(const std::filesystem::path& path)
    : image(ElfImage::load(path, {{region(Device::Flash).base, region(Device::Flash).size},
                                  {region(Device::Sram).base, region(Device::Sram).size}}))
{
    for (const Segment& s : image.segments())
        if (region(Device::Flash).contains(s.address))
            std::memcpy(bus.memory(Device::Flash) + s.address, s.bytes.data(), s.bytes.size());
    const Region& sram = region(Device::Sram);
    engine.fast_stores(sram.base, bus.memory(Device::Sram), sram.size);
    timing.watch(sram.base, bus.memory(Device::Sram), sram.size);
    chip.scb.set_core_view(exceptions);
    chip.nvic.on_pend([this] {
        if (chip.scb.scr() & Scb::SEVONPEND) exceptions.set_event();
    });
    chip.uart.attach(&host);
    // Every block is looked at again for the check sites it now needs.
    chip.scb.on_traps_changed([this] { timing.look_again(); });
}

void Board::Impl::data_fault(std::uint32_t address, bool store, const std::string& cause, std::uint32_t pc)
{
    // A second report for the same stop (the engine may retry) keeps the first.
    if (pending_fault) return;
    // A peripheral window's access: it reads zero and drops a store already.
    if (bus_faults_ignored()) return;
    Scb::FaultStatus status;
    status.cfsr = Scb::PRECISERR;
    status.bfar = address;
    // The chip has something there the board does not model: the firmware
    // may well be right.
    const UnmodelledBlock* missing = region_at(address) == nullptr ? unmodelled_at(address) : nullptr;
    const std::string why = missing != nullptr ? std::string(missing->name) + ": not modelled" : cause;
    pending_fault = DetectedFault{FaultKind::Bus, why + (store ? " (write)" : " (read)"), pc, address, status};
    engine.stop();
}

void Board::Impl::failed_access(FailedAccess kind, std::uint32_t a, unsigned size)
{
    switch (kind) {
    case FailedAccess::FetchUnmapped:
        if (in_call && a == kReturnAddress) {
            call_returned = true;
            break;
        }
        [[fallthrough]];
    case FailedAccess::FetchProtected: {
        Scb::FaultStatus status;
        status.cfsr = Scb::IBUSERR;
        pending_fault = DetectedFault{FaultKind::Bus, "instruction fetch", a, a, status};
        break;
    }
    case FailedAccess::WriteProtected:
    case FailedAccess::WriteUnmapped:
    case FailedAccess::Read: {
        if (pending_fault) break;
        const bool store = kind != FailedAccess::Read;
        const std::uint32_t at = timing.attribute(a, size, store);
        if (kind != FailedAccess::WriteProtected && bus_faults_ignored()) {
            if (!ignored_access) ignored_access = ignored(at, a, size);
            break;
        }
        const char* cause = kind == FailedAccess::WriteProtected ? "store to read-only memory" : "precise data access";
        data_fault(a, store, cause, at);
        break;
    }
    }
}

Board::Impl::IgnoredAccess Board::Impl::ignored(std::uint32_t pc, std::uint32_t address, unsigned size) const
{
    IgnoredAccess ia{pc, pc + 4, address, address + (size - 1)};
    const BlockInfo* b = timing.current();
    for (const Instruction& insn : b ? b->instructions : std::vector<Instruction>{}) {
        if (insn.address != pc) continue;
        ia.next = pc + insn.size;
        if (insn.memory) {
            std::uint32_t regs[16];
            engine.read_core(regs);
            const AccessRange r = access_range(insn, regs);
            ia.first = std::min(ia.first, r.low);
            ia.last = std::max(ia.last, r.low + (std::max(r.length, 1u) - 1));
        }
    }
    return ia;
}

void Board::Impl::make_ignored_access(const IgnoredAccess& ia)
{
    timing.finish(ia.pc);
    engine.set_reg(CoreReg::PC, ia.pc);
    engine.start_over_holes(ia.pc, ia.next, ia.first, ia.last);
    timing.finish(pc());
    // It failed again, somewhere the instruction was not expected to reach:
    // take that as the fault it would be without the flag.
    if (ignored_access && pc() == ia.pc) {
        Scb::FaultStatus status;
        status.cfsr = Scb::PRECISERR;
        status.bfar = ignored_access->first;
        exceptions.take({FaultKind::Bus, "precise data access", ia.pc, ignored_access->first, status});
    }
}

void Board::Impl::stop_here(StopReason reason, std::uint32_t at)
{
    stop_reason = reason;
    stop_before(at);
}

// Runs between blocks: the previous block is complete, this one not begun.
void Board::Impl::block(std::uint32_t address, std::uint32_t size)
{
    engine.note_code(address, size);
    const bool continued = timing.in_block();
    const BlockInfo& b = timing.enter(address, size);

    if (watch_hit) return stop_here(StopReason::Watchpoint, address); // made by the block before's last instruction
    if (recorder.reset_requested()) return stop_here(reset_reason(), address);
    if (recorder.lines() >= line_target) return stop_here(StopReason::Lines, address);
    if (clock.now() >= cycle_target) return stop_here(StopReason::Elapsed, address);
    if (stepping && continued) return stop_here(StopReason::Stepped, address);
    if (interrupt->load(std::memory_order_relaxed)) return stop_here(StopReason::Interrupted, address);
    if (exceptions.ready()) return stop_for_exception(address);
    // Not begun: it runs again, translated with its hooks.
    if (b.checks != 0 && want_check_hooks(b)) [[unlikely]] return stop_before(address);
    // A wait ends the block and the engine stops after it, so what the last
    // block waited on holds until the run loop looks.
    if (b.sev || b.waits != BlockInfo::Wait::None) [[unlikely]] {
        if (b.sev) exceptions.set_event();
        waits = b.waits;
        wait_end = b.end();
    }
    if (b.first_fp) {
        if (!chip.scb.fpu_enabled()) {
            nocp_at = *b.first_fp;
            stop_reason.reset();
            return stop_before(address);
        }
        exceptions.fp_instruction();
    }
    // A step runs the branch once; a breakpoint on the loop stops there.
    if (b.self_loop && !stepping && !breakpoints.contains(address)) {
        // Spinning on itself: nothing changes until the next deadline.
        const std::optional<Cycles> next = clock.next_deadline();
        if (!next && !(wait_when_parked && cycle_target != UINT64_MAX)) return stop_here(StopReason::Parked, address);
        clock.advance_to(next ? std::min(*next, cycle_target) : cycle_target);
        timing.restart();
        if (recorder.reset_requested()) return stop_here(reset_reason(), address);
        if (recorder.lines() >= line_target) return stop_here(StopReason::Lines, address);
        if (clock.now() >= cycle_target) return stop_here(StopReason::Elapsed, address);
        if (exceptions.ready()) return stop_for_exception(address);
    }
}

// A watched access is noted as it is made and stops the run before the
// next instruction: a stop from inside an access would wait for the block's end.
void Board::Impl::memory_hook(std::uint32_t address, unsigned size, bool write)
{
    if (watch_hit) return;
    watch_hit = watchpoints.match(address, size, write);
}

void Board::Impl::instruction_hook(std::uint32_t)
{
    if (!watch_hit || stop_reason || nocp_at) return;
    stop_reason = StopReason::Watchpoint;
    engine.stop();
}

void Board::Impl::code_hook(std::uint32_t address)
{
    // A stop the block hook already asked for, or a pass that only runs up
    // to a denied FP instruction, outranks a breakpoint. A breakpoint comes
    // before what the instruction would fault with.
    if (!(stepping || stop_reason || nocp_at) && breakpoints.contains(address)) {
        stop_reason = StopReason::Breakpoint;
        engine.stop();
        return;
    }
    if (!pending_fault && check_hooks.contains(address)) run_check(address);
}

void Board::Impl::run_check(std::uint32_t address)
{
    const BlockInfo* b = timing.current();
    if (b == nullptr) return;
    for (const Instruction& insn : b->instructions) {
        if (insn.address != address) continue;
        std::uint32_t regs[16];
        engine.read_core(regs);
        const CheckFault f = sim::run_check(insn, regs, engine.reg(CoreReg::XPSR), chip.scb.ccr());
        if (f.kind == CheckFault::Kind::None) return;
        const bool unaligned = f.kind == CheckFault::Kind::Unaligned;
        Scb::FaultStatus status;
        status.cfsr = unaligned ? Scb::UNALIGNED : Scb::DIVBYZERO;
        pending_fault = DetectedFault{FaultKind::Usage, unaligned ? "unaligned access" : "division by zero", address,
                                      unaligned ? std::optional<std::uint32_t>(f.address) : std::nullopt, status};
        engine.stop();
        return;
    }
}

void Board::Impl::power_on_memory()
{
    const Region& ram = region(Device::Sram);
    std::uint8_t* sram = bus.memory(Device::Sram);
    for (std::size_t i = 0; i + 4 <= ram.size; i += 4) std::memcpy(sram + i, &sram_pattern, 4);
    for (const Segment& s : image.segments())
        if (ram.contains(s.address)) std::memcpy(sram + (s.address - ram.base), s.bytes.data(), s.bytes.size());
    reload_code(ram.base, ram.end());
}

// ---------------------------------------------------------------- running

// Asleep, time jumps from event to event until something wakes the core:
// for WFI an exception that would preempt were PRIMASK clear, for WFE one
// that preempts or the event register. No event left and nothing to wake
// it: it sleeps for good.
Board::Impl::Woken Board::Impl::sleep(bool wfe)
{
    slept_for_good = false;
    for (;;) {
        if (wfe ? (exceptions.consume_event() || exceptions.ready()) : exceptions.ready(false).has_value())
            return Woken::Yes;
        if (recorder.reset_requested()) return stop_reason = reset_reason(), Woken::Stopped;
        if (recorder.lines() >= line_target) return stop_reason = StopReason::Lines, Woken::Stopped;
        if (clock.now() >= cycle_target) return stop_reason = StopReason::Elapsed, Woken::Stopped;
        const std::optional<Cycles> next = clock.next_deadline();
        if (!next) {
            slept_for_good = true;
            return Woken::NoSource;
        }
        clock.advance_to(std::min(*next, cycle_target));
    }
}

RunResult Board::Impl::result(StopReason reason)
{
    RunResult r;
    r.reason = reason;
    r.cycles = clock.now();
    r.pc = pc();
    r.where = image.describe(r.pc);
    r.asleep = reason == StopReason::Parked && std::exchange(slept_for_good, false);
    const EventLog<Fault>& faults = exceptions.fault_log();
    if (!faults.empty() && (reason == StopReason::Fault || reason == StopReason::Lockup || reason == StopReason::Parked))
        r.fault = faults.back();
    return r;
}

RunResult Board::Impl::run(const StopWhen& stop, std::optional<std::uint32_t> until, StopReason at_until, bool step)
{
    if (!powered) throw std::logic_error("the board is powered off: reset() it first");
    if (exceptions.locked_up()) return result(StopReason::Lockup);
    stepping = step;
    interrupt = stop.interrupt ? stop.interrupt : &kNeverInterrupted;
    wait_when_parked = stop.wait_when_parked;
    const Cycles start = clock.now();
    const double start_seconds = clock.seconds();
    line_target = stop.lines ? recorder.lines() + *stop.lines : UINT64_MAX;
    const std::uint64_t faults_before = exceptions.fault_log().count();
    watch_hit.reset();

    for (;;) {
        // A watched access in a pass that ended otherwise (an exception entered) stops here.
        if (watch_hit) return result(StopReason::Watchpoint);
        cycle_target = stop.cycles ? start + *stop.cycles : UINT64_MAX;
        if (stop.seconds) {
            const double left = start_seconds + *stop.seconds - clock.seconds();
            if (left <= 0) return result(StopReason::Elapsed);
            cycle_target = std::min(cycle_target, clock.now() + static_cast<Cycles>(std::ceil(left * clock.mclk_hz())));
        }
        stop_reason.reset();
        pending_fault.reset();
        pending_exception.reset();
        ignored_access.reset();
        exception_due = false;
        waits = BlockInfo::Wait::None;
        timing.abandon();
        const std::uint32_t begin = pc();
        if (until && begin == *until) return result(at_until);
        std::uint32_t end = until.value_or(kNever);
        // The last pass stopped at a block with an FP instruction the CPACR
        // denies: this one runs the block up to it.
        const std::optional<std::uint32_t> fp_stop = std::exchange(nocp_at, std::nullopt);
        if (fp_stop && !(until && *until >= begin && *until < *fp_stop)) end = *fp_stop;

        const Engine::Stop engine_stop = engine.start(begin, end);

        if (std::exchange(call_returned, false)) {
            timing.finish(kNever); // the whole block that returned
            return result(StopReason::Returned);
        }
        if (pending_fault) {
            // A failed fetch comes after the whole block that branched there.
            timing.finish(pending_fault->status.cfsr == Scb::IBUSERR ? kNever : pending_fault->pc);
            exceptions.take(*pending_fault);
        } else if (ignored_access) {
            make_ignored_access(*std::exchange(ignored_access, std::nullopt));
        } else if (exception_due) {
            exceptions.take_ready(pc());
        } else if (!hooks_wanted.empty()) {
            for (std::uint32_t a : hooks_wanted)
                if (!check_hooks.contains(a)) check_hooks.emplace(a, engine.add_code_hook(a));
            hooks_wanted.clear();
            continue;
        } else if (engine_stop == Engine::Stop::InvalidInstruction &&
                   (waits == BlockInfo::Wait::Wfe || waits == BlockInfo::Wait::Yield) && pc() == wait_end) {
            // The engine stops after WFE and YIELD as if they were undefined.
            timing.finish(kNever);
            if (waits == BlockInfo::Wait::Wfe && !exceptions.consume_event()) {
                const Woken w = sleep(true);
                if (w == Woken::NoSource) return result(StopReason::Parked);
                if (w == Woken::Stopped) return result(*stop_reason);
            }
        } else if (engine_stop == Engine::Stop::InvalidInstruction) {
            const std::uint32_t at = pc();
            timing.finish(at);
            // A branch to an even address left the Thumb state: INVSTATE at
            // the target, whatever is there.
            const bool arm_state = (reg(CoreReg::XPSR) & kThumbBit) == 0;
            Scb::FaultStatus status;
            status.cfsr = arm_state ? Scb::INVSTATE : Scb::UNDEFINSTR;
            exceptions.take({FaultKind::Usage, arm_state ? "invalid state" : "undefined instruction", at, std::nullopt, status});
        } else if (pending_exception) {
            timing.finish(pc());
            // BKPT (the engine's exception 7) halts the core for a debugger, as halting debug does.
            if (*pending_exception == kEngineBkpt && debugger_attached) return result(StopReason::Breakpoint);
            exceptions.engine_exception(*pending_exception);
            if (exceptions.returned_to_thread() && (chip.scb.scr() & Scb::SLEEPONEXIT) && !exceptions.ready()) {
                const Woken w = sleep(false);
                if (w == Woken::NoSource) return result(StopReason::Parked);
                if (w == Woken::Stopped) return result(*stop_reason);
            }
        } else if (engine_stop == Engine::Stop::Error) {
            throw std::runtime_error("unicorn stopped: " + engine.error_text() + " at " + hex(pc()));
        } else if (stop_reason) {
            if (*stop_reason == StopReason::Elapsed && stop.seconds && clock.seconds() < start_seconds + *stop.seconds &&
                (!stop.cycles || clock.now() < start + *stop.cycles))
                continue; // MCLK changed on the way: the time target needs more cycles
            if (*stop_reason == StopReason::Breakpoint || *stop_reason == StopReason::Watchpoint) timing.finish(pc());
            return result(*stop_reason);
        } else if (fp_stop && pc() == *fp_stop) {
            timing.finish(*fp_stop);
            Scb::FaultStatus status;
            status.cfsr = Scb::NOCP;
            exceptions.take({FaultKind::Usage, "no coprocessor: floating point while CPACR denies CP10/CP11", *fp_stop,
                        std::nullopt, status});
        } else if (nocp_at) {
            continue; // stopped at the FP block's start: run its prefix next
        } else if (waits == BlockInfo::Wait::Wfi && pc() == wait_end) {
            timing.finish(kNever);
            const Woken w = sleep(false);
            if (w == Woken::NoSource) return result(StopReason::Parked);
            if (w == Woken::Stopped) return result(*stop_reason);
        } else {
            timing.finish(pc());
            if (until && pc() == *until) return result(at_until);
        }
        if (exceptions.locked_up()) return result(StopReason::Lockup);
        if ((stop.fault || step) && exceptions.fault_log().count() > faults_before) return result(StopReason::Fault);
        if (step) return result(StopReason::Stepped); // an exception was entered
    }
}

// ---------------------------------------------------------------- Board

Board::Board(const std::filesystem::path& elf) : impl_(std::make_unique<Impl>(elf)) {}
Board::~Board() = default;

const ElfImage& Board::image() const { return impl_->image; }

void Board::set_sram_pattern(std::uint32_t word) { impl_->sram_pattern = word; }

void Board::preset(std::uint32_t address, unsigned size, std::uint32_t value)
{
    const Bus::Target t = Bus::target(address);
    if (t.region->kind != RegionKind::Peripheral || t.bit)
        throw std::invalid_argument("preset: " + hex(address) + " is not a peripheral register");
    impl_->presets.push_back({address, size, value});
    if (impl_->powered) impl_->chip.at(t.region->device).preset(address - t.region->base, size, value);
}

void Board::set_tlv_word(std::uint32_t offset, std::uint32_t value) { impl_->chip.tlv.set_word(offset, value); }

void Board::reset()
{
    Impl& s = *impl_;
    s.clock.reset();
    s.errors.clear();
    s.recorder.clear();
    s.exceptions.reset();
    s.timing.reset();
    s.nocp_at.reset();
    s.host.clear();
    s.pressed[0] = s.pressed[1] = false;
    s.chip.reset();
    for (const Impl::Preset& p : s.presets) {
        const Region& r = *region_at(p.address);
        s.chip.at(r.device).preset(p.address - r.base, p.size, p.value);
    }
    s.power_on_memory();
    s.engine.restore_pristine();
    const std::uint32_t sp = s.load32(s.chip.scb.vtor());
    const std::uint32_t entry = s.load32(s.chip.scb.vtor() + 4);
    s.set_reg(CoreReg::MSP, sp);
    s.set_reg(CoreReg::SP, sp);
    s.set_reg(CoreReg::LR, 0xFFFF'FFFF);
    s.set_reg(CoreReg::XPSR, kThumbBit);
    s.set_reg(CoreReg::PC, entry & ~1u);
    s.powered = true;
    if (!(entry & 1u)) {
        Scb::FaultStatus status;
        status.cfsr = Scb::INVSTATE;
        s.exceptions.take({FaultKind::Usage, "reset vector without the Thumb bit", entry, std::nullopt, status});
    }
}

void Board::press(Button button, Cycles at)
{
    Impl& s = *impl_;
    if (!s.powered) throw std::logic_error("the board is powered off: reset() it first");
    s.clock.schedule_at(std::max(at, s.clock.now()), [&s, button] { s.set_button(button, true); });
}

void Board::release(Button button, Cycles at)
{
    Impl& s = *impl_;
    if (!s.powered) throw std::logic_error("the board is powered off: reset() it first");
    s.clock.schedule_at(std::max(at, s.clock.now()), [&s, button] { s.set_button(button, false); });
}

bool Board::pressed(Button button) const { return impl_->pressed[static_cast<unsigned>(button)]; }

Cycles Board::send(std::string_view bytes, Cycles at)
{
    if (!impl_->powered) throw std::logic_error("the board is powered off: reset() it first");
    return impl_->host.send(bytes, at);
}

SerialHost& Board::serial_host() { return impl_->host; }

void Board::at_seconds(double seconds, std::function<void()> action)
{
    if (!impl_->powered) throw std::logic_error("the board is powered off: reset() it first");
    impl_->schedule_seconds(seconds, std::move(action));
}

RunResult Board::run(const StopWhen& stop) { return impl_->run(stop, stop.pc, StopReason::PcReached); }

RunResult Board::run_to(std::string_view symbol)
{
    StopWhen stop;
    stop.pc = address_of(symbol);
    return run(stop);
}

RunResult Board::call(std::string_view function, std::initializer_list<std::uint32_t> args, Cycles budget)
{
    Impl& s = *impl_;
    if (args.size() > 4) throw std::invalid_argument("call: at most 4 arguments go in registers");
    const Symbol& fn = s.image.get(function);
    if (!fn.function) throw std::invalid_argument("call: '" + std::string(function) + "' is not a function");
    if (!s.powered) throw std::logic_error("the board is powered off: reset() it first");
    const Engine::Snapshot saved = s.engine.save();
    unsigned i = 0;
    for (std::uint32_t a : args) s.set_reg(static_cast<CoreReg>(i++), a);
    s.set_reg(CoreReg::SP, s.reg(CoreReg::SP) & ~7u);
    s.set_reg(CoreReg::LR, kReturnAddress | 1u);
    s.set_reg(CoreReg::PC, fn.address);
    StopWhen stop;
    stop.cycles = budget;
    s.in_call = true;
    RunResult r;
    try {
        r = s.run(stop, std::nullopt, StopReason::Returned);
    } catch (...) {
        s.in_call = false;
        throw;
    }
    s.in_call = false;
    if (r.reason == StopReason::Returned) {
        r.value = s.reg(CoreReg::R0);
        s.engine.restore(saved);
        r.pc = s.pc();
        r.where = s.image.describe(r.pc);
    }
    return r;
}

RunResult Board::step()
{
    Impl& s = *impl_;
    const std::uint32_t at = s.pc();
    // A 32-bit Thumb instruction starts with 0b11101, 0b11110 or 0b11111.
    const std::uint32_t size = (s.load32(at) & 0xFFFFu) >= 0xE800u ? 4 : 2;
    return s.run({}, at + size, StopReason::Stepped, true);
}

void Board::add_breakpoint(std::uint32_t address)
{
    Impl& s = *impl_;
    if (s.breakpoints.contains(address)) return;
    s.breakpoints.emplace(address, s.engine.add_code_hook(address));
}

void Board::set_debugger_attached(bool attached) { impl_->debugger_attached = attached; }

bool Board::add_watchpoint(const Watchpoint& w)
{
    Impl& s = *impl_;
    const std::optional<unsigned> n = s.watchpoints.add(w);
    if (!n) return false;
    // The engine matches an access by its first byte: widen the range by the
    // widest access (8 bytes) less one, so that one starting before it counts too.
    const std::uint32_t first = w.address - std::min<std::uint32_t>(w.address, 7);
    s.watch_hooks[*n] = s.engine.add_memory_hook(first, w.address + (w.length - 1));
    if (!s.after_access) {
        s.after_access = s.engine.add_instruction_hook();
        s.invalidate_all_code();
    }
    return true;
}

bool Board::remove_watchpoint(const Watchpoint& w)
{
    Impl& s = *impl_;
    const std::optional<unsigned> n = s.watchpoints.remove(w);
    if (!n) return false;
    s.engine.remove_memory_hook(s.watch_hooks[*n]);
    if (s.watchpoints.empty()) {
        s.engine.remove_instruction_hook(*std::exchange(s.after_access, std::nullopt));
        s.invalidate_all_code(); // back to code without the hook's calls
    }
    return true;
}

std::optional<WatchHit> Board::watch_hit() const { return impl_->watch_hit; }

void Board::remove_breakpoint(std::uint32_t address)
{
    Impl& s = *impl_;
    const auto it = s.breakpoints.find(address);
    if (it == s.breakpoints.end()) return;
    s.engine.remove_hook(it->second);
    s.breakpoints.erase(it);
    s.engine.invalidate(address, address + 1);
}

std::uint32_t Board::read(std::uint32_t address, unsigned size)
{
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("read: size must be 1, 2 or 4");
    return impl_->bus.read(address, size);
}

void Board::write(std::uint32_t address, unsigned size, std::uint32_t value)
{
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("write: size must be 1, 2 or 4");
    impl_->bus.write(address, size, value);
}

std::vector<std::uint8_t> Board::read_bytes(std::uint32_t address, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(read(address + static_cast<std::uint32_t>(i), 1));
    return out;
}

void Board::write_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) write(address + static_cast<std::uint32_t>(i), 1, bytes[i]);
}

std::uint32_t Board::address_of(std::string_view symbol) const { return impl_->image.get(symbol).address; }

std::uint32_t Board::read_symbol(std::string_view symbol, unsigned size, std::uint32_t offset)
{
    return read(address_of(symbol) + offset, size);
}

void Board::write_symbol(std::string_view symbol, unsigned size, std::uint32_t value, std::uint32_t offset)
{
    write(address_of(symbol) + offset, size, value);
}

std::uint32_t Board::reg(CoreReg r) const { return impl_->engine.reg(r); }
void Board::set_reg(CoreReg r, std::uint32_t value) { impl_->engine.set_reg(r, value); }

Cycles Board::cycles() const { return impl_->clock.now(); }
double Board::seconds() const { return impl_->clock.seconds(); }
std::uint64_t Board::instructions() const { return impl_->timing.instructions(); }
const std::vector<UartFrame>& Board::uart_frames() const { return impl_->recorder.frames(); }
std::uint64_t Board::uart_frame_count() const { return impl_->recorder.frame_count(); }

std::string Board::uart_text() const
{
    std::string text;
    for (const UartFrame& f : impl_->recorder.frames()) text += static_cast<char>(f.value);
    return text;
}

std::uint64_t Board::lines() const { return impl_->recorder.lines(); }
const std::vector<LedChange>& Board::led_changes() const { return impl_->recorder.leds(); }
std::uint64_t Board::led_change_count() const { return impl_->recorder.led_count(); }
bool Board::lit(Led led) const { return impl_->recorder.lit(led); }
const std::vector<GuestError>& Board::guest_errors() const { return impl_->errors.entries(); }
const EventLog<GuestError>& Board::guest_error_log() const { return impl_->errors.log(); }
const std::vector<Fault>& Board::faults() const { return impl_->exceptions.faults(); }
const EventLog<Fault>& Board::fault_log() const { return impl_->exceptions.fault_log(); }

StackUsage Board::stack_usage() const
{
    return scan_stack(impl_->image, impl_->bus.memory(Device::Sram), impl_->sram_pattern);
}

void Board::trace_accesses(std::function<void(const PeripheralAccess&)> sink) { impl_->bus.trace(std::move(sink)); }
void Board::on_uart_frame(std::function<void(const UartFrame&)> l) { impl_->recorder.frame_listener = std::move(l); }
void Board::on_led_change(std::function<void(const LedChange&)> l) { impl_->recorder.led_listener = std::move(l); }
void Board::on_exception(std::function<void(const ExceptionEvent&)> l) { impl_->exceptions.listener = std::move(l); }
std::uint64_t Board::exception_entries() const { return impl_->exceptions.entries(); }
std::uint64_t Board::exception_returns() const { return impl_->exceptions.returns(); }

Cs& Board::cs() { return impl_->chip.cs; }
WdtA& Board::wdt() { return impl_->chip.wdt; }
Sysctl& Board::sysctl() { return impl_->chip.sysctl; }
Flctl& Board::flctl() { return impl_->chip.flctl; }
Dio& Board::dio() { return impl_->chip.dio; }
EusciA& Board::uart() { return impl_->chip.uart; }
Scb& Board::scb() { return impl_->chip.scb; }
Tlv& Board::tlv() { return impl_->chip.tlv; }
VirtualClock& Board::clock() { return impl_->clock; }

} // namespace trellow::sim
