#include "sim/core/store_fast_path.h"

#include <dlfcn.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace trellow::sim::store_fast_path {
namespace {

// The engine's helpers take (CPU state, guest address, value, memory-op
// index, host return address); the value is truncated to the access width.
using Helper = void (*)(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi, std::uintptr_t ra);

struct Originals {
    Helper stb = nullptr, stw = nullptr, stl = nullptr;
};

Helper next_definition(const char* name)
{
    // The next definition after the executable's own: the engine's.
    return reinterpret_cast<Helper>(dlsym(RTLD_NEXT, name));
}

const Originals& originals()
{
    static const Originals o{next_definition("helper_ret_stb_mmu_arm"), next_definition("helper_le_stw_mmu_arm"),
                             next_definition("helper_le_stl_mmu_arm")};
    return o;
}

thread_local Registration* running = nullptr;
std::once_flag decided;
bool verified = false;
bool fast_path_on = false;
bool self_testing = false; // the self-test's own scopes take the path

// The build the path was verified against: Debian's 2.0.1, whose helpers
// are three short entries (truncate the value, set the access size, jump)
// into one shared body.
constexpr unsigned kVerifiedVersion = 0x02000100;
constexpr std::uint64_t kVerifiedHelperBytes = 0x5eba727d5c4dfd73ull;

std::uint64_t helper_bytes_hash(const Originals& o)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](const void* code, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(code);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    mix(reinterpret_cast<const void*>(o.stb), 8);
    mix(reinterpret_cast<const void*>(o.stw), 14);
    mix(reinterpret_cast<const void*>(o.stl), 13);
    mix(reinterpret_cast<const unsigned char*>(reinterpret_cast<const void*>(o.stb)) + 0x10, 32);
    return h;
}

// Code in SRAM, run, rewritten by a guest store and run again, then a data
// store: what it must leave in r2 (second call), r3 (first call) and memory.
SelfTestCode self_test_code()
{
    SelfTestCode c;
    c.main_code = {
        0x47B0, // blx r6          call f: r2 = 1
        0x4613, // mov r3, r2
        0x6025, // str r5, [r4]    rewrite f
        0x47B0, // blx r6          call f again: r2 = 2
        0x6001, // str r1, [r0]    a plain data store
        0xBF00, // nop             (stop here)
    };
    c.f_code = {0x2201, 0x4770}; // movs r2, #1; bx lr
    c.rewrite = 0x4770'2202;     // movs r2, #2; bx lr
    c.data = 0x1234'5678;
    return c;
}

// Empty when the path may be used, else why not.
std::string verify()
{
    const unsigned version = engine_version();
    if ((version & 0xFFFFFF00u) != kVerifiedVersion)
        return "engine version " + std::to_string(version >> 24) + "." + std::to_string(version >> 16 & 0xFF) + "." +
               std::to_string(version >> 8 & 0xFF) + " is not the one verified";
    const Originals& o = originals();
    if (!o.stb || !o.stw || !o.stl) return "the engine exports no ARM store helpers";
    if (helper_bytes_hash(o) != kVerifiedHelperBytes) return "the engine's store helpers are not the ones verified";
    self_testing = true;
    const SelfTestResult stock = run_self_test(false, self_test_code());
    const SelfTestResult fast = run_self_test(true, self_test_code());
    self_testing = false;
    const SelfTestResult expected{true, 1, 2, 0x1234'5678, 0};
    if (!(stock == expected)) return "self-test failed on the engine's own path";
    // One fast store: the data. The rewrite must have gone the engine's way.
    if (!(fast == expected) || fast.fast != 1) return "self-test failed";
    return {};
}

bool decide()
{
    const char* setting = std::getenv("TRELLOW_STORE_FAST_PATH");
    if (setting && std::string(setting) == "0") return false;
    const std::string why = verify();
    if (!why.empty()) std::fprintf(stderr, "trellow: store fast path off: %s\n", why.c_str());
    return why.empty();
}


void forward(Helper Originals::*which, void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi,
             std::uintptr_t ra)
{
    const Helper h = originals().*which;
    if (!h) std::abort(); // the engine calls a helper it does not define
    h(env, address, value, oi, ra);
}

} // namespace

bool enabled()
{
    std::call_once(decided, [] { fast_path_on = verified = decide(); });
    return fast_path_on;
}

void set_enabled(bool on)
{
    enabled();
    fast_path_on = on && verified;
}

Registration::Registration(std::uint32_t base, std::uint8_t* host, std::uint32_t size, std::uint32_t page)
    : base_(base), host_(host), size_(size), shift_(static_cast<unsigned>(std::countr_zero(page))),
      code_((size + page - 1) / page, 0)
{
    if (!self_testing) enabled();
}

Registration::~Registration()
{
    if (running == this) running = nullptr;
}

Registration::Running::Running(Registration& r) : previous_(running)
{
    running = fast_path_on || self_testing ? &r : nullptr;
}

Registration::Running::~Running() { running = previous_; }

template <unsigned N>
bool Registration::store(const void* env, std::uint32_t address, std::uint32_t value)
{
    if (env != env_) {
        if (env_) return false;
        env_ = env;
    }
    const std::uint32_t offset = address - base_;
    if (offset >= size_ || (address & (N - 1)) != 0 || code_[offset >> shift_]) return false;
    std::memcpy(host_ + offset, &value, N);
    ++fast_stores_;
    return true;
}

} // namespace trellow::sim::store_fast_path

using trellow::sim::store_fast_path::forward;
using trellow::sim::store_fast_path::Originals;
using trellow::sim::store_fast_path::running;

// The engine's generated code reaches a store helper by pushing its return
// address and jumping, not by a call, so a plain `ret` at the end finds no
// matching return-stack entry and is mispredicted on every fast store. The
// helpers are therefore entered through the stubs below, which ask the C++
// side and, when the store was done, return by an indirect jump, which the
// branch predictor learns per store site; otherwise they jump on to the
// engine's own helper with the arguments as they came.
extern "C" {

[[gnu::used]] bool trellow_fast_stb(void* env, std::uint32_t address, std::uint32_t value)
{
    return running && running->store<1>(env, address, value);
}
[[gnu::used]] bool trellow_fast_stw(void* env, std::uint32_t address, std::uint32_t value)
{
    return running && running->store<2>(env, address, value);
}
[[gnu::used]] bool trellow_fast_stl(void* env, std::uint32_t address, std::uint32_t value)
{
    return running && running->store<4>(env, address, value);
}
[[gnu::used]] void trellow_slow_stb(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi,
                                    std::uintptr_t ra)
{
    forward(&Originals::stb, env, address, value, oi, ra);
}
[[gnu::used]] void trellow_slow_stw(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi,
                                    std::uintptr_t ra)
{
    forward(&Originals::stw, env, address, value, oi, ra);
}
[[gnu::used]] void trellow_slow_stl(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi,
                                    std::uintptr_t ra)
{
    forward(&Originals::stl, env, address, value, oi, ra);
}
}

// On entry the stack holds the return address (it is 8 mod 16, as after a
// call); the five argument registers are kept across the question, which
// leaves the stack 16-byte aligned for it.
#define TRELLOW_STORE_STUB(helper, fast, slow)                                                                     \
    asm(".text\n"                                                                                                  \
        ".globl " #helper "\n"                                                                                     \
        ".type " #helper ", @function\n" #helper ":\n"                                                            \
        "  push %rdi\n  push %rsi\n  push %rdx\n  push %rcx\n  push %r8\n"                                          \
        "  call " #fast "\n"                                                                                       \
        "  pop %r8\n  pop %rcx\n  pop %rdx\n  pop %rsi\n  pop %rdi\n"                                               \
        "  test %al, %al\n"                                                                                        \
        "  jz 1f\n"                                                                                                \
        "  pop %r11\n"                                                                                             \
        "  jmp *%r11\n"                                                                                            \
        "1: jmp " #slow "\n"                                                                                       \
        ".size " #helper ", . - " #helper "\n")

#if defined(__x86_64__)
TRELLOW_STORE_STUB(helper_ret_stb_mmu_arm, trellow_fast_stb, trellow_slow_stb);
TRELLOW_STORE_STUB(helper_le_stw_mmu_arm, trellow_fast_stw, trellow_slow_stw);
TRELLOW_STORE_STUB(helper_le_stl_mmu_arm, trellow_fast_stl, trellow_slow_stl);
#else
extern "C" {
void helper_ret_stb_mmu_arm(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi, std::uintptr_t ra)
{
    if (!trellow_fast_stb(env, address, value)) trellow_slow_stb(env, address, value, oi, ra);
}
void helper_le_stw_mmu_arm(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi, std::uintptr_t ra)
{
    if (!trellow_fast_stw(env, address, value)) trellow_slow_stw(env, address, value, oi, ra);
}
void helper_le_stl_mmu_arm(void* env, std::uint32_t address, std::uint32_t value, std::uint32_t oi, std::uintptr_t ra)
{
    if (!trellow_fast_stl(env, address, value)) trellow_slow_stl(env, address, value, oi, ra);
}
}
#endif
