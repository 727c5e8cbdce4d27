// Code that the firmware writes into SRAM, runs, rewrites in place and runs
// again, as a loader or a patching routine would: each version keeps the
// address and the length of the one before, so only its bytes tell them
// apart. The last version is a floating-point instruction written after the
// FPU has been turned off, which must fault rather than run.
#include <cstdint>

#include "board/msp432p401r.h"
#include "trellow.h"

namespace {

// Three halfwords: the versions below are all this long.
alignas(4) std::uint16_t sram_code[3];

constexpr std::uint16_t kMovsR0 = 0x2000; // movs r0, #imm8
constexpr std::uint16_t kMovsR1Zero = 0x2100; // movs r1, #0
constexpr std::uint16_t kBxLr = 0x4770;
constexpr std::uint16_t kVmovS0R0[] = {0xEE00, 0x0A10}; // vmov s0, r0

void install(std::uint16_t first, std::uint16_t second, std::uint16_t third)
{
    sram_code[0] = first;
    sram_code[1] = second;
    sram_code[2] = third;
    // What the core needs before it runs code it has just stored.
    asm volatile("dsb\n\tisb" ::: "memory");
}

// Integer version: returns `value`.
void install_constant(std::uint8_t value) { install(static_cast<std::uint16_t>(kMovsR0 | value), kMovsR1Zero, kBxLr); }

// Floating-point version: moves its argument through s0 and returns it.
void install_fp() { install(kVmovS0R0[0], kVmovS0R0[1], kBxLr); }

std::uint32_t run_sram_code(std::uint32_t argument)
{
    using Code = std::uint32_t (*)(std::uint32_t);
    const auto code = reinterpret_cast<Code>(reinterpret_cast<std::uintptr_t>(sram_code) | 1u);
    return code(argument);
}

} // namespace

int main()
{
    install_constant(1);
    uart_println("constant %u", static_cast<unsigned>(run_sram_code(0)));
    install_constant(2);
    uart_println("constant %u", static_cast<unsigned>(run_sram_code(0)));
    install_fp();
    uart_println("fp %u", static_cast<unsigned>(run_sram_code(3)));
    install_constant(4);
    uart_println("constant %u", static_cast<unsigned>(run_sram_code(0)));

    SCB->CPACR = 0; // CP10 and CP11: no access
    asm volatile("dsb\n\tisb" ::: "memory");
    install_fp();
    uart_println("fp off %u", static_cast<unsigned>(run_sram_code(5)));
    halt();
}
