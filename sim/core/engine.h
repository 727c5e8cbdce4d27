// The CPU emulator, wrapped: the one place that knows the engine underneath
// (Unicorn, a Cortex-M4 model of QEMU's). It owns the emulator and the host
// pages behind the guest's memory, maps memory and MMIO windows, reports
// blocks, failed accesses and core exceptions to one listener, and gives
// the rest of the board typed register and memory access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/core/core_reg.h"
#include "sim/core/store_fast_path.h"

struct uc_struct;
struct uc_context;

namespace trellow::sim {

// An access the engine could not complete: nothing mapped there, or the
// page's protection refused it.
enum class FailedAccess { FetchUnmapped, FetchProtected, WriteProtected, WriteUnmapped, Read };

// The engine's calls on the hottest paths go straight to these, with no
// wrapper between: the first argument is the engine's own handle, of no use
// to the callee.
//
// Between blocks: the previous one is complete, this one (`size` bytes at
// `address`) not begun.
using BlockCallback = void (*)(uc_struct*, std::uint64_t address, std::uint32_t size, void* user);
// A peripheral window's accesses, by offset from the (page-aligned) base
// it was mapped at.
using MmioRead = std::uint64_t (*)(uc_struct*, std::uint64_t offset, unsigned size, void* user);
using MmioWrite = void (*)(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);

// An exception must not unwind through the engine, which is C and would
// abort the process on it (an allocation that fails in a peripheral's
// store, say). Every callback runs its body under Engine::guarded(): what
// the body throws is kept, the engine is stopped, and Engine::start()
// throws it again once the engine has returned.
//
// What else the engine reports while code runs. Each call comes from
// inside Engine::start(); a listener may call stop().
class EngineListener {
public:
    virtual ~EngineListener() = default;
    virtual void failed_access(FailedAccess kind, std::uint32_t address, unsigned size) = 0;
    // The engine raised one of its core exceptions (its own numbering: 1
    // undefined instruction, 2 SVC, 3 prefetch abort, 7 BKPT, 8 exception
    // exit, 17 NOCP, 18 INVSTATE, 22 unaligned, ...); it has stopped.
    virtual void core_exception(unsigned number) = 0;
    // Execution reached an address with a code hook, before its instruction.
    virtual void code_hook(std::uint32_t address) = 0;
    // A load or store of `size` bytes at `address`, inside a range given to
    // add_memory_hook(), before it is made.
    virtual void memory_hook(std::uint32_t address, unsigned size, bool write) = 0;
    // While an instruction hook is set: execution reached `address`, before
    // its instruction (after the one before it). A stop() here is taken at
    // once, where one from memory_hook() waits for the block's end.
    virtual void instruction_hook(std::uint32_t address) = 0;
};

class Engine {
public:
    static constexpr std::uint32_t kPage = 0x400; // the engine's ARM page
    static constexpr std::uint32_t kNoStop = 0xFFFF'FFFF; // an `until` no Thumb PC equals

    // A Cortex-M4 in Thumb state, its core exceptions and failed accesses
    // reported to `listener`, each block to `on_block`.
    Engine(EngineListener& listener, BlockCallback on_block, void* block_user);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Maps `size` bytes of fresh zeroed host memory at `base` (page-aligned
    // host pages: the engine's store fast path depends on it) and returns
    // them; the engine owns them.
    std::uint8_t* map_memory(std::uint32_t base, std::uint32_t size, bool read_only);
    // The page an MMIO window at `base` starts at: offsets count from it.
    static constexpr std::uint32_t page_base(std::uint32_t base) { return base & ~(kPage - 1); }
    // Maps whole pages covering [base, base + size) to the callbacks.
    void map_mmio(std::uint32_t base, std::uint32_t size, MmioRead read, MmioWrite write, void* user);

    std::uint32_t reg(CoreReg r) const;
    // The engine takes a PC's bit 0 as the Thumb state, which an M profile
    // core never leaves: the PC is written with it set.
    void set_reg(CoreReg r, std::uint32_t value);
    // r0-r15 at once.
    void read_core(std::uint32_t out[16]) const;
    // Only those of r0-r15 in `mask` (bit n = rn), in one call: the rest of
    // `out` is left as it was.
    void read_core(std::uint16_t mask, std::uint32_t out[16]) const;
    std::uint32_t pc() const { return reg(CoreReg::PC); }

    // Guest memory as the core sees it (no MMIO side effects for mapped RAM).
    bool read_memory(std::uint32_t address, void* out, std::size_t size) const;
    void write_memory(std::uint32_t address, const void* in, std::size_t size);
    std::uint32_t load32(std::uint32_t address) const;
    void store32(std::uint32_t address, std::uint32_t value);

    // Clears the local exclusive monitor, as exception entry and return do:
    // a STREX fails until the next LDREX. The engine keeps the monitor in
    // its own core state, so a CLREX runs, from a page of its own
    // (kClearExclusivePage), out of reach of the block and instruction
    // hooks and closed to the guest. Not from inside start().
    void clear_exclusive();
    // The external RAM region's last page: executable, nothing of the chip's there.
    static constexpr std::uint32_t kClearExclusivePage = 0x9FFF'FC00;

    // Code under [begin, end) changed, or needs a hook it was translated
    // without: retranslate it. (A whole-cache flush would make the engine
    // touch its entire 1 GB translation buffer.)
    void invalidate(std::uint32_t begin, std::uint32_t end);
    // Every translation goes. Not from inside start(): the engine would
    // go on from a block it no longer has. It touches the whole
    // translation buffer (tens of milliseconds): for rare use.
    void flush_translations();

    // Stores to [base, base + size), backed by `host`, may skip the engine's
    // slow store path (see store_fast_path.h) while this engine runs.
    void fast_stores(std::uint32_t base, std::uint8_t* host, std::uint32_t size)
    {
        fast_stores_ = std::make_unique<store_fast_path::Registration>(base, host, size, kPage);
    }
    // The block at `address` is about to run: stores to its pages must go
    // where the engine throws stale translations away.
    void note_code(std::uint32_t address, std::uint32_t size)
    {
        if (fast_stores_) fast_stores_->note_code(address, size);
    }

    // Code may have been translated from the page holding `address`: a
    // store there must go through the engine, which throws it away.
    bool code_translated_at(std::uint32_t address) const { return !fast_stores_ || fast_stores_->holds_code(address); }
    // Some memory hook is set (see add_memory_hook()).
    bool memory_hooked() const { return memory_hooks_ != 0; }

    // A code hook on one address alone: the engine calls it there only.
    using Hook = std::size_t;
    Hook add_code_hook(std::uint32_t address);
    void remove_hook(Hook hook);
    // Loads and stores the guest makes to [first, last] go to the listener's
    // memory_hook(), SRAM's fast stores included: the fast path stands aside
    // while any such hook is set. Removed with remove_memory_hook().
    Hook add_memory_hook(std::uint32_t first, std::uint32_t last);
    void remove_memory_hook(Hook hook);
    // The listener's instruction_hook() before every instruction, until
    // removed. Code translated before has no call to it: invalidate() it.
    Hook add_instruction_hook();
    void remove_instruction_hook(Hook hook) { remove_hook(hook); }

    // The core state (registers), to put back later.
    class Snapshot {
    public:
        ~Snapshot();
        Snapshot(Snapshot&& other) noexcept;
        Snapshot& operator=(Snapshot&&) = delete;

    private:
        friend class Engine;
        explicit Snapshot(uc_context* context) : context_(context) {}
        uc_context* context_;
    };
    Snapshot save() const;
    void restore(const Snapshot& snapshot);
    // The state the core had when the engine was opened.
    void restore_pristine() { restore(pristine_); }

    // Runs a callback's body (see above); a read that threw returns 0.
    template <class F>
    static auto guarded(uc_struct* uc, F&& body) noexcept -> std::invoke_result_t<F>
    {
        try {
            return body();
        } catch (...) {
            abandon(uc);
            if constexpr (!std::is_void_v<std::invoke_result_t<F>>) return {};
        }
    }

    enum class Stop { Done, InvalidInstruction, Error };
    // Runs from `begin` until `until` is reached (exactly: the engine stops
    // there only in code it translates knowing it, so the block there is
    // retranslated first) or a listener stops it. Error: error_text() says why.
    // Throws what a callback threw.
    Stop start(std::uint32_t begin, std::uint32_t until);
    void stop();
    // Runs the one instruction from `begin` to `until` with the unmapped
    // pages of [first, last] backed for it by zeroed memory, unmapped
    // again after: its loads there read zero, its stores there are lost.
    Stop start_over_holes(std::uint32_t begin, std::uint32_t until, std::uint32_t first, std::uint32_t last);
    // start(), with the read-only memory pages holding [first, last]
    // writable for the pass: a store the flash controller takes.
    Stop start_writable(std::uint32_t begin, std::uint32_t until, std::uint32_t first, std::uint32_t last);
    // From a block callback: stop before that block, at `address`, runs.
    // Entered by a chained jump, a block finds the engine's PC still where
    // the block before began, and the engine puts it right on such a stop
    // only while no code hook exists; start() puts it there.
    void stop_before(std::uint32_t address)
    {
        stop_pc_ = address;
        stop();
    }
    std::string error_text() const;

private:
    // Keeps the exception being handled for start() and stops the engine.
    static void abandon(uc_struct* uc) noexcept;

    struct Free {
        void operator()(std::uint8_t* p) const;
    };

    EngineListener& listener_;
    uc_struct* uc_ = nullptr;
    std::vector<std::unique_ptr<std::uint8_t, Free>> memory_;
    int last_error_ = 0;
    std::optional<std::uint32_t> stop_pc_;
    Snapshot pristine_{nullptr};
    std::unique_ptr<store_fast_path::Registration> fast_stores_;
    unsigned memory_hooks_ = 0;
};

} // namespace trellow::sim
