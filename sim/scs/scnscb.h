// ICTR and ACTLR (0xE000E000, window 0x10): how many interrupt lines the
// controller is built for, and the core's auxiliary control bits, which
// store and change nothing the board models. Word accesses.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class SystemControl : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xE000'E000;
    static constexpr std::uint32_t kWindow = 0x10;
    enum Reg : std::uint32_t { ICTR = 0x04, ACTLR = 0x08 };

    explicit SystemControl(PeripheralContext& ctx);
};

} // namespace trellow::sim
