// The instrumentation trace macrocell (0xE0000000, window 0x1000), as the
// ARMv7-M architecture gives it to software: 32 stimulus ports, the trace
// enable (TER), privilege (TPR) and control (TCR) registers, the lock
// access registers and the CoreSight IDs.
//
// Simplified: the board has no trace port, so what firmware writes to a
// stimulus port goes nowhere; a stimulus port reads 1 (FIFOREADY), so a
// firmware's "wait until ready, then write" never hangs. TCR's BUSY bit
// reads 0.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Itm : public Peripheral {
public:
    enum Reg : std::uint32_t { STIM0 = 0x000, TER = 0xE00, TPR = 0xE40, TCR = 0xE80, LAR = 0xFB0, LSR = 0xFB4 };
    static constexpr std::uint32_t kUnlockKey = 0xC5AC'CE55;

    explicit Itm(const BlockContext& ctx);

    void reset() override;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    bool locked_ = true;
};

} // namespace trellow::sim
