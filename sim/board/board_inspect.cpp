// The board from outside a run: breakpoints and watchpoints, the debugger's
// view of memory, symbols and registers, what was observed since reset, the
// stack scan, and the peripheral models themselves.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sim/blocks/pcm.h"
#include "sim/board/board_impl.h"
#include "sim/core/stack_scan.h"
#include "sim/scs/itm.h"

namespace trellow::sim {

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

std::optional<WatchHit> Board::watch_hit() const { return impl_->stops.watch_hit; }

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

namespace {

// The registers MRS reads as zero and MSR leaves alone in an unprivileged
// thread (CONTROL MRS reads at any privilege).
bool privileged_only(CoreReg r, bool write)
{
    switch (r) {
    case CoreReg::MSP:
    case CoreReg::PSP:
    case CoreReg::PRIMASK:
    case CoreReg::BASEPRI:
    case CoreReg::FAULTMASK: return true;
    case CoreReg::CONTROL: return write;
    default: return false;
    }
}

// A debugger reaches every register whatever the core's privilege, where
// the engine's follow MRS and MSR. For as long as it lives, an
// unprivileged thread is made privileged: through handler mode, where
// nPRIV may be cleared and SPSEL stays, so the stack pointers stay as they
// are. Put back as it was unless the access itself wrote CONTROL.
class Privileged {
public:
    Privileged(Engine& engine, CoreReg r, bool write) : engine_(engine)
    {
        control_ = engine.reg(CoreReg::CONTROL);
        active_ = privileged_only(r, write) && (control_ & kNpriv) && (engine.reg(CoreReg::IPSR) & 0x1FFu) == 0;
        restore_ = active_ && r != CoreReg::CONTROL;
        if (!active_) return;
        engine.set_reg(CoreReg::IPSR, 1);
        engine.set_reg(CoreReg::CONTROL, control_ & ~kNpriv);
        engine.set_reg(CoreReg::IPSR, 0);
    }
    ~Privileged()
    {
        if (restore_) engine_.set_reg(CoreReg::CONTROL, control_);
    }
    Privileged(const Privileged&) = delete;
    Privileged& operator=(const Privileged&) = delete;

private:
    static constexpr std::uint32_t kNpriv = 1u << 0;
    Engine& engine_;
    std::uint32_t control_ = 0;
    bool active_ = false, restore_ = false;
};

} // namespace

std::uint32_t Board::reg(CoreReg r) const
{
    const Privileged privileged(impl_->engine, r, false);
    const std::uint32_t value = impl_->engine.reg(r);
    // BASEPRI holds only the priority bits the NVIC implements; the engine
    // keeps what an MSR wrote until the next instruction that reads it.
    return r == CoreReg::BASEPRI ? value & Nvic::kImplementedPriority : value;
}

void Board::set_reg(CoreReg r, std::uint32_t value)
{
    const Privileged privileged(impl_->engine, r, true);
    impl_->engine.set_reg(r, r == CoreReg::BASEPRI ? value & Nvic::kImplementedPriority : value);
}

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
double Board::brightness(Led led) const { return impl_->recorder.sight().brightness(led); }
void Board::finish_sightings() { impl_->recorder.sight().finish(); }
const std::vector<GuestError>& Board::guest_errors() const { return impl_->errors.entries(); }
const EventLog<GuestError>& Board::guest_error_log() const { return impl_->errors.log(); }
const std::vector<Fault>& Board::faults() const { return impl_->exceptions.faults(); }
const EventLog<Fault>& Board::fault_log() const { return impl_->exceptions.fault_log(); }

StackUsage Board::stack_usage() const
{
    return scan_stack(impl_->image, impl_->bus.memory(region("SRAM")), impl_->sram_pattern);
}

Board::TraceId Board::trace_accesses(std::function<void(const PeripheralAccess&)> sink)
{
    const TraceId id = impl_->register_accessed.listen(std::move(sink));
    impl_->sync_tracing();
    return id;
}

void Board::untrace_accesses(TraceId id)
{
    impl_->register_accessed.unlisten(id);
    impl_->sync_tracing();
}

Event<const UartFrame&>& Board::on_uart_frame() { return impl_->recorder.frame_finished; }
Event<const LedChange&>& Board::on_led_change() { return impl_->recorder.led_changed; }
Event<const LedSighting&>& Board::on_led_sighting() { return impl_->recorder.sight().seen; }
Event<const ExceptionEvent&>& Board::on_exception() { return impl_->exception_event; }
Event<unsigned, std::uint32_t, unsigned>& Board::on_itm_write() { return impl_->chip.get<Itm>().stimulus; }
std::uint64_t Board::exception_entries() const { return impl_->exceptions.entries(); }
std::uint64_t Board::exception_returns() const { return impl_->exceptions.returns(); }

Cs& Board::cs() { return impl_->chip.get<Cs>(); }
WdtA& Board::wdt() { return impl_->chip.get<WdtA>(); }
Sysctl& Board::sysctl() { return impl_->chip.get<Sysctl>(); }
Flctl& Board::flctl() { return impl_->chip.get<Flctl>(); }
Pcm& Board::pcm() { return impl_->chip.get<Pcm>(); }
const Pcm& Board::pcm() const { return impl_->chip.get<Pcm>(); }
Dio& Board::dio() { return impl_->chip.get<Dio>(); }
EusciA& Board::uart() { return eusci_a("EUSCI_A0"); }
EusciA& Board::eusci_a(std::string_view name) { return dynamic_cast<EusciA&>(impl_->chip.block(name)); }
EusciSpi& Board::spi_module(std::string_view name) { return dynamic_cast<EusciSpi&>(impl_->chip.block(name)); }
Scb& Board::scb() { return impl_->chip.scb(); }
Tlv& Board::tlv() { return impl_->chip.get<Tlv>(); }
VirtualClock& Board::clock() { return impl_->clock; }

} // namespace trellow::sim
