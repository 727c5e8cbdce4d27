// The core's debug control block (0xE000EDF0, window 0x10): DHCSR, DCRSR,
// DCRDR and DEMCR, as the ARMv7-M architecture gives them to software.
//
// Firmware reads DHCSR to learn whether a debugger is there and sets
// DEMCR.TRCENA to power the DWT and ITM (CYCCNT counts only with it set).
// Software cannot set C_DEBUGEN, so DHCSR's control bits stay 0: a write
// with the key changes nothing, one without it is reported. DHCSR reads
// S_RETIRE_ST (the core retires instructions whenever firmware runs) and
// S_RESET_ST once after a reset, both sticky bits cleared by the read.
// The halting-debug register transfer (DCRSR/DCRDR) is a debugger's; the
// board's debugger reaches the core through its own stub, so these two
// only hold what is written. DEMCR's vector catch and monitor bits are
// stored; the board's debugger does not use them.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class CoreDebug : public Peripheral {
public:
    enum Reg : std::uint32_t { DHCSR = 0x0, DCRSR = 0x4, DCRDR = 0x8, DEMCR = 0xC };
    static constexpr std::uint32_t kDhcsrKey = 0xA05F;

    // Fields, by register.
    struct Dhcsr {
        static constexpr Field DBGKEY{16, 16}; // written; the status bits below read
        static constexpr Field S_RETIRE_ST = bit(24);
        static constexpr Field S_RESET_ST = bit(25);
    };
    struct Dcrsr {
        static constexpr Field REGSEL{0, 7};
        static constexpr Field REGWnR = bit(16);
    };
    struct Demcr {
        // Vector catches: halt on a reset or on taking a fault.
        static constexpr Field VC_CORERESET = bit(0);
        static constexpr Field VC_MMERR = bit(4);
        static constexpr Field VC_NOCPERR = bit(5);
        static constexpr Field VC_CHKERR = bit(6);
        static constexpr Field VC_STATERR = bit(7);
        static constexpr Field VC_BUSERR = bit(8);
        static constexpr Field VC_INTERR = bit(9);
        static constexpr Field VC_HARDERR = bit(10);
        // The debug monitor.
        static constexpr Field MON_EN = bit(16);
        static constexpr Field MON_PEND = bit(17);
        static constexpr Field MON_STEP = bit(18);
        static constexpr Field MON_REQ = bit(19);
        static constexpr Field TRCENA = bit(24);
    };

    explicit CoreDebug(const BlockContext& ctx);

    void reset() override;
    bool trace_enabled() const { return Demcr::TRCENA.any(stored(DEMCR)); }

    // DEMCR.TRCENA, as the DWT and ITM see it.
    Signal trcena{"TRCENA"};

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    bool reset_seen_ = true;
};

} // namespace trellow::sim
