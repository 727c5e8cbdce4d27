// Cortex-M4 system control block (SCB): base 0xE000ED00, window 0x90
// (through CPACR at 0x88). 32-bit registers, word accesses; the system
// handler priority registers and CFSR also take byte and halfword accesses,
// as the architecture allows. MPU, debug and floating-point context
// registers live elsewhere in the system space, not in this block.
//
// The core reports the faults it takes through record_fault() and asks
// cpacr(), fpu_enabled(), vtor(), ccr() and shcsr() what the firmware set.
#pragma once

#include <optional>

#include "sim/peripherals/peripheral.h"

namespace trellow::sim {

class Scb : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xE000'ED00;
    static constexpr std::uint32_t kWindow = 0x90;

    enum Reg : std::uint32_t {
        CPUID = 0x00, // read-only 0x410FC241: Cortex-M4 r0p1
        // 0x00000000. Pend bits for NMI, PendSV and SysTick are kept; the
        // status fields (VECTACTIVE, VECTPENDING, ...) read 0.
        ICSR = 0x04,
        VTOR = 0x08,  // 0x00000000: vector table at the start of flash
        // 0xFA050000. Writes need the key 0x05FA in bits 31-16. SYSRESETREQ
        // (bit 2) asks the board for a reset; VECTRESET and VECTCLRACTIVE are
        // for debuggers and reported.
        AIRCR = 0x0C,
        SCR = 0x10,   // 0x00000000
        CCR = 0x14,   // 0x00000200: STKALIGN
        // 0x00000000 each. Three priority bits per handler (bits 7-5 of each
        // byte); the others read 0 and take writes without effect, as
        // software probes them to find how many there are.
        SHPR1 = 0x18,
        SHPR2 = 0x1C,
        SHPR3 = 0x20,
        SHCSR = 0x24, // 0x00000000
        CFSR = 0x28,  // 0x00000000, write 1 to clear
        HFSR = 0x2C,  // 0x00000000, write 1 to clear
        DFSR = 0x30,  // 0x00000000, write 1 to clear
        // Unknown on the chip; 0x00000000 here. Meaningful only while
        // MMARVALID / BFARVALID is set.
        MMFAR = 0x34,
        BFAR = 0x38,
        AFSR = 0x3C,  // 0x00000000: no auxiliary faults; write 1 to clear
        CPACR = 0x88, // 0x00000000: CP10 and CP11 (the FPU) denied
    };

    // CFSR bits: MemManage (7-0), BusFault (15-8), UsageFault (31-16).
    enum CfsrBits : std::uint32_t {
        IACCVIOL = 1u << 0,
        DACCVIOL = 1u << 1,
        MUNSTKERR = 1u << 3,
        MSTKERR = 1u << 4,
        MLSPERR = 1u << 5,
        MMARVALID = 1u << 7,
        IBUSERR = 1u << 8,
        PRECISERR = 1u << 9,
        IMPRECISERR = 1u << 10,
        UNSTKERR = 1u << 11,
        STKERR = 1u << 12,
        LSPERR = 1u << 13,
        BFARVALID = 1u << 15,
        UNDEFINSTR = 1u << 16,
        INVSTATE = 1u << 17,
        INVPC = 1u << 18,
        NOCP = 1u << 19,
        UNALIGNED = 1u << 24,
        DIVBYZERO = 1u << 25,
    };
    enum HfsrBits : std::uint32_t { VECTTBL = 1u << 1, FORCED = 1u << 30, DEBUGEVT = 1u << 31 };
    enum CcrBits : std::uint32_t { UNALIGN_TRP = 1u << 3, DIV_0_TRP = 1u << 4, STKALIGN = 1u << 9 };
    enum ShcsrBits : std::uint32_t { MEMFAULTENA = 1u << 16, BUSFAULTENA = 1u << 17, USGFAULTENA = 1u << 18 };

    // What the core knows as it takes a fault. A fault address sets its
    // VALID bit along with the address register.
    struct FaultStatus {
        std::uint32_t cfsr = 0; // CfsrBits to set
        std::uint32_t hfsr = 0; // HfsrBits to set
        std::optional<std::uint32_t> mmfar;
        std::optional<std::uint32_t> bfar;
    };

    explicit Scb(PeripheralContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::string_view register_name(std::uint32_t offset) const override;

    void record_fault(const FaultStatus& fault);
    std::uint32_t cpacr() const { return cpacr_; }
    // CP10 and CP11 both granted, privileged (0b01) or full (0b11) access.
    bool fpu_enabled() const;
    std::uint32_t vtor() const { return vtor_; }
    std::uint32_t ccr() const { return ccr_; }
    std::uint32_t shcsr() const { return shcsr_; }
    std::uint32_t cfsr() const { return cfsr_; }
    std::uint32_t hfsr() const { return hfsr_; }

private:
    std::uint32_t* storage(std::uint32_t reg);
    void write_word(std::uint32_t reg, std::uint32_t value, std::uint32_t bytes);

    std::uint32_t icsr_ = 0, vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, shpr_[3] = {}, shcsr_ = 0;
    std::uint32_t cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0, cpacr_ = 0;
};

} // namespace trellow::sim
