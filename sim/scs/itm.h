// The instrumentation trace macrocell (0xE0000000, window 0x1000), as the
// ARMv7-M architecture gives it to software: 32 stimulus ports, the trace
// enable (TER), privilege (TPR) and control (TCR) registers, the lock
// access registers and the CoreSight IDs.
//
// A stimulus port write goes out (`stimulus`: port, value, bytes) only
// while DEMCR.TRCENA, TCR.ITMENA and the port's TER bit are set, as the
// trace port would carry it; the board writes it where --itm says. While
// the lock is set (until LAR takes the key), writes to TER, TPR and TCR
// are ignored and reported; the stimulus ports are not locked.
//
// Simplified: the trace port never backs up, so a stimulus port reads 1
// (FIFOREADY) and a firmware's "wait until ready, then write" never hangs;
// TCR's BUSY bit reads 0. No timestamps, synchronisation or DWT packets;
// TPR's unprivileged-access mask is stored, not checked.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Itm : public Peripheral {
public:
    enum Reg : std::uint32_t { STIM0 = 0x000, TER = 0xE00, TPR = 0xE40, TCR = 0xE80, LAR = 0xFB0, LSR = 0xFB4 };
    static constexpr std::uint32_t kUnlockKey = 0xC5AC'CE55;

    // Fields, by register.
    struct Stim {
        static constexpr Field FIFOREADY = bit(0); // read
    };
    struct Tpr {
        static constexpr Field PRIVMASK{0, 4}; // unprivileged access, per 8 ports
    };
    struct Tcr {
        static constexpr Field ITMENA = bit(0);
        static constexpr Field TSENA = bit(1);
        static constexpr Field SYNCENA = bit(2);
        static constexpr Field TXENA = bit(3);
        static constexpr Field SWOENA = bit(4);
        static constexpr Field STALLENA = bit(5); // as later cores name it; stored
        static constexpr Field TSPRESCALE{8, 2};
        static constexpr Field GTSFREQ{10, 2};
        static constexpr Field TRACEBUSID{16, 7};
        static constexpr Field BUSY = bit(23);
    };
    struct Lsr {
        static constexpr Field SLI = bit(0); // the lock is implemented
        static constexpr Field SLK = bit(1); // locked
    };

    Itm(const BlockContext& ctx, const Signal& trcena);

    void reset() override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    // A stimulus port write the trace port carries: port, value, its width in bytes.
    Event<unsigned, std::uint32_t, unsigned> stimulus;

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    const Signal& trcena_;
    bool locked_ = true;
};

} // namespace trellow::sim
