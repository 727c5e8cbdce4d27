// The sources that reset the chip: the chip table names one per reset
// wire, RSTCTL records them and the board reports them.
#pragma once

#include <cstdint>

namespace trellow::sim {

// Which source asked the chip to reset, as RSTCTL records it and the board
// reports it: the watchdog ran out or its password was broken, or the
// firmware asked (AIRCR.SYSRESETREQ, SYSCTL's REBOOT_CTL or RESET_REQ,
// RSTCTL's RESET_REQ), or the reset pin was pulled, or the chip woke from
// LPM3.5 or LPM4.5, which it does through a reset.
enum class ResetCause : std::uint8_t {
    WatchdogTimeout,
    WatchdogViolation,
    SysResetReq,
    Reboot,
    PowerOn,     // SYSCTL RESET_REQ.POR
    HardRequest, // RSTCTL RESET_REQ.HARD_REQ
    SoftRequest, // RSTCTL RESET_REQ.SOFT_REQ
    Pin,
    Lpm35Wake, // the wake-up from LPM3.5 (the PCM)
    Lpm45Wake, // the wake-up from LPM4.5
};
constexpr bool by_watchdog(ResetCause c)
{
    return c == ResetCause::WatchdogTimeout || c == ResetCause::WatchdogViolation;
}

} // namespace trellow::sim
