// SYSCTL's second group, the boot and device-security registers: base
// 0xE0044000, window 0x1000. 32-bit registers, word accesses only.
//
// Every register but MASTER_UNLOCK takes writes only while MASTER_UNLOCK
// holds the key 0x695A; a write while locked is reported and ignored.
// RESET_REQ asks for a power-on reset or a reboot, with the key 0x69.
#pragma once

#include "sim/model/peripheral.h"

namespace trellow::sim {

class SysctlB : public Peripheral {
public:
    enum Reg : std::uint32_t {
        MASTER_UNLOCK = 0x00,
        BOOTOVER_REQ0 = 0x04,
        BOOTOVER_REQ1 = 0x08,
        BOOTOVER_ACK = 0x0C,
        RESET_REQ = 0x10,
        RESET_STATOVER = 0x14,
        SYSTEM_STAT = 0x20,
    };

    static constexpr std::uint32_t kUnlockKey = 0x695A;
    static constexpr std::uint32_t kResetKey = 0x69;

    struct MasterUnlock {
        static constexpr Field UNLKEY{0, 16};
    };
    struct ResetReq {
        static constexpr Field POR = bit(0);
        static constexpr Field REBOOT = bit(1);
        static constexpr Field WKEY{8, 8};
    };
    struct ResetStatover {
        // Whether each reset class is active now: never, while code runs.
        static constexpr Field SOFT = bit(0);
        static constexpr Field HARD = bit(1);
        static constexpr Field REBOOT = bit(2);
        // Holds the chip in that reset class until cleared.
        static constexpr Field SOFT_OVER = bit(8);
        static constexpr Field HARD_OVER = bit(9);
        static constexpr Field RBT_OVER = bit(10);
        static constexpr Field OVERRIDES{8, 3};
    };
    struct SystemStat {
        static constexpr Field DBG_SEC_ACT = bit(3);       // debug security on
        static constexpr Field JTAG_SWD_LOCK_ACT = bit(4); // debug port locked
        static constexpr Field IP_PROT_ACT = bit(5);       // an IP-protected zone
    };

    explicit SysctlB(const BlockContext& ctx);

    bool unlocked() const { return stored(MASTER_UNLOCK) == kUnlockKey; }

private:
    void write_register(const Register& r, std::uint32_t value) override;

    Signal por_{"POR"};
    Signal reboot_{"REBOOT"};
};

} // namespace trellow::sim
