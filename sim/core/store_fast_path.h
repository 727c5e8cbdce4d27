// A faster path for the guest's stores to SRAM, for this engine build only.
//
// Debian's engine build (Unicorn 2.0.1) never reports RAM pages as clean
// for code, so every guest store to RAM leaves the generated code for the
// engine's store helper, which locks and frees a page collection and looks
// for translated code to throw away on each one; that is most of the time a
// run takes. The executable defines the engine's exported ARM store helpers
// itself (the engine reaches them through relocations by name, so these
// definitions win): an aligned store inside a registered SRAM range, on a
// page no code has been translated from, goes straight into the board's host
// memory; everything else goes on to the engine's own helper. Upstream
// mended the dirty tracking in 2.1.0, lost it again in 2.1.2 and mended it
// once more after 2.1.4; none of those is to be had here.
//
// The path is used only when the engine's version and the bytes of its
// helpers are the ones it was verified against and a self-test at first use
// (a store lands; code written into SRAM, run, rewritten by the guest and run
// again behaves as on the engine's own path) passes; otherwise the engine's
// path, with one line on stderr. TRELLOW_STORE_FAST_PATH=0 turns it off.
// A fast store passes the engine's memory-write hooks by, so an engine
// that runs with such hooks must not be registered.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace trellow::sim::store_fast_path {

// Whether stores take the fast path (verified once per process).
bool enabled();
// Turns the path off, or back on where it was verified, for runs that
// start from now on: for comparing both paths in one process.
void set_enabled(bool on);

// One engine's SRAM as the fast path sees it. Its stores take the path only
// while a Running scope for it is open on the thread that runs the engine,
// so several boards in one process, each run on one thread at a time (the
// debugger's thread included), never see each other's memory.
class Registration {
public:
    // `host` backs the guest's [base, base + size); `page` is the engine's
    // page size, the granule it throws translated code away by.
    Registration(std::uint32_t base, std::uint8_t* host, std::uint32_t size, std::uint32_t page);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // The engine runs a block translated from [address, address + size):
    // stores to its pages must go where the engine throws that code away.
    // Called before the block's first instruction runs, so no fast store
    // ever lands on code the engine holds a translation of.
    void note_code(std::uint32_t address, std::uint32_t size)
    {
        if (address - base_ >= size_) return;
        code_[(address - base_) >> shift_] = 1;
        const std::uint32_t last = address + size - 1;
        if (last - base_ < size_) code_[(last - base_) >> shift_] = 1;
    }

    // Code was translated from the page holding `address` (in the range).
    bool holds_code(std::uint32_t address) const
    {
        return address - base_ < size_ && code_[(address - base_) >> shift_] != 0;
    }

    std::uint64_t fast_stores() const { return fast_stores_; }

    // While it lives, the engine running on this thread is this one's.
    class Running {
    public:
        explicit Running(Registration& r);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        Registration* previous_;
    };

    // For the store helpers only.
    template <unsigned N>
    bool store(const void* env, std::uint32_t address, std::uint32_t value);

private:
    std::uint32_t base_;
    std::uint8_t* host_;
    std::uint32_t size_;
    unsigned shift_;
    std::vector<std::uint8_t> code_; // per page: code was translated from it
    const void* env_ = nullptr;      // the engine's CPU state, learnt from its first store
    std::uint64_t fast_stores_ = 0;
};

// The start-up self-test: its guest program (here, where its meaning is)
// and what it left on one path. The run itself is in the engine wrapper,
// the one file that speaks to the emulator.
struct SelfTestCode {
    std::array<std::uint16_t, 6> main_code{}; // at SRAM's start: calls f, rewrites it, calls it again, stores data
    std::array<std::uint16_t, 2> f_code{};    // f, one page in
    std::uint32_t rewrite = 0;                // the word main stores over f
    std::uint32_t data = 0;                   // the word main stores as plain data
};
struct SelfTestResult {
    bool ran = false;
    std::uint32_t first = 0, second = 0, stored = 0; // r3 (f's first result), r2 (its second), the data word
    std::uint64_t fast = 0;                          // stores that took the fast path
    bool operator==(const SelfTestResult& o) const
    {
        return ran == o.ran && first == o.first && second == o.second && stored == o.stored;
    }
};
SelfTestResult run_self_test(bool fast, const SelfTestCode& code);
// The engine library's version word (major << 24 | minor << 16 | patch << 8).
unsigned engine_version();

} // namespace trellow::sim::store_fast_path
