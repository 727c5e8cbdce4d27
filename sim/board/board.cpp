// The Board facade's core: the board put together, power-on reset, the
// run loop and its stops, call() and step(). The rest of Board is in
// board_hooks.cpp, board_inputs.cpp and board_inspect.cpp.
#include "sim/board/board.h"

#include "sim/blocks/rstctl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "sim/board/board_impl.h"
#include "sim/base/hex.h"
#include "sim/chip/memory_map.h"

namespace trellow::sim {

Board::Impl::Impl(const std::filesystem::path& path)
    : file(load_image_file(path, {{region("FLASH").base, region("FLASH").size},
                                  {region("SRAM").base, region("SRAM").size}}))
{
    timing.allow_fast_forward(fast_forward);
    // Flash the image does not fill is erased: all ones.
    const Region& flash = region("FLASH");
    std::memset(bus.memory(flash), 0xFF, flash.size);
    for (const Segment& s : image.segments())
        if (flash.contains(s.address)) std::memcpy(bus.memory(flash) + s.address, s.bytes.data(), s.bytes.size());
    chip.get<Flctl>().attach_main({bus.memory(flash), flash.size},
                                  [this](std::uint32_t begin, std::uint32_t end) { engine.invalidate(begin, end); });
    const Region& sram = region("SRAM");
    engine.fast_stores(sram.base, bus.memory(region("SRAM")), sram.size);
    timing.watch(sram.base, bus.memory(region("SRAM")), sram.size);
    chip.scb().set_core_view(exceptions);
    chip.nvic().pended.listen([this] {
        if (chip.scb().scr() & Scb::SEVONPEND) exceptions.set_event();
    });
    static_cast<EusciA&>(chip.block("EUSCI_A0")).attach(&host);
    chip.get<Dio>().pin_changed.listen([this](unsigned port, unsigned pin, bool high) { recorder.pin_changed(port, pin, high); });
    static_cast<EusciA&>(chip.block("EUSCI_A0")).frame_sent.listen([this](const UartFrame& f) { recorder.uart_frame(f); });
    chip.reset_requested.listen([this](ResetCause cause) { recorder.reset_request(cause); });
    exceptions.listener = [this](const ExceptionEvent& e) { exception_event(e); };
    // Every block is looked at again for the check sites it now needs.
    chip.scb().on_traps_changed([this] { timing.look_again(); });
}

void Board::Impl::power_on_memory()
{
    const Region& ram = region("SRAM");
    std::uint8_t* sram = bus.memory(region("SRAM"));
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
std::optional<StopReason> Board::Impl::sleep(bool wfe)
{
    asleep = Asleep{wfe, pc()};
    slept_for_good = false;
    for (;;) {
        if (wfe ? (exceptions.consume_event() || exceptions.ready()) : exceptions.ready(false).has_value()) {
            asleep.reset();
            return std::nullopt;
        }
        if (const std::optional<StopReason> limit = limit_reached()) return limit;
        // Ctrl-C reaches a core whose deadlines wake nothing.
        if (interrupt->load(std::memory_order_relaxed)) return StopReason::Interrupted;
        if (!idle_to_next_deadline()) {
            slept_for_good = true;
            return StopReason::Parked;
        }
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
    r.waiting = reason == StopReason::Elapsed && std::exchange(waited, false);
    const EventLog<Fault>& faults = exceptions.fault_log();
    if (!faults.empty() && (reason == StopReason::Fault || reason == StopReason::Lockup || reason == StopReason::Parked))
        r.fault = faults.back();
    if (reason == StopReason::WatchdogReset || reason == StopReason::SoftwareReset || reason == StopReason::PinReset)
        r.reset = chip.get<Rstctl>().last_reset();
    return r;
}

RunResult Board::Impl::run(const StopWhen& stop, std::optional<std::uint32_t> until, StopReason at_until, bool step)
{
    require_powered();
    if (exceptions.locked_up()) return result(StopReason::Lockup);
    // Tracing as asked for since the last run, then none taken down until it ends.
    sync_tracing();
    struct Running {
        Impl& s;
        explicit Running(Impl& impl) : s(impl) { s.running = true; }
        ~Running()
        {
            s.running = false;
            s.sync_tracing();
            // What the LEDs showed up to the stop, told by the time it is.
            s.recorder.sight().catch_up();
        }
    } running_now{*this};
    stepping = step;
    interrupt = stop.interrupt ? stop.interrupt : &kNeverInterrupted;
    wait_when_parked = stop.wait_when_parked;
    const Cycles start = clock.now();
    const double start_seconds = clock.seconds();
    line_target = stop.lines ? recorder.lines() + *stop.lines : UINT64_MAX;
    const std::uint64_t faults_before = exceptions.fault_log().count();
    stops.new_run();
    waited = false;
    // The cycle target stands for the time target at the MCLK it was worked
    // out at: reached after MCLK sped up, the time is not up yet.
    const auto time_left = [&] {
        return stop.seconds && clock.seconds() < start_seconds + *stop.seconds &&
               (!stop.cycles || clock.now() < start + *stop.cycles);
    };

    for (;;) {
        // A watched access in a pass that ended otherwise (an exception entered) stops here.
        if (stops.watch_hit) return result(StopReason::Watchpoint);
        cycle_target = stop.cycles ? start + *stop.cycles : UINT64_MAX;
        if (stop.seconds) {
            const double left = start_seconds + *stop.seconds - clock.seconds();
            if (left <= 0) return result(StopReason::Elapsed);
            cycle_target = std::min(cycle_target, clock.now() + static_cast<Cycles>(std::ceil(left * clock.mclk_hz())));
        }
        refresh_plain_limit();
        if (asleep) {
            if (pc() != asleep->pc) asleep.reset(); // moved on by a debugger: awake
            else if (const std::optional<StopReason> r = sleep(asleep->wfe)) {
                if (*r == StopReason::Elapsed && time_left()) continue;
                return result(*r);
            }
        }
        stops.new_pass();
        timing.abandon();
        const std::uint32_t begin = pc();
        if (until && begin == *until) return result(at_until);
        std::uint32_t end = until.value_or(kNever);
        // The last pass stopped at a block with an FP instruction the CPACR
        // denies: this one runs the block up to it.
        if (stops.fp_end && !(until && *until >= begin && *until < *stops.fp_end)) end = *stops.fp_end;
        // The last pass stopped at a block a deadline falls inside: this one
        // runs it up to the instruction where the core would take what the
        // deadline pends (unless the core was moved meanwhile).
        if (stops.deadline_end && stops.deadline_end->block != begin) stops.deadline_end.reset();
        if (stops.deadline_end && !stops.fp_end && !(until && *until >= begin && *until < stops.deadline_end->boundary))
            end = stops.deadline_end->boundary;

        if (retranslated >= kRetranslatedBeforeFlush) {
            engine.flush_translations();
            retranslated = 0;
        }

        const Engine::Stop engine_stop = engine.start(begin, end);

        switch (stops.why(engine_stop, pc())) {
        case PassEnd::Returned:
            stops.call_returned = false;
            timing.finish(kNever); // the whole block that returned
            return result(StopReason::Returned);
        case PassEnd::Faulted:
            // A failed fetch comes after the whole block that branched there.
            timing.finish(stops.fault->status.cfsr == Scb::IBUSERR ? kNever : stops.fault->pc);
            exceptions.take(*stops.fault);
            break;
        case PassEnd::FlashStore:
            make_flash_store(*std::exchange(stops.flash_store, std::nullopt));
            break;
        case PassEnd::Ignored:
            make_ignored_access(*std::exchange(stops.ignored, std::nullopt));
            break;
        case PassEnd::ExceptionDue:
            exceptions.take_ready(pc());
            break;
        case PassEnd::HooksWanted:
            for (std::uint32_t a : stops.hooks_wanted)
                if (!check_hooks.contains(a)) check_hooks.emplace(a, engine.add_code_hook(a));
            stops.hooks_wanted.clear();
            continue;
        case PassEnd::AfterWfeOrYield:
            timing.finish(kNever);
            if (stops.waits == BlockInfo::Wait::Wfe && !exceptions.consume_event()) {
                if (const std::optional<StopReason> r = sleep(true)) {
                    if (*r == StopReason::Elapsed && time_left()) continue;
                    return result(*r);
                }
            }
            break;
        case PassEnd::Undefined: {
            const std::uint32_t at = pc();
            timing.finish(at);
            // A branch to an even address left the Thumb state: INVSTATE at
            // the target, whatever is there.
            const bool arm_state = (reg(CoreReg::XPSR) & kThumbBit) == 0;
            Scb::FaultStatus status;
            status.cfsr = arm_state ? Scb::INVSTATE : Scb::UNDEFINSTR;
            exceptions.take({FaultKind::Usage, arm_state ? "invalid state" : "undefined instruction", at, std::nullopt, status});
            break;
        }
        case PassEnd::CoreException:
            timing.finish(pc());
            // BKPT (the engine's exception 7) halts the core for a debugger, as halting debug does.
            if (*stops.core_exception == kEngineBkpt && debugger_attached) return result(StopReason::Breakpoint);
            exceptions.engine_exception(*stops.core_exception);
            if (exceptions.returned_to_thread() && (chip.scb().scr() & Scb::SLEEPONEXIT) && !exceptions.ready()) {
                if (const std::optional<StopReason> r = sleep(false)) {
                    if (*r == StopReason::Elapsed && time_left()) continue;
                    return result(*r);
                }
            }
            break;
        case PassEnd::EngineError:
            throw std::runtime_error("unicorn stopped: " + engine.error_text() + " at " + hex(pc()));
        case PassEnd::Asked:
            if (*stops.asked == StopReason::Elapsed && time_left())
                continue; // MCLK changed on the way: the time target needs more cycles
            if (*stops.asked == StopReason::Breakpoint || *stops.asked == StopReason::Watchpoint) timing.finish(pc());
            return result(*stops.asked);
        case PassEnd::DeniedFp: {
            timing.finish(*stops.fp_end);
            Scb::FaultStatus status;
            status.cfsr = Scb::NOCP;
            exceptions.take({FaultKind::Usage, "no coprocessor: floating point while CPACR denies CP10/CP11",
                             *stops.fp_end, std::nullopt, status});
            break;
        }
        case PassEnd::FpPrefix:
            continue; // stopped at the FP block's start: run its prefix next
        case PassEnd::AfterWfi:
            timing.finish(kNever);
            if (const std::optional<StopReason> r = sleep(false)) {
                if (*r == StopReason::Elapsed && time_left()) continue;
                return result(*r);
            }
            break;
        case PassEnd::Ran:
            timing.finish(pc());
            if (until && pc() == *until) return result(at_until);
            break;
        }
        if (exceptions.locked_up()) return result(StopReason::Lockup);
        if ((stop.fault || step) && exceptions.fault_log().count() > faults_before) return result(StopReason::Fault);
        if (step) return result(StopReason::Stepped); // an exception was entered
    }
}

// ---------------------------------------------------------------- Board

Board::Board(const std::filesystem::path& image) : impl_(std::make_unique<Impl>(image)) {}
Board::~Board() = default;

const ElfImage& Board::image() const { return impl_->image; }
ImageFormat Board::image_format() const { return impl_->file.format; }

void Board::set_sram_pattern(std::uint32_t word) { impl_->sram_pattern = word; }

void Board::preset(std::uint32_t address, unsigned size, std::uint32_t value)
{
    const Bus::Target t = Bus::target(address);
    if (t.region->kind != RegionKind::Peripheral || t.bit)
        throw std::invalid_argument("preset: " + hex(address) + " is not a peripheral register");
    impl_->presets.push_back({address, size, value});
    if (impl_->powered) impl_->chip.at(*t.region).preset(address - t.region->base, size, value);
}

void Board::set_tlv_word(std::uint32_t offset, std::uint32_t value) { impl_->chip.get<Tlv>().set_word(offset, value); }

void Board::set_analog_input(unsigned channel, double volts) { impl_->chip.get<Adc14>().set_input(channel, volts); }
void Board::set_avcc(double volts) { impl_->chip.get<Adc14>().set_avcc(volts); }
void Board::set_die_temperature(double celsius) { impl_->chip.get<Adc14>().set_die_temperature(celsius); }
void Board::set_comparator_input(unsigned comparator, unsigned channel, double volts)
{
    if (comparator > 1) return;
    static_cast<CompE&>(impl_->chip.block(comparator == 0 ? "COMP_E0" : "COMP_E1")).set_input(channel, volts);
}

void Board::reset()
{
    Impl& s = *impl_;
    // What the LEDs showed is told before the clock starts again.
    s.recorder.clear();
    s.clock.reset();
    s.errors.clear();
    s.exceptions.reset();
    s.timing.reset();
    s.stops.forget();
    s.exclusive_maybe_open = false;
    s.asleep.reset();
    s.host.clear();
    s.pressed[0] = s.pressed[1] = false;
    s.bounce_state = Impl::kBounceSeed;
    s.chip.reset();
    for (const Impl::Preset& p : s.presets) {
        const Region& r = *region_at(p.address);
        s.chip.at(r).preset(p.address - r.base, p.size, p.value);
    }
    s.power_on_memory();
    s.engine.restore_pristine();
    const std::uint32_t sp = s.load32(s.chip.scb().vtor());
    const std::uint32_t entry = s.load32(s.chip.scb().vtor() + 4);
    s.set_reg(CoreReg::MSP, sp);
    s.set_reg(CoreReg::SP, sp);
    s.set_reg(CoreReg::LR, 0xFFFF'FFFF);
    s.set_reg(CoreReg::XPSR, Impl::kThumbBit);
    s.set_reg(CoreReg::PC, entry & ~1u);
    s.powered = true;
    if (!(entry & 1u)) {
        Scb::FaultStatus status;
        status.cfsr = Scb::INVSTATE;
        s.exceptions.take({FaultKind::Usage, "reset vector without the Thumb bit", entry, std::nullopt, status});
    }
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
    s.require_powered();
    const Engine::Snapshot saved = s.engine.save();
    unsigned i = 0;
    for (std::uint32_t a : args) s.set_reg(static_cast<CoreReg>(i++), a);
    s.set_reg(CoreReg::SP, s.reg(CoreReg::SP) & ~7u);
    s.set_reg(CoreReg::LR, Impl::kReturnAddress | 1u);
    s.set_reg(CoreReg::PC, fn.address);
    StopWhen stop;
    stop.cycles = budget;
    // The function runs awake; the core sleeps on once it has returned.
    const std::optional<Impl::Asleep> sleeping = std::exchange(s.asleep, std::nullopt);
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
        s.exclusive_maybe_open = true; // as the snapshot left it, whatever that was
        s.asleep = sleeping;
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

} // namespace trellow::sim
