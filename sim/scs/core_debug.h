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
    static constexpr std::uint32_t kSRetireSt = 1u << 24;
    static constexpr std::uint32_t kSResetSt = 1u << 25;
    static constexpr std::uint32_t kTrcena = 1u << 24;

    explicit CoreDebug(const BlockContext& ctx);

    void reset() override;
    bool trace_enabled() const { return (stored(DEMCR) & kTrcena) != 0; }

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
