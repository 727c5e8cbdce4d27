// The virtual LaunchPad: an MSP432P401R running a firmware ELF on an
// emulated Cortex-M4F, with the chip's peripherals modelled and everything a
// person (or a test) could observe at the board recorded.
//
// Typical use:
//
//     Board board("build/firmware/trellow.elf");   // throws LoadError
//     board.reset();
//     board.run_to("main");
//     RunResult r = board.run({.lines = 3});
//     EXPECT_EQ(board.uart_text(), "counter = 0\r\ncounter = 1\r\ncounter = 2\r\n");
//
// Configuration that describes how the chip comes up (SRAM contents, preset
// registers, crystal faults) takes effect at reset(); a board must be reset
// once before it runs. The same image with the same configuration gives the
// same run, cycle for cycle, every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/clock.h"
#include "sim/base/event.h"
#include "sim/core/core_reg.h"
#include "sim/board/image_file.h"
#include "sim/core/elf_image.h"
#include "sim/core/stack_scan.h"
#include "sim/core/watchpoints.h"
#include "sim/base/event_log.h"
#include "sim/base/events.h"
#include "sim/launchpad/led_sight.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {

class Cs;
class WdtA;
class Sysctl;
class Flctl;
class Pcm;
class Dio;
class EusciA;
class EusciSpi;
class Scb;
class Tlv;
class SerialHost;
class I2cBus;

// Why a run stopped.
enum class StopReason {
    Lines,         // the requested number of UART lines completed
    Elapsed,       // the requested number of cycles or seconds elapsed
    PcReached,     // execution reached the requested address
    Returned,      // call(): the function returned
    Parked,        // the core spins in a loop, or sleeps, with nothing left to happen
    Fault,         // a fault was taken and StopWhen::fault asked to stop there
    Lockup,        // a fault the core could not take: it is locked up for good
    WatchdogReset, // the watchdog reset the chip
    SoftwareReset, // the firmware asked for a reset (AIRCR.SYSRESETREQ, SYSCTL's reboot or RESET_REQ, RSTCTL's RESET_REQ)
    PinReset,      // the reset pin was pulled (press_reset())
    WakeReset,     // the chip woke from LPM3.5 or LPM4.5, which is a reset
    Breakpoint,    // execution reached a breakpoint (the instruction there has not run)
    Stepped,       // step(): one instruction ran (or one exception was entered)
    Interrupted,   // StopWhen::interrupt was raised
    Watchpoint,    // an access a watchpoint matches was made (watch_hit() says which)
};
std::string_view to_string(StopReason reason);

// When run() should stop besides parking, lockup and a reset, which
// always stop it. Counts are relative to the start of this run() call;
// several conditions may be combined, the first one met wins. Time is checked
// between translated blocks, so a cycle or time stop may overshoot by the few
// cycles of one block.
struct StopWhen {
    std::optional<std::uint64_t> lines;  // this many more LF frames finished on the wire
    std::optional<Cycles> cycles;        // this many more cycles elapsed
    std::optional<double> seconds;       // this much more virtual time elapsed
    std::optional<std::uint32_t> pc;     // execution reaches this address (exactly)
    bool fault = false;                  // stop right after a fault's handler entry
    // Stop between blocks once this reads true: another thread (a debugger
    // waiting on its connection) or a callback raises it. The caller owns
    // and clears it.
    const std::atomic<bool>* interrupt = nullptr;
    // A core parked with nothing left to happen (spinning on itself, or
    // asleep with no wake-up source) waits out the cycle or time limit
    // instead of stopping (Elapsed, RunResult::waiting): something outside
    // the board (a person at a terminal) may still press a button or type.
    bool wait_when_parked = false;
};

struct RunResult {
    StopReason reason = StopReason::Elapsed;
    Cycles cycles = 0;            // the cycle counter when the run stopped
    std::uint32_t pc = 0;         // where the core is
    std::string where;            // symbol+offset of pc ("Default_Handler", "exercise_3+0x3a")
    std::optional<Fault> fault;   // the fault that stopped the run, or that led to the park
    std::uint32_t value = 0;      // call(): r0 when reason == Returned
    bool asleep = false;          // Parked: asleep (WFI, WFE) with no wake-up source
    // Elapsed while parked with nothing left to happen (StopWhen::wait_when_parked):
    // only something from outside the board can change that.
    bool waiting = false;
    // A reset: its class and source as RSTCTL recorded them ("hard reset by
    // the watchdog's timeout").
    std::string reset;
    std::string describe() const; // one line for logs and test failures
};

class Board {
public:
    static constexpr std::uint32_t kDefaultSramPattern = 0xDEADBEEF;

    // Loads the image (LoadError on bad input): an ELF, or an Intel HEX
    // (.hex) or raw binary (.bin, flash from address 0) file, which have
    // no symbols or sections. The board is powered off until reset().
    explicit Board(const std::filesystem::path& image);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const ElfImage& image() const;
    // What kind of file the image came from: only an ELF has symbols.
    ImageFormat image_format() const;

    // --- How the chip comes up (each applies from the next reset()) ---
    // Every SRAM word holds this at power-up, as real SRAM holds garbage.
    void set_sram_pattern(std::uint32_t word);
    // Back door: the register at `address` (a modelled peripheral, any
    // width its model takes) holds `value` right after every reset, as if
    // the chip had come up with it. Applied at once too if powered.
    void preset(std::uint32_t address, unsigned size, std::uint32_t value);
    // One aligned word of the factory calibration table, by offset from the
    // table's base. Persistent like flash: survives reset.
    void set_tlv_word(std::uint32_t offset, std::uint32_t value);
    // The analog world around the chip, from now on: input An's voltage
    // (A0-A23; others are ignored), AVCC, and the die temperature the
    // temperature sensor reads. Like the TLV they survive reset.
    void set_analog_input(unsigned channel, double volts);
    void set_avcc(double volts);
    void set_die_temperature(double celsius);
    // Input Cx.n's voltage of comparator COMP_E0 (0) or COMP_E1 (1);
    // others are ignored.
    void set_comparator_input(unsigned comparator, unsigned channel, double volts);
    // The voltage on pin Pport.pin, reaching each analog input the pin
    // carries (sim/chip/analog_pins.h); false for a pin that carries none.
    bool set_pin_voltage(unsigned port, unsigned pin, double volts);

    // Power-on reset: models reset, SRAM refilled, presets applied, SP and PC
    // from the vector table, clock and outputs cleared.
    void reset();

    // --- What a person at the board does ---
    // Presses or releases a button at cycle `at` (now, if that has passed).
    // Like everything on the virtual clock these belong to the current
    // power cycle: reset() forgets those not yet due, and releases both.
    void press(Button button, Cycles at);
    void release(Button button, Cycles at);
    bool pressed(Button button) const;
    // From the next press or release on, each makes the button's contact
    // chatter for `seconds` (0: none, the default): a few edges away and
    // back, pseudo-random but the same from one run to the next (and from
    // one reset to the next), before the pin settles. pressed() follows the
    // press, not the chatter. Survives reset(), as a worn switch would.
    void set_bounce(double seconds);
    // Pulls the chip's reset pin at cycle `at` (now, if that has passed), as
    // the board's reset button does: RSTCTL records a pin reset and the run
    // stops for it (StopReason::PinReset).
    void press_reset(Cycles at);
    // Sends `bytes` to the UART's receive pin from cycle `at` (or after
    // what is being sent already) as a host at 115200 baud 8N1 would, or in
    // the host format set on serial_host(). Returns the cycle the last stop
    // bit ends.
    Cycles send(std::string_view bytes, Cycles at);
    SerialHost& serial_host();
    // The I2C bus on eUSCI_B`n`'s pins (0-3), for attaching off-chip
    // devices, which must outlive the board or be detached. It lasts across
    // resets, as the devices on a real board do.
    I2cBus& i2c_bus(unsigned n);
    // Runs `action` once `seconds` of virtual time have passed since reset
    // (at once if they have), however MCLK changes on the way; for inputs
    // scripted in seconds.
    void at_seconds(double seconds, std::function<void()> action);

    // --- Running ---
    // A core asleep (WFI, WFE, SLEEPONEXIT) when a run stops sleeps on in
    // the next until its wake-up, as if the run had not stopped; setting PC
    // wakes it.
    RunResult run(const StopWhen& stop);
    // Runs until execution reaches the symbol's address (PcReached), or
    // another stop (fault, park) comes first.
    RunResult run_to(std::string_view symbol);
    // Calls a firmware function as the AAPCS does (up to 4 integer
    // arguments in r0-r3, LR at a return address the board catches) and runs
    // until it returns (Returned, value = r0) or `budget` cycles pass. On
    // return the core registers are restored to what they were before the
    // call (memory and peripherals keep what the function did), and a core
    // that was asleep sleeps on; otherwise they are left where it stopped,
    // for inspection. Bring the board up first: run_to("main").
    RunResult call(std::string_view function, std::initializer_list<std::uint32_t> args = {},
                   Cycles budget = 50'000'000);
    // Runs one instruction (Stepped), or takes the exception it raises and
    // stops at the handler's entry (Fault for a fault), whatever
    // breakpoints are set. Cycles and peripherals advance as in run(). A
    // sleeping core sleeps until its wake-up and stops at the entry of the
    // handler that woke it.
    RunResult step();
    // Every run() stops (Breakpoint) when execution reaches one of these
    // addresses, before the instruction there runs; one that starts on a
    // breakpoint stops at once, so a debugger steps off it first. They
    // persist across reset(). Runs without breakpoints pay nothing for them.
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    // With a debugger attached a BKPT instruction halts the core there
    // (Breakpoint, the BKPT not run), as halting debug does; without one it
    // is the HardFault (DEBUGEVT) it is on a board with no probe. Persists
    // across reset().
    void set_debugger_attached(bool attached);
    // Data watchpoints in the core's four DWT comparators: an access the
    // core makes that one matches (any width, overlapping the range) stops
    // the run right after the instruction that made it, as Watchpoint.
    // add_watchpoint() is false when no comparator is free or the range is
    // not one a comparator covers (empty, over 32 KiB, or past the top of
    // memory). They persist across reset(); with none set, runs pay nothing
    // for them, while one is set every instruction is looked at.
    bool add_watchpoint(const Watchpoint& w);
    bool remove_watchpoint(const Watchpoint& w);
    // The access that stopped the last run() or step(), if a watchpoint did.
    std::optional<WatchHit> watch_hit() const;

    // --- Debugger view: memory, symbols, registers ---
    // Any mapped address at widths 1, 2 or 4 (peripheral registers through
    // their models; a bit-band alias as the bit). Reads of peripheral
    // registers go through the model's guest read path, so they have that
    // read's side effects where the model has any. std::out_of_range for an
    // address nothing is mapped at. Flash and the calibration table are
    // writable from here (as by a programmer), SRAM of course.
    std::uint32_t read(std::uint32_t address, unsigned size = 4);
    void write(std::uint32_t address, unsigned size, std::uint32_t value);
    std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::size_t count);
    void write_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // By symbol (function, object, or C++ static; see ElfImage::find).
    std::uint32_t address_of(std::string_view symbol) const;
    std::uint32_t read_symbol(std::string_view symbol, unsigned size = 4, std::uint32_t offset = 0);
    void write_symbol(std::string_view symbol, unsigned size, std::uint32_t value, std::uint32_t offset = 0);
    // Core registers (the FP ones whatever CPACR grants).
    std::uint32_t reg(CoreReg r) const;
    void set_reg(CoreReg r, std::uint32_t value);

    // --- What was observed since the last reset ---
    // Firmware can make events without end, so what is kept of them is
    // bounded: the first ones in full (1 Mi frames, 64 Ki LED changes, 1,000
    // guest errors, 1,000 faults), and a count of all. Guest errors and
    // faults are tallied by kind as well, up to 256 kinds each.
    Cycles cycles() const;
    double seconds() const;
    std::uint64_t instructions() const;  // counted per translated block
    const std::vector<UartFrame>& uart_frames() const;
    std::uint64_t uart_frame_count() const;
    std::string uart_text() const;       // the bytes of the frames kept, as sent
    std::uint64_t lines() const;         // LF frames finished on the wire
    const std::vector<LedChange>& led_changes() const;
    std::uint64_t led_change_count() const;
    bool lit(Led led) const;
    // As a person sees it: 0 off, 1 on, between for an LED switched faster
    // than the eye follows (see on_led_sighting()).
    double brightness(Led led) const;
    const std::vector<GuestError>& guest_errors() const;
    const EventLog<GuestError>& guest_error_log() const; // with the count and the kinds
    const std::vector<Fault>& faults() const;
    const EventLog<Fault>& fault_log() const;
    StackUsage stack_usage() const;      // scans the stack for the power-up pattern
    // Any number may listen to each of these; a listener stays until it
    // unlistens, across reset().
    //
    // Every guest access to a modelled register, as it happens. Costs speed
    // while any sink is tracing; untrace_accesses() takes the id returned.
    using TraceId = Event<const PeripheralAccess&>::Id;
    TraceId trace_accesses(std::function<void(const PeripheralAccess&)> sink);
    void untrace_accesses(TraceId id);
    // Each frame and LED change as it happens (the CLI prints them live),
    // kept or not.
    Event<const UartFrame&>& on_uart_frame();
    Event<const LedChange&>& on_led_change();
    // The LEDs as a person sees them (launchpad/led_sight.h): changes, and
    // fast switching as a glow, told once its window closes, by the end of
    // each run() at the latest but for the last window or two, which
    // finish_sightings() tells (reset() does as well).
    Event<const LedSighting&>& on_led_sighting();
    void finish_sightings();
    // Every exception entry and return.
    Event<const ExceptionEvent&>& on_exception();
    // What the ITM's stimulus ports carry: port, value, width in bytes.
    Event<unsigned, std::uint32_t, unsigned>& on_itm_write();
    // Exception entries and returns since the last reset.
    std::uint64_t exception_entries() const;
    std::uint64_t exception_returns() const;

    // --- The peripheral models: fault injection, inspection ---
    Cs& cs();
    WdtA& wdt();
    Sysctl& sysctl();
    Flctl& flctl();
    // The power control manager: its low-power modes and their record.
    Pcm& pcm();
    const Pcm& pcm() const;
    Dio& dio();
    EusciA& uart();
    // eUSCI_A0..A3 by the chip table's name; uart() is EUSCI_A0, the host line.
    EusciA& eusci_a(std::string_view name);
    // Any eUSCI (A0..A3, B0..B3) by name, for what its SPI mode shifts
    // through.
    EusciSpi& spi_module(std::string_view name);
    Scb& scb();
    Tlv& tlv();
    VirtualClock& clock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace trellow::sim
