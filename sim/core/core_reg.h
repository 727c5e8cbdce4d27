// The Cortex-M4F core's registers by name, as the debugger view, the
// exception model and the engine wrapper address them.
#pragma once

namespace trellow::sim {

enum class CoreReg {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, // in this order: r0-r15
    XPSR, CONTROL, PRIMASK,
    MSP, PSP, BASEPRI, FAULTMASK,
    S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15,
    S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29, S30, S31,
    FPSCR,
    IPSR, // the exception number alone (xPSR bits 8-0)
};

// S0..S31 by number.
constexpr CoreReg fp_reg(unsigned n) { return static_cast<CoreReg>(static_cast<unsigned>(CoreReg::S0) + n); }

} // namespace trellow::sim
