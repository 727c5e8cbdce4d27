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

    // Fields, by register.
    struct Cpuid {
        static constexpr Field REVISION{0, 4};
        static constexpr Field PARTNO{4, 12};
        static constexpr Field ARCHITECTURE{16, 4};
        static constexpr Field VARIANT{20, 4};
        static constexpr Field IMPLEMENTER{24, 8};
    };
    struct Icsr {
        static constexpr Field VECTACTIVE{0, 9};
        static constexpr Field RETTOBASE = bit(11);
        static constexpr Field VECTPENDING{12, 9};
        static constexpr Field ISRPENDING = bit(22);
        static constexpr Field PENDSTCLR = bit(25);
        static constexpr Field PENDSTSET = bit(26);
        static constexpr Field PENDSVCLR = bit(27);
        static constexpr Field PENDSVSET = bit(28);
        static constexpr Field NMIPENDSET = bit(31);
    };
    struct Vtor {
        static constexpr Field TBLOFF{7, 23};
    };
    struct Aircr {
        static constexpr Field VECTRESET = bit(0);
        static constexpr Field VECTCLRACTIVE = bit(1);
        static constexpr Field SYSRESETREQ = bit(2);
        static constexpr Field PRIGROUP{8, 3};
        static constexpr Field ENDIANNESS = bit(15);
        // VECTKEYSTAT when read.
        static constexpr Field VECTKEY{16, 16};
    };
    struct Scr {
        static constexpr Field SLEEPONEXIT = bit(1);
        static constexpr Field SLEEPDEEP = bit(2);
        static constexpr Field SEVONPEND = bit(4);
    };
    struct Ccr {
        static constexpr Field NONBASETHRDENA = bit(0);
        static constexpr Field USERSETMPEND = bit(1);
        static constexpr Field UNALIGN_TRP = bit(3);
        static constexpr Field DIV_0_TRP = bit(4);
        static constexpr Field BFHFNMIGN = bit(8);
        static constexpr Field STKALIGN = bit(9);
    };
    // SHPR1-3: a byte per handler, PRI_4 to PRI_15, as IPR has one per line.
    using Shpr = Nvic::Ipr;
    struct Shcsr {
        static constexpr Field MEMFAULTACT = bit(0);
        static constexpr Field BUSFAULTACT = bit(1);
        static constexpr Field USGFAULTACT = bit(3);
        static constexpr Field SVCALLACT = bit(7);
        static constexpr Field MONITORACT = bit(8);
        static constexpr Field PENDSVACT = bit(10);
        static constexpr Field SYSTICKACT = bit(11);
        static constexpr Field USGFAULTPENDED = bit(12);
        static constexpr Field MEMFAULTPENDED = bit(13);
        static constexpr Field BUSFAULTPENDED = bit(14);
        static constexpr Field SVCALLPENDED = bit(15);
        static constexpr Field MEMFAULTENA = bit(16);
        static constexpr Field BUSFAULTENA = bit(17);
        static constexpr Field USGFAULTENA = bit(18);
    };
    // MemManage (MMFSR, byte 0), BusFault (BFSR, byte 1) and UsageFault
    // (UFSR, the upper halfword) status.
    struct Cfsr {
        static constexpr Field IACCVIOL = bit(0);
        static constexpr Field DACCVIOL = bit(1);
        static constexpr Field MUNSTKERR = bit(3);
        static constexpr Field MSTKERR = bit(4);
        static constexpr Field MLSPERR = bit(5);
        static constexpr Field MMARVALID = bit(7);
        static constexpr Field IBUSERR = bit(8);
        static constexpr Field PRECISERR = bit(9);
        static constexpr Field IMPRECISERR = bit(10);
        static constexpr Field UNSTKERR = bit(11);
        static constexpr Field STKERR = bit(12);
        static constexpr Field LSPERR = bit(13);
        static constexpr Field BFARVALID = bit(15);
        static constexpr Field UNDEFINSTR = bit(16);
        static constexpr Field INVSTATE = bit(17);
        static constexpr Field INVPC = bit(18);
        static constexpr Field NOCP = bit(19);
        static constexpr Field UNALIGNED = bit(24);
        static constexpr Field DIVBYZERO = bit(25);
    };
    struct Hfsr {
        static constexpr Field VECTTBL = bit(1);
        static constexpr Field FORCED = bit(30);
        static constexpr Field DEBUGEVT = bit(31);
    };
    // Access to coprocessors 10 and 11, the FPU: 0 denied, 1 privileged, 3 full.
    struct Cpacr {
        static constexpr Field CP10{20, 2};
        static constexpr Field CP11{22, 2};
    };

    // The bits the core sets, tests and records faults with, as masks.
    static constexpr std::uint32_t IACCVIOL = Cfsr::IACCVIOL.mask(), DACCVIOL = Cfsr::DACCVIOL.mask(),
                                   MUNSTKERR = Cfsr::MUNSTKERR.mask(), MSTKERR = Cfsr::MSTKERR.mask(),
                                   MLSPERR = Cfsr::MLSPERR.mask(), MMARVALID = Cfsr::MMARVALID.mask(),
                                   IBUSERR = Cfsr::IBUSERR.mask(), PRECISERR = Cfsr::PRECISERR.mask(),
                                   IMPRECISERR = Cfsr::IMPRECISERR.mask(), UNSTKERR = Cfsr::UNSTKERR.mask(),
                                   STKERR = Cfsr::STKERR.mask(), LSPERR = Cfsr::LSPERR.mask(),
                                   BFARVALID = Cfsr::BFARVALID.mask(), UNDEFINSTR = Cfsr::UNDEFINSTR.mask(),
                                   INVSTATE = Cfsr::INVSTATE.mask(), INVPC = Cfsr::INVPC.mask(),
                                   NOCP = Cfsr::NOCP.mask(), UNALIGNED = Cfsr::UNALIGNED.mask(),
                                   DIVBYZERO = Cfsr::DIVBYZERO.mask();
    static constexpr std::uint32_t VECTTBL = Hfsr::VECTTBL.mask(), FORCED = Hfsr::FORCED.mask(),
                                   DEBUGEVT = Hfsr::DEBUGEVT.mask();
    static constexpr std::uint32_t NONBASETHRDENA = Ccr::NONBASETHRDENA.mask(),
                                   USERSETMPEND = Ccr::USERSETMPEND.mask(), UNALIGN_TRP = Ccr::UNALIGN_TRP.mask(),
                                   DIV_0_TRP = Ccr::DIV_0_TRP.mask(), BFHFNMIGN = Ccr::BFHFNMIGN.mask(),
                                   STKALIGN = Ccr::STKALIGN.mask();
    static constexpr std::uint32_t SLEEPONEXIT = Scr::SLEEPONEXIT.mask(), SLEEPDEEP = Scr::SLEEPDEEP.mask(),
                                   SEVONPEND = Scr::SEVONPEND.mask();
    static constexpr std::uint32_t MEMFAULTENA = Shcsr::MEMFAULTENA.mask(), BUSFAULTENA = Shcsr::BUSFAULTENA.mask(),
                                   USGFAULTENA = Shcsr::USGFAULTENA.mask();
    // The configurable faults' enables: all SHCSR stores of its own.
    static constexpr std::uint32_t kFaultEnables = MEMFAULTENA | BUSFAULTENA | USGFAULTENA;

    // What the core knows as it takes a fault. A fault address sets its
    // VALID bit along with the address register.
    struct FaultStatus {
        std::uint32_t cfsr = 0; // Cfsr bits to set
        std::uint32_t hfsr = 0; // Hfsr bits to set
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
