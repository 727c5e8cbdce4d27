// Reset controller (RSTCTL): base 0xE0042000, window 0x1000. 32-bit
// registers, word accesses only.
//
// Records which source reset the chip, by class: hard resets (the core and
// every peripheral) and soft resets (the core only) in a bit per source,
// and the power-on class resets (reboot, the reset pin, PSS, PCM, CS) in
// registers of their own. A record is kept across the reset it describes
// (the chip's next reset), and is gone at the power-on after that; the
// firmware clears it with the _CLR registers.
// RESET_REQ lets the firmware ask for either class itself, with the key.
#pragma once

#include <optional>
#include <string>

#include "sim/model/reset_cause.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {

class Sysctl;

class Rstctl : public Peripheral {
public:
    enum Reg : std::uint32_t {
        RESET_REQ = 0x000,
        HARDRESET_STAT = 0x004,
        HARDRESET_CLR = 0x008,
        HARDRESET_SET = 0x00C,
        SOFTRESET_STAT = 0x010,
        SOFTRESET_CLR = 0x014,
        SOFTRESET_SET = 0x018,
        PSSRESET_STAT = 0x100,
        PSSRESET_CLR = 0x104,
        PCMRESET_STAT = 0x108,
        PCMRESET_CLR = 0x10C,
        PINRESET_STAT = 0x110,
        PINRESET_CLR = 0x114,
        REBOOTRESET_STAT = 0x118,
        REBOOTRESET_CLR = 0x11C,
        CSRESET_STAT = 0x120,
        CSRESET_CLR = 0x124,
    };

    struct ResetReq {
        static constexpr Field SOFT_REQ = bit(0);
        static constexpr Field HARD_REQ = bit(1);
        static constexpr Field RSTKEY{8, 8}; // the key a request must carry
    };
    // HARDRESET_STAT/_CLR/_SET: SRC0 ... SRC15, these sources wired.
    struct HardSrc {
        static constexpr Field SRC{0, 16};
        static constexpr Field SYSRESETREQ = bit(0);
        static constexpr Field WDT_TIMEOUT = bit(1);   // when WDTRESET_CTL makes it hard
        static constexpr Field WDT_VIOLATION = bit(2); // likewise
        static constexpr Field FLCTL = bit(3);
        static constexpr Field CS = bit(14);
        static constexpr Field PCM = bit(15);
    };
    // SOFTRESET_STAT/_CLR/_SET.
    struct SoftSrc {
        static constexpr Field SRC{0, 16};
        static constexpr Field LOCKUP = bit(0);
        static constexpr Field WDT_TIMEOUT = bit(1);   // when WDTRESET_CTL makes it soft
        static constexpr Field WDT_VIOLATION = bit(2); // likewise
    };
    struct PssresetStat {
        static constexpr Field SVSMH = bit(1);
        static constexpr Field BGREF = bit(2);
        static constexpr Field VCCDET = bit(3);
        static constexpr Field ALL{1, 3};
    };
    struct PcmresetStat {
        static constexpr Field LPM35 = bit(0);
        static constexpr Field LPM45 = bit(1);
        static constexpr Field ALL{0, 2};
    };
    static constexpr Field RSTNMI = bit(0);  // PINRESET_STAT
    static constexpr Field REBOOT = bit(0);  // REBOOTRESET_STAT
    static constexpr Field DCOR_SHT = bit(0); // CSRESET_STAT

    static constexpr std::uint32_t kKey = 0x69;

    // `sysctl` says whether a watchdog reset is hard or soft.
    Rstctl(const BlockContext& ctx, const Sysctl& sysctl);

    // Records a reset the chip was asked for (the chip's reset_requested).
    void record(ResetCause cause);
    // The reset recorded and not yet carried out, in words for the run's
    // summary ("hard reset by the watchdog's timeout"); empty if none.
    std::string last_reset() const;

    // The reset that carries out a recorded request keeps the records;
    // one with no request before it is a power-on and clears them.
    void reset() override;

private:
    void write_register(const Register& r, std::uint32_t value) override;

    const Sysctl& sysctl_;
    struct Recorded {
        ResetCause cause;
        bool hard;
    };
    std::optional<Recorded> last_;
    Signal hard_request_{"HARD"};
    Signal soft_request_{"SOFT"};
};

} // namespace trellow::sim
