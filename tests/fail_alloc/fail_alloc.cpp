// Loaded into trellow-sim by the command-line tests (LD_PRELOAD) to show
// what the host running out of memory does to a run: with
// TRELLOW_FAIL_NEW_AFTER=N in the environment, every operator new after the
// first N fails, as on a host with nothing left to give.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::uint64_t allowed()
{
    static const std::uint64_t n = [] {
        const char* text = std::getenv("TRELLOW_FAIL_NEW_AFTER");
        return text ? std::strtoull(text, nullptr, 10) : UINT64_MAX;
    }();
    return n;
}

std::atomic<std::uint64_t> calls{0};

} // namespace

void* operator new(std::size_t size)
{
    if (calls.fetch_add(1, std::memory_order_relaxed) >= allowed()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The same for the form that answers null, which is freed by the deletes
// below: a runtime whose own nothrow new these did not replace would see its
// blocks freed by a stranger.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
