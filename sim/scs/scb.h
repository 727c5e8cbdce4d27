// Cortex-M4 system control block (SCB): base 0xE000ED00, window 0x90
// (through CPACR at 0x88). 32-bit registers, word accesses; the system
// handler priority registers and CFSR also take byte and halfword accesses,
// as the architecture allows. The MPU and debug registers live elsewhere
// in the system space and are not modelled; the FP context registers are
// FpuControl's (fpu_control.h).
//
// Pending, active and priority state of the exceptions is the NVIC's:
// ICSR, SHPR1-3 and SHCSR read and write it there, and the VECTACTIVE and
// RETTOBASE fields come from the core's exception model through
// set_core_view(). The core reports the faults it takes through
// record_fault() and asks cpacr(), fpu_enabled(), vtor(), ccr(), scr() and
// shcsr() what the firmware set.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "sim/scs/nvic.h"

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Scb : public Peripheral {
public:

    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in scb.cpp.
    enum Reg : std::uint32_t {
        CPUID = 0x00,
        ICSR = 0x04,
        VTOR = 0x08,
        AIRCR = 0x0C,
        SCR = 0x10,
        CCR = 0x14,
        SHPR1 = 0x18,
        SHPR2 = 0x1C,
        SHPR3 = 0x20,
        SHCSR = 0x24,
        CFSR = 0x28,
        HFSR = 0x2C,
        DFSR = 0x30,
        MMFAR = 0x34,
        BFAR = 0x38,
        AFSR = 0x3C,
        CPACR = 0x88,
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
    enum CcrBits : std::uint32_t {
        NONBASETHRDENA = 1u << 0,
        USERSETMPEND = 1u << 1,
        UNALIGN_TRP = 1u << 3,
        DIV_0_TRP = 1u << 4,
        BFHFNMIGN = 1u << 8,
        STKALIGN = 1u << 9,
    };
    enum ScrBits : std::uint32_t { SLEEPONEXIT = 1u << 1, SLEEPDEEP = 1u << 2, SEVONPEND = 1u << 4 };
    enum ShcsrBits : std::uint32_t { MEMFAULTENA = 1u << 16, BUSFAULTENA = 1u << 17, USGFAULTENA = 1u << 18 };

    // What the core knows as it takes a fault. A fault address sets its
    // VALID bit along with the address register.
    struct FaultStatus {
        std::uint32_t cfsr = 0; // CfsrBits to set
        std::uint32_t hfsr = 0; // HfsrBits to set
        std::optional<std::uint32_t> mmfar;
        std::optional<std::uint32_t> bfar;
    };

    // What ICSR reports of the core: the exception it is handling, and
    // whether returning from it goes back to thread mode.
    class CoreView {
    public:
        virtual ~CoreView() = default;
        virtual unsigned vectactive() const = 0;
        virtual bool rettobase() const = 0;
    };

    // `holds_code(address)`: the address is in memory a vector table can be
    // read from, as the chip's memory map says.
    Scb(const BlockContext& ctx, Nvic& nvic, std::function<bool(std::uint32_t)> holds_code);
    void set_core_view(const CoreView& view) { core_ = &view; }

    void record_fault(const FaultStatus& fault);
    std::uint32_t cpacr() const { return stored(CPACR); }
    // CP10 and CP11 both granted, privileged (0b01) or full (0b11) access.
    bool fpu_enabled() const;
    std::uint32_t vtor() const { return stored(VTOR); }
    std::uint32_t ccr() const { return stored(CCR); }
    // Told when CCR.UNALIGN_TRP or DIV_0_TRP changes.
    void on_traps_changed(std::function<void()> listener) { traps_listener_ = std::move(listener); }
    std::uint32_t shcsr() const { return peek(*find(SHCSR)); }
    std::uint32_t scr() const { return stored(SCR); }
    std::uint32_t cfsr() const { return stored(CFSR); }
    std::uint32_t hfsr() const { return stored(HFSR); }

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;
    std::uint32_t icsr() const;

    Nvic& nvic_;
    std::function<bool(std::uint32_t)> holds_code_;
    const CoreView* core_ = nullptr;
    std::function<void()> traps_listener_;
    Signal sysresetreq_{"SYSRESETREQ"}; // pulsed by AIRCR.SYSRESETREQ
};

} // namespace trellow::sim
