// The virtual board's insides, shared by the files that implement Board
// (board.cpp: construction, reset, the run loop, call and step;
// board_hooks.cpp: what the engine reports from inside a run;
// board_inputs.cpp: buttons, serial input and timed actions;
// board_inspect.cpp: the debugger's view and what was observed). Nothing
// outside them includes it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/blocks/adc14.h"
#include "sim/blocks/comp_e.h"
#include "sim/blocks/cs.h"
#include "sim/blocks/dio.h"
#include "sim/blocks/eusci_a.h"
#include "sim/blocks/flctl.h"
#include "sim/blocks/sysctl.h"
#include "sim/blocks/tlv.h"
#include "sim/blocks/wdt_a.h"
#include "sim/board/board.h"
#include "sim/board/image_file.h"
#include "sim/board/stop_record.h"
#include "sim/core/block_timing.h"
#include "sim/core/bus.h"
#include "sim/core/core_checks.h"
#include "sim/core/engine.h"
#include "sim/core/exceptions.h"
#include "sim/chip/memory_map.h"
#include "sim/chip/chip.h"
#include "sim/scs/systick.h"
#include "sim/launchpad/recorder.h"
#include "sim/launchpad/serial_host.h"
#include "sim/devices/i2c_bus.h"
#include "sim/scs/scnscb.h"

namespace trellow::sim {

// TRELLOW_FAST_FORWARD is not "0" (see board_fast_forward.cpp).
bool fast_forward_enabled();

// The board wires the layers together: the engine reports blocks, failed
// accesses and core exceptions to it, the bus the accesses it refuses and
// debugger writes to code, and the exception model reaches the core and the
// system control block through it. What is left here is the run loop's own
// state.
struct Board::Impl final : EngineListener, Bus::Host, CoreAccess {
    static constexpr std::uint32_t kNever = Engine::kNoStop;
    static constexpr std::uint32_t kReturnAddress = 0x1FFF'FFF0; // call(): nothing is mapped here
    static constexpr std::uint32_t kThumbBit = 1u << 24;
    static constexpr unsigned kEngineBkpt = 7; // the engine's number for a BKPT it met
    static inline const std::atomic<bool> kNeverInterrupted{false};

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
        if (!s.interrupt->load(std::memory_order_relaxed) && s.timing.enter_plain(a, size, s.plain_limit)) [[likely]]
            return;
        on_other_block(uc, a, size, s);
    }
    // Out of line so that the common case above saves no registers.
    [[gnu::noinline]] static void on_other_block(uc_struct* uc, std::uint32_t a, std::uint32_t size, Impl& s)
    {
        Engine::guarded(uc, [&] { s.block(a, size); });
        s.refresh_plain_limit();
    }
    // None of block()'s stops but the cycle target can be due, and no
    // exception is pending that might preempt.
    bool no_stop_asked() const
    {
        return !stepping && !stops.watch_hit && !recorder.reset_requested() && recorder.lines() < line_target &&
               !chip.nvic().attention();
    }
    // Between blocks the inline path asks one question: does time stay
    // before plain_limit? It is the cycle target while no other stop is
    // asked and 0 (never) otherwise, worked out again wherever what
    // no_stop_asked() reads can change: at a run's start, after the full
    // path, after every peripheral access (models and the events they fire
    // live there) and after a watched access.
    void refresh_plain_limit() { plain_limit = no_stop_asked() ? cycle_target : 0; }
    [[gnu::noinline]] void block(std::uint32_t address, std::uint32_t size);
    void failed_access(FailedAccess kind, std::uint32_t address, unsigned size) override;
    void core_exception(unsigned number) override { stops.core_exception = number; }
    void code_hook(std::uint32_t address) override;
    void memory_hook(std::uint32_t address, unsigned size, bool write) override;
    void instruction_hook(std::uint32_t address) override;

    // --- Bus::Host ---
    void data_fault(std::uint32_t address, bool store, const std::string& cause, std::uint32_t pc) override;
    void code_changed(std::uint32_t begin, std::uint32_t end) override { reload_code(begin, end); }
    void accessed() override { refresh_plain_limit(); }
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
    void load_words(std::uint32_t a, std::uint32_t* out, unsigned n) const override { engine.read_memory(a, out, 4 * n); }
    // A frame on pages no code was translated from goes straight into
    // SRAM: the engine would have nothing to throw away.
    void store_words(std::uint32_t a, const std::uint32_t* words, unsigned n) override
    {
        const Region& sram = region("SRAM");
        if (!engine.code_translated_at(a) && !engine.code_translated_at(a + 4 * n - 1))
            std::memcpy(bus.memory(sram) + (a - sram.base), words, 4 * n);
        else engine.write_memory(a, words, 4 * n);
    }
    void clear_exclusive() override
    {
        if (std::exchange(exclusive_maybe_open, false)) engine.clear_exclusive();
    }
    std::uint32_t vtor() const override { return chip.scb().vtor(); }
    std::uint32_t ccr() const override { return chip.scb().ccr(); }
    std::uint32_t shcsr() const override { return chip.scb().shcsr(); }
    void record_fault(const Scb::FaultStatus& status) override { chip.scb().record_fault(status); }
    std::uint32_t fpccr() const override { return chip.fpu().fpccr(); }
    std::uint32_t fpcar() const override { return chip.fpu().fpcar(); }
    void set_fpccr(std::uint32_t value) override { chip.fpu().set_fpccr(value); }
    void set_fpcar(std::uint32_t value) override { chip.fpu().set_fpcar(value); }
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
        const ResetCause cause = *recorder.reset_requested();
        if (cause == ResetCause::Pin) return StopReason::PinReset;
        return by_watchdog(cause) ? StopReason::WatchdogReset : StopReason::SoftwareReset;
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
        for (const Region& r : memory_map())
            if (r.executable) engine.invalidate(r.base, r.end());
    }

    ImageFile file; // the image and the kind of file it came from
    const ElfImage& image = file.image;
    VirtualClock clock;
    GuestErrorLog errors;
    Recorder recorder{clock};
    PeripheralContext ctx{clock, errors};
    Chip chip{ctx};
    const SysTick& systick = chip.get<SysTick>();
    Engine engine{*this, &Impl::on_block, this};
    BlockTiming timing{engine, clock};
    Bus bus{engine, chip, timing, clock, *this};
    ExceptionModel exceptions{*this, chip.nvic()};
    SerialHost host{clock};
    // Made when first asked for; after the chip, so gone before it.
    std::array<std::unique_ptr<I2cBus>, 4> i2c;
    bool pressed[2] = {};
    Event<const ExceptionEvent&> exception_event;
    // The bus traces (which costs it a register lookup per access) only
    // while a sink listens. Not taken down from inside a run: the sink
    // leaving may be the bus's tracer running; the next run's start does.
    Event<const PeripheralAccess&> register_accessed;
    bool running = false;
    bool tracing = false;
    void sync_tracing()
    {
        const bool wanted = register_accessed.heard();
        if (wanted == tracing || (running && !wanted)) return;
        tracing = wanted;
        if (wanted) bus.trace([this](const PeripheralAccess& a) { register_accessed(a); });
        else bus.trace({});
    }

    // The inputs a person gives, on the virtual clock.
    void set_button(Button b, bool down);
    // The pin as the contact leaves it, pressed or not.
    void drive_button(Button b, bool down);
    // After a press or a release, the contact springing away and back a few
    // times within bounce_seconds, each time at a pseudo-random moment of
    // its own slot, so the pin settles where set_button() left it. Chatter
    // left over from the button's previous move stops (move counts).
    void chatter(Button b, bool down);
    std::uint64_t next_bounce();
    static constexpr std::uint64_t kBounceSeed = 0x2545F4914F6CDD1Du;
    double bounce_seconds = 0;
    std::uint64_t bounce_state = kBounceSeed;
    unsigned moves[2] = {};
    void schedule_seconds(double seconds, std::function<void()> action);

    std::uint32_t sram_pattern = kDefaultSramPattern;
    struct Preset {
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
    };
    std::vector<Preset> presets;
    bool powered = false;
    void require_powered() const
    {
        if (!powered) throw std::logic_error("the board is powered off: reset() it first");
    }
    // call(): a fetch from kReturnAddress is the function returning, not a
    // fault. Caught as the failed fetch it is rather than as a stop address:
    // the engine would cache a stop there that a later run could not remove
    // (nothing is mapped to find it by) and would spin on.
    bool in_call = false;
    // A block with an LDREX has run since the monitor was last cleared (the
    // clearing costs a run of the engine: taken only when it can matter).
    bool exclusive_maybe_open = false;
    std::map<std::uint32_t, Engine::Hook> breakpoints;
    // Instructions whose core checks run from a code hook (see
    // core_checks.h). A hook stays once added: it checks CCR as it runs, and
    // an instruction that changed under it is looked up afresh.
    std::map<std::uint32_t, Engine::Hook> check_hooks;
    // Check sites of the block about to run that have no hook yet: the run
    // loop adds them, and the block runs again, translated with them.
    bool want_check_hooks(const BlockInfo& b)
    {
        const std::uint32_t ccr = chip.scb().ccr();
        if (b.checks_hooked_for_ccr == ccr) return false;
        for (const Instruction& insn : b.instructions)
            if (check_applies(insn.check, ccr) && !check_hooks.contains(insn.address))
                stops.hooks_wanted.push_back(insn.address);
        if (stops.hooks_wanted.empty()) b.checks_hooked_for_ccr = ccr;
        return !stops.hooks_wanted.empty();
    }
    void run_check(std::uint32_t address);
    // The instruction at `address` in the block now running, if it has one.
    const Instruction* current_instruction(std::uint32_t address) const
    {
        const BlockInfo* b = timing.current();
        if (b == nullptr) return nullptr;
        for (const Instruction& insn : b->instructions)
            if (insn.address == address) return &insn;
        return nullptr;
    }
    // CCR.BFHFNMIGN at priority -1 or -2: a precise data bus fault is not
    // taken, the access reads zero and a store is lost.
    bool bus_faults_ignored() const
    {
        return (chip.scb().ccr() & Scb::BFHFNMIGN) != 0 && exceptions.execution_priority() < 0;
    }
    IgnoredAccess ignored(std::uint32_t pc, std::uint32_t address, unsigned size) const;
    // A store to `address` goes through the write buffer (ACTLR.DISDEFWBUF clear).
    bool buffered(std::uint32_t address) const
    {
        return write_buffered(address) && !chip.get<SystemControl>().write_buffer_disabled();
    }
    static std::string bus_fault_cause(std::uint32_t address, bool store, const std::string& cause);
    std::uint32_t asked_address(std::uint32_t pc, std::uint32_t address) const;
    void make_ignored_access(const IgnoredAccess& access);
    void make_flash_store(const IgnoredAccess& access);
    bool debugger_attached = false; // BKPT halts (Breakpoint) instead of faulting
    Watchpoints watchpoints;
    std::array<Engine::Hook, Watchpoints::kComparators> watch_hooks{};
    std::optional<Engine::Hook> after_access; // set while any watchpoint is

    // Waiting loops skipped pass by pass (board_fast_forward.cpp).
    const bool fast_forward = fast_forward_enabled();
    std::uint64_t loops_skipped = 0; // skips made
    bool loop_skip_allowed(std::span<const BlockInfo* const> pass) const;
    void fast_forward_loop(const BlockInfo& head);

    // Guest code bytes translated again for deadlines inside blocks. The
    // engine keeps every translation until its buffer is full, and the
    // flush it then makes by itself, in the middle of a run, can leave it
    // jumping into a block it has thrown away. So the run loop flushes it
    // between passes long before: a few MiB of guest code make some
    // hundred MiB of translations.
    static constexpr std::uint64_t kRetranslatedBeforeFlush = 2u << 20;
    std::uint64_t retranslated = 0;

    // Per run(): set by the hooks, read by the run loop.
    Cycles cycle_target = 0;
    Cycles plain_limit = 0;
    std::uint64_t line_target = 0;
    const std::atomic<bool>* interrupt = &kNeverInterrupted; // never null: one test less between blocks
    bool wait_when_parked = false;
    bool stepping = false;
    StopRecord stops;
    // The core asleep in WFI or WFE (or on exit to Thread mode), at `pc`,
    // the address after the instruction. A sleep lasts until a wake-up,
    // whatever stops a run meanwhile: the end of a slice, a line target,
    // a debugger's Ctrl-C or a step. The next run sleeps on from where
    // it left off; a step sleeps until the wake-up, so it stops at the
    // handler's entry. On the chip a debug halt ends the sleep and the core
    // would run on after the WFI once resumed; here it does not, since
    // the run's own slicing must not wake the core, and a person who
    // interrupts to look around expects `continue` to go on as if they
    // had not. Only moving the core (a new PC: gdb's jump) wakes it;
    // call() keeps the sleep for when the registers are restored.
    struct Asleep {
        bool wfe;
        std::uint32_t pc;
    };
    std::optional<Asleep> asleep;
    // Sleeps until a wake-up (nullopt, and awake) or a stop; Parked: nothing
    // left to wake it.
    std::optional<StopReason> sleep(bool wfe);
    // The limits the run checks wherever time moves: a reset asked for, the
    // line target, the cycle target.
    std::optional<StopReason> limit_reached() const
    {
        if (recorder.reset_requested()) return reset_reason();
        if (recorder.lines() >= line_target) return StopReason::Lines;
        if (clock.now() >= cycle_target) return StopReason::Elapsed;
        return std::nullopt;
    }
    // Nothing runs: time jumps to the next deadline, or to the cycle target
    // for a run that waits when parked. False if there is nothing to wait for.
    bool idle_to_next_deadline()
    {
        const std::optional<Cycles> next = clock.next_deadline();
        if (!next && !(wait_when_parked && cycle_target != UINT64_MAX)) return false;
        waited = !next;
        clock.advance_to(next ? std::min(*next, cycle_target) : cycle_target);
        return true;
    }
    bool slept_for_good = false;
    bool waited = false; // this run waited out its limit parked (RunResult::waiting)
    // The block at `at` will not run after all: nothing of it to charge.
    void stop_before(std::uint32_t at)
    {
        timing.abandon();
        engine.stop_before(at);
    }
    void stop_for_exception(std::uint32_t at)
    {
        stops.exception_due = true;
        stop_before(at);
    }
};

} // namespace trellow::sim
