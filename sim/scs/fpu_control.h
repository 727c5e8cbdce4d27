// The FPU's context control registers (0xE000EF34, window 0x14): FPCCR,
// FPCAR, FPDSCR and the read-only feature registers MVFR0/1. Word
// accesses. The core's exception model reads FPCCR to decide how it stacks
// the FP context and keeps LSPACT, the *RDY bits and FPCAR up to date.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class FpuControl : public Peripheral {
public:
    // Register offsets; the table in fpu_control.cpp says what each holds.
    enum Reg : std::uint32_t { FPCCR = 0x00, FPCAR = 0x04, FPDSCR = 0x08, MVFR0 = 0x0C, MVFR1 = 0x10 };
    enum FpccrBits : std::uint32_t {
        LSPACT = 1u << 0,
        USER = 1u << 1,
        THREAD = 1u << 3,
        HFRDY = 1u << 4,
        MMRDY = 1u << 5,
        BFRDY = 1u << 6,
        MONRDY = 1u << 8,
        LSPEN = 1u << 30,
        ASPEN = 1u << 31,
    };

    explicit FpuControl(const BlockContext& ctx);

    std::uint32_t fpccr() const { return stored(FPCCR); }
    std::uint32_t fpcar() const { return stored(FPCAR); }
    std::uint32_t fpdscr() const { return stored(FPDSCR); }
    // The exception model's updates, as the core makes them.
    void set_fpccr(std::uint32_t value) { stored(FPCCR) = value; }
    void set_fpcar(std::uint32_t value) { stored(FPCAR) = value & ~7u; }
};

} // namespace trellow::sim
