/*
 * Wraps a Unicorn CPU so that guest code runs over host memory owned here. Building an Engine
 * opens the emulator, hooks it, prepares a page for CLREX and saves the first core state; memory
 * and peripheral windows are mapped after that. Control then passes through start(), which enters
 * the emulator and comes back when a hook stops it, an access fails or the end address is reached.
 * Hooks turn the emulator's events into listener calls, and an exception kept by guarded() is
 * thrown again once the emulator has returned. The last part runs a small program on a bare
 * emulator to test the store fast path.
 */
#include "sim/core/engine.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "sim/base/hex.h"

namespace trellow::sim {
namespace {

// Indexed by register number, so the order is fixed: read_core() and engine_reg() both count on
// entry n being rn. The library's own ids for SP, LR and PC do not follow R12, which rules out
// plain arithmetic.
constexpr int kGeneralRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                  UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                  UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// A register above r15 that is not an S register needs its own case: without one it would be taken
// for an S register or index past the table.
int engine_reg(CoreReg r)
{
    switch (r) {
    case CoreReg::XPSR: return UC_ARM_REG_XPSR;
    case CoreReg::CONTROL: return UC_ARM_REG_CONTROL;
    case CoreReg::PRIMASK: return UC_ARM_REG_PRIMASK;
    case CoreReg::MSP: return UC_ARM_REG_MSP;
    case CoreReg::PSP: return UC_ARM_REG_PSP;
    case CoreReg::BASEPRI: return UC_ARM_REG_BASEPRI;
    case CoreReg::FAULTMASK: return UC_ARM_REG_FAULTMASK;
    case CoreReg::FPSCR: return UC_ARM_REG_FPSCR;
    case CoreReg::IPSR: return UC_ARM_REG_IPSR;
    default:
        // S registers map by distance from S0, so S5 becomes UC_ARM_REG_S0 + 5. Both numberings
        // must stay consecutive.
        if (r >= CoreReg::S0) return UC_ARM_REG_S0 + (static_cast<int>(r) - static_cast<int>(CoreReg::S0));
        return kGeneralRegs[static_cast<unsigned>(r)];
    }
}

void check(uc_err e, const char* what)
{
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

// The pointer handed to the hooks is an EngineListener*, not a pointer to the derived object, so
// this cast restores exactly the type that was stored.
EngineListener& listener_of(void* user) { return *static_cast<EngineListener*>(user); }

// Two halfwords, leading one first, as a 32-bit Thumb instruction lies in memory. Their size also
// sets where clear_exclusive() stops.
constexpr std::uint16_t kClrex[2] = {0xF3BF, 0x8F2F};

// What a callback threw, until start() throws it: an engine runs on the
// thread that started it, and one at a time.
thread_local std::exception_ptr abandoned;

bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
{
    // Read is the default because unmapped and protected loads are not told apart; fetches and
    // stores are.
    FailedAccess kind = FailedAccess::Read;
    switch (type) {
    case UC_MEM_FETCH_UNMAPPED: kind = FailedAccess::FetchUnmapped; break;
    case UC_MEM_FETCH_PROT: kind = FailedAccess::FetchProtected; break;
    case UC_MEM_WRITE_PROT: kind = FailedAccess::WriteProtected; break;
    case UC_MEM_WRITE_UNMAPPED: kind = FailedAccess::WriteUnmapped; break;
    default: break;
    }
    // The CLREX page is mapped without access, so a guest touching it gets a protection failure
    // where its neighbours give an unmapped one. A fetch at 0x9FFFFC10 has page base 0x9FFFFC00
    // and is reported as FetchUnmapped.
    if (Engine::page_base(static_cast<std::uint32_t>(address)) == Engine::kClearExclusivePage)
        kind = kind == FailedAccess::FetchProtected ? FailedAccess::FetchUnmapped
             : kind == FailedAccess::WriteProtected ? FailedAccess::WriteUnmapped
                                                    : kind;
    Engine::guarded(uc, [&] {
        listener_of(user).failed_access(kind, static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
    });
    // False says the access was not repaired: the engine does not retry it, and start() returns
    // Stop::Error.
    return false;
}

void on_interrupt(uc_engine* uc, std::uint32_t number, void* user)
{
    Engine::guarded(uc, [&] { listener_of(user).core_exception(number); });
    // The engine regards an exception taken by a hook as handled and would run on, so the stop is
    // needed even when the listener returns normally.
    uc_emu_stop(uc);
}

void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user)
{
    Engine::guarded(uc, [&] { listener_of(user).code_hook(static_cast<std::uint32_t>(address)); });
}

void on_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
{
    listener_of(user).memory_hook(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                  type == UC_MEM_WRITE);
}

void on_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* user)
{
    listener_of(user).instruction_hook(static_cast<std::uint32_t>(address));
}

} // namespace

Engine::Engine(EngineListener& listener, BlockCallback on_block, void* block_user) : listener_(listener)
{
    // Thumb mode with the M4 model; MCLASS mode would give an M33.
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
    // The model can be chosen only before the engine initialises itself, which mapping or hooking
    // would trigger, so this comes straight after opening.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");
    std::uint32_t page = 0;
    check(uc_ctl_get_page_size(uc_, &page), "page size");
    // page_base() and all the rounding to pages here use kPage, so another page size would put
    // every boundary in the wrong place.
    if (page != kPage) throw std::runtime_error("unicorn: unexpected page size " + std::to_string(page));
    void* user = &listener_;
    uc_hook h;
    // A range whose begin is above its end, here 1 and 0, means every address.
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&on_invalid), user, 1,
                      0),
          "hook");
    // The range ends just below the CLREX page, so clear_exclusive() never shows up as a guest
    // block.
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), block_user, 0,
                      kClearExclusivePage - 1),
          "hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), user, 1, 0), "hook");
    check(uc_mem_map(uc_, kClearExclusivePage, kPage, UC_PROT_NONE), "map the CLREX page");
    // Writes from the host side are not held back by the guest's protection, so the page can be
    // filled while closed.
    check(uc_mem_write(uc_, kClearExclusivePage, kClrex, sizeof kClrex), "write the CLREX page");
    check(uc_context_alloc(uc_, &pristine_.context_), "context");
    check(uc_context_save(uc_, pristine_.context_), "context");
}

Engine::~Engine()
{
    // The exchange leaves null behind, so the Snapshot member's own destructor, which runs after
    // this body, does not free the context again. The host pages in memory_ also go after the
    // body, once the emulator using them is closed.
    if (pristine_.context_) uc_context_free(std::exchange(pristine_.context_, nullptr));
    if (uc_) uc_close(uc_);
}

void Engine::Free::operator()(std::uint8_t* p) const { std::free(p); }

std::uint8_t* Engine::map_memory(std::uint32_t base, std::uint32_t size, bool read_only)
{
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(4096, size));
    if (!bytes) throw std::bad_alloc();
    // Owned before it is mapped, so a mapping that fails and throws does not lose the block.
    memory_.emplace_back(bytes);
    std::memset(bytes, 0, size);
    const std::uint32_t prot = read_only ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL;
    // The engine uses these bytes in place, so guest stores show through the returned pointer.
    // Base and size must be whole pages, or the engine refuses them and check() throws.
    check(uc_mem_map_ptr(uc_, base, size, prot, bytes), "map memory");
    return bytes;
}

void Engine::map_mmio(std::uint32_t base, std::uint32_t size, MmioRead read, MmioWrite write, void* user)
{
    const std::uint32_t low = page_base(base);
    // Rounds the end up to a page. For base 0x40000200 and size 0x300, low is 0x40000000 and high
    // is page_base(0x400008FF) = 0x40000800: two pages, with the window's first byte at offset
    // 0x200.
    const std::uint32_t high = page_base(base + size + kPage - 1);
    // The block callback reaches the engine through a reinterpret_cast, where a wrong signature
    // would compile unnoticed; this catches it.
    static_assert(std::is_same_v<MmioRead, uc_cb_mmio_read_t> && std::is_same_v<MmioWrite, uc_cb_mmio_write_t> &&
                  std::is_same_v<BlockCallback, uc_cb_hookcode_t>);
    check(uc_mmio_map(uc_, low, high - low, read, user, write, user), "map peripheral");
}

std::uint32_t Engine::reg(CoreReg r) const
{
    std::uint32_t v = 0;
    uc_reg_read(uc_, engine_reg(r), &v);
    return v;
}

void Engine::set_reg(CoreReg r, std::uint32_t value)
{
    if (r == CoreReg::PC) value |= 1u;
    uc_reg_write(uc_, engine_reg(r), &value);
}

void Engine::read_core(std::uint32_t out[16]) const
{
    int ids[16];
    void* ptrs[16];
    for (unsigned i = 0; i < 16; ++i) {
        ids[i] = kGeneralRegs[i];
        ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc_, ids, ptrs, 16);
}

void Engine::read_core(std::uint16_t mask, std::uint32_t out[16]) const
{
    int ids[16];
    void* ptrs[16];
    int n = 0;
    for (unsigned i = 0; i < 16; ++i)
        if ((mask >> i) & 1u) {
            ids[n] = kGeneralRegs[i];
            // ids is packed while each pointer keeps its register's own slot. Mask 0x2005 asks for
            // r0, r2 and r13: n ends at 3, and only out[0], out[2] and out[13] are written.
            ptrs[n++] = &out[i];
        }
    if (n != 0) uc_reg_read_batch(uc_, ids, ptrs, n);
}

bool Engine::read_memory(std::uint32_t address, void* out, std::size_t size) const
{
    // False when part of the range is unmapped.
    return uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

void Engine::write_memory(std::uint32_t address, const void* in, std::size_t size)
{
    uc_mem_write(uc_, address, in, size);
}

std::uint32_t Engine::load32(std::uint32_t address) const
{
    // Stays zero if the read fails, so a load from unmapped memory gives 0.
    std::uint32_t v = 0;
    read_memory(address, &v, 4);
    return v;
}

void Engine::store32(std::uint32_t address, std::uint32_t value) { write_memory(address, &value, 4); }

// The page stays mapped, with no access while the guest runs: to the guest
// it is the unmapped space around it (see on_invalid).
void Engine::clear_exclusive()
{
    const std::uint32_t pc = reg(CoreReg::PC);
    check(uc_mem_protect(uc_, kClearExclusivePage, kPage, UC_PROT_EXEC), "open the CLREX page");
    const uc_err err = uc_emu_start(uc_, kClearExclusivePage | 1u, kClearExclusivePage + sizeof kClrex, 0, 0);
    check(uc_mem_protect(uc_, kClearExclusivePage, kPage, UC_PROT_NONE), "close the CLREX page");
    set_reg(CoreReg::PC, pc);
    // Checked last, so that a failed run throws only after the page is closed and the guest's PC
    // is back.
    check(err, "CLREX");
}

void Engine::invalidate(std::uint32_t begin, std::uint32_t end) { uc_ctl_remove_cache(uc_, begin, end); }

void Engine::flush_translations() { uc_ctl_flush_tlb(uc_); }

Engine::Hook Engine::add_code_hook(std::uint32_t address)
{
    uc_hook h;
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), &listener_, address, address) !=
        UC_ERR_OK)
        throw std::runtime_error("unicorn: cannot hook " + hex(address));
    // Code translated before has no call to the hook.
    invalidate(address, address + 1);
    return h;
}

void Engine::remove_hook(Hook hook) { uc_hook_del(uc_, hook); }

Engine::Hook Engine::add_memory_hook(std::uint32_t first, std::uint32_t last)
{
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_memory), &listener_,
                      first, last),
          "memory hook");
    // Counted only once the hook exists. start() uses the count to keep the fast path off, so the
    // hook must go through remove_memory_hook(): plain remove_hook() would leave the count up.
    ++memory_hooks_;
    return h;
}

void Engine::remove_memory_hook(Hook hook)
{
    uc_hook_del(uc_, hook);
    --memory_hooks_;
}

Engine::Hook Engine::add_instruction_hook()
{
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), &listener_, 0,
                      kClearExclusivePage - 1),
          "instruction hook");
    return h;
}

Engine::Snapshot::~Snapshot()
{
    if (context_) uc_context_free(context_);
}

// Leaves the source null, so just one Snapshot frees the context.
Engine::Snapshot::Snapshot(Snapshot&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Engine::Snapshot Engine::save() const
{
    uc_context* c = nullptr;
    uc_context_alloc(uc_, &c);
    uc_context_save(uc_, c);
    return Snapshot(c);
}

// Registers only: guest memory written since save() keeps its new contents. A snapshot is not used
// up and can be restored again.
void Engine::restore(const Snapshot& snapshot) { uc_context_restore(uc_, snapshot.context_); }

Engine::Stop Engine::start(std::uint32_t begin, std::uint32_t until)
{
    if (until != kNoStop) invalidate(until, until + 1);
    // A stop address left from an earlier run would otherwise overwrite the PC after this one.
    stop_pc_.reset();
    std::optional<store_fast_path::Registration::Running> fast;
    if (fast_stores_ && memory_hooks_ == 0) fast.emplace(*fast_stores_);
    const uc_err err = uc_emu_start(uc_, begin | 1u, until, 0, 0);
    // Ends the fast path's scope as soon as the engine returns, before registers are touched or
    // anything is thrown.
    fast.reset();
    last_error_ = err;
    // If a block at 0x08000100 chains to 0x08000120 and stop_before() is called there, the PC may
    // still read 0x08000100; this makes it 0x08000120. It comes before the rethrow, so the PC is
    // right on that path too.
    if (stop_pc_) set_reg(CoreReg::PC, *stop_pc_);
    // The exchange empties the slot, or the next start() would throw the same exception again.
    if (abandoned) std::rethrow_exception(std::exchange(abandoned, nullptr));
    // Done also covers a stop asked for by a listener, so it does not prove that `until` was
    // reached.
    if (err == UC_ERR_OK) return Stop::Done;
    return err == UC_ERR_INSN_INVALID ? Stop::InvalidInstruction : Stop::Error;
}

void Engine::stop() { uc_emu_stop(uc_); }

Engine::Stop Engine::start_over_holes(std::uint32_t begin, std::uint32_t until, std::uint32_t first, std::uint32_t last)
{
    struct Holes {
        uc_struct* uc;
        std::vector<std::uint32_t> pages;
        ~Holes()
        {
            for (const std::uint32_t p : pages) uc_mem_unmap(uc, p, kPage);
        }
    } holes{uc_, {}};
    // The counter is 64 bits wide because stepping past page 0xFFFFFC00 would wrap a 32-bit one to
    // 0 and the loop would not end. Mapping fails on pages already mapped, which keeps them out of
    // the list and so from being unmapped afterwards.
    for (std::uint64_t p = page_base(first); p <= page_base(last); p += kPage)
        if (uc_mem_map(uc_, p, kPage, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK)
            holes.pages.push_back(static_cast<std::uint32_t>(p));
    return start(begin, until);
}

Engine::Stop Engine::start_writable(std::uint32_t begin, std::uint32_t until, std::uint32_t first, std::uint32_t last)
{
    // Covers both pages when a store straddles them: first 0x080003FC and last 0x08000403 give low
    // 0x08000000 and size 0x800.
    const std::uint64_t low = page_base(first), size = page_base(last) + kPage - low;
    struct Writable {
        uc_struct* uc;
        std::uint64_t low, size;
        // Puts back the protection map_memory() gives read-only memory, even when start() throws.
        // Pages that were writable before would end up read-only, so pass only read-only ones.
        ~Writable() { uc_mem_protect(uc, low, size, UC_PROT_READ | UC_PROT_EXEC); }
    } writable{uc_, low, size};
    check(uc_mem_protect(uc_, low, size, UC_PROT_ALL), "unprotect flash");
    return start(begin, until);
}

// Call it only while an exception is being handled, as guarded() does: elsewhere
// current_exception() is null and nothing would be kept.
void Engine::abandon(uc_struct* uc) noexcept
{
    // The first one is the cause; later ones are its consequences.
    if (!abandoned) abandoned = std::current_exception();
    uc_emu_stop(uc);
}

// Describes the last start() only; failures reported through check() carry their text in the
// exception.
std::string Engine::error_text() const { return uc_strerror(static_cast<uc_err>(last_error_)); }

} // namespace trellow::sim

// The store fast path's self-test runs on an engine of its own, bare: no
// board, no listener, only the block hook the path needs to see code.
namespace trellow::sim::store_fast_path {

SelfTestResult run_self_test(bool fast, const SelfTestCode& code)
{
    constexpr std::uint32_t kSram = 0x2000'0000, kSize = 0x2000, kPageSize = 0x400;
    // The function at 0x20000400 and the data at 0x20001000 have pages of their own, apart from
    // the main code at 0x20000000, so stores to the data do not hit a page holding code.
    constexpr std::uint32_t kFunction = kSram + kPageSize, kData = kSram + 4 * kPageSize;
    // Static buffers are shared by all calls, so each run clears them first and two runs must not
    // overlap.
    alignas(4096) static std::array<std::uint8_t, kSize> sram;
    alignas(4096) static std::array<std::uint8_t, kPageSize> vectors;
    sram.fill(0);
    vectors.fill(0);
    std::memcpy(sram.data(), code.main_code.data(), sizeof code.main_code);
    std::memcpy(sram.data() + (kFunction - kSram), code.f_code.data(), sizeof code.f_code);

    SelfTestResult result;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) return result;
    Registration reg(kSram, sram.data(), kSize, kPageSize);
    auto on_block = [](uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        static_cast<Registration*>(user)->note_code(static_cast<std::uint32_t>(address), size);
    };
    // A lambda without captures converts to a plain function pointer, which is what the cast to
    // void* below needs.
    void (*block_hook)(uc_engine*, std::uint64_t, std::uint32_t, void*) = on_block;
    uc_hook hook;
    bool ok = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4) == UC_ERR_OK &&
              uc_mem_map_ptr(uc, 0, kPageSize, UC_PROT_ALL, vectors.data()) == UC_ERR_OK &&
              uc_mem_map_ptr(uc, kSram, kSize, UC_PROT_ALL, sram.data()) == UC_ERR_OK &&
              uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), &reg, 1, 0) == UC_ERR_OK;
    // R4 holds the function's plain address; R6 has bit 0 set, the form a Thumb branch through a
    // register takes.
    const std::pair<int, std::uint32_t> regs[] = {
        {UC_ARM_REG_R0, kData}, {UC_ARM_REG_R1, code.data}, {UC_ARM_REG_R4, kFunction}, {UC_ARM_REG_R5, code.rewrite},
        {UC_ARM_REG_R6, kFunction | 1}, {UC_ARM_REG_SP, kSram + kSize},
    };
    for (const auto& [id, value] : regs) ok = ok && uc_reg_write(uc, id, &value) == UC_ERR_OK;
    if (ok) {
        std::optional<Registration::Running> scope;
        if (fast) scope.emplace(reg);
        // Stops before the main code's last halfword; the limit of 100 instructions ends a run
        // that never gets there.
        result.ran = uc_emu_start(uc, kSram | 1, kSram + sizeof code.main_code - 2, 0, 100) == UC_ERR_OK;
        uc_reg_read(uc, UC_ARM_REG_R3, &result.first);
        uc_reg_read(uc, UC_ARM_REG_R2, &result.second);
        // Read from the host bytes, not through the engine, to show what really reached memory.
        std::memcpy(&result.stored, sram.data() + (kData - kSram), 4);
    }
    result.fast = reg.fast_stores();
    uc_close(uc);
    return result;
}

unsigned engine_version()
{
    unsigned major = 0, minor = 0;
    return uc_version(&major, &minor);
}

} // namespace trellow::sim::store_fast_path
