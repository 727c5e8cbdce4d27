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
    // Fields, by register.
    struct Fpccr {
        static constexpr Field LSPACT = bit(0);
        static constexpr Field USER = bit(1);
        static constexpr Field THREAD = bit(3);
        static constexpr Field HFRDY = bit(4);
        static constexpr Field MMRDY = bit(5);
        static constexpr Field BFRDY = bit(6);
        static constexpr Field MONRDY = bit(8);
        static constexpr Field LSPEN = bit(30);
        static constexpr Field ASPEN = bit(31);
    };
    struct Fpcar {
        static constexpr Field ADDRESS{3, 29}; // of the FP frame's space, 8-byte aligned
    };
    // FPSCR's values for a new FP context.
    struct Fpdscr {
        static constexpr Field RMODE{22, 2};
        static constexpr Field FZ = bit(24);
        static constexpr Field DN = bit(25);
        static constexpr Field AHP = bit(26);
    };
    // FPCCR's bits as masks, as the core's exception model uses them.
    static constexpr std::uint32_t LSPACT = Fpccr::LSPACT.mask(), USER = Fpccr::USER.mask(),
                                   THREAD = Fpccr::THREAD.mask(), HFRDY = Fpccr::HFRDY.mask(),
                                   MMRDY = Fpccr::MMRDY.mask(), BFRDY = Fpccr::BFRDY.mask(),
                                   MONRDY = Fpccr::MONRDY.mask(), LSPEN = Fpccr::LSPEN.mask(),
                                   ASPEN = Fpccr::ASPEN.mask();

    explicit FpuControl(const BlockContext& ctx);

    std::uint32_t fpccr() const { return stored(FPCCR); }
    std::uint32_t fpcar() const { return stored(FPCAR); }
    std::uint32_t fpdscr() const { return stored(FPDSCR); }
    // The exception model's updates, as the core makes them.
    void set_fpccr(std::uint32_t value) { stored(FPCCR) = value; }
    void set_fpcar(std::uint32_t value) { stored(FPCAR) = value & Fpcar::ADDRESS.mask(); }
};

} // namespace trellow::sim
