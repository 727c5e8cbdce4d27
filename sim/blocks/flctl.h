// Flash controller (FLCTL): base 0x40011000, window 0x1000. 32-bit
// registers, word accesses only.
//
// The flash is two banks of 128 KiB main memory (32 sectors of 4 KiB each)
// and 8 KiB information memory (2 sectors). Erased bits read 1; programming
// only clears bits. The controller erases a sector, a bank's worth of
// sectors (mass erase) or programs up to four 128-bit words from its burst
// registers; each operation takes time on the virtual clock, its status
// busy until done, then raises its IFG bit. Sectors whose write/erase
// protection bit is set are left as they are. The main memory is the
// board's (attach_main), so what the controller writes is what the core
// fetches and loads; the information memory is the controller's own.
//
// Reads need time: a bank's BANKn_RDCTL.WAIT wait states must cover MCLK at
// the core voltage, as the datasheet's table gives it (VCORE0: 0 up to
// 16 MHz, 1 up to 24 MHz; VCORE1: 0 up to 24 MHz, 1 up to 48 MHz). Too few
// is one guest error per bank, told when MCLK, the wait states or VCORE
// move past the table, not at every read. Bank 0 holds the vectors and is
// always read; bank 1 counts as read once it holds anything but erased
// bytes. Past the VCORE's own limit the PCM's error is the one told.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class Flctl : public Peripheral {
public:
    // Register offsets; what each register holds, resets to and lets the
    // guest change is in the table in flctl.cpp.
    enum Reg : std::uint32_t {
        POWER_STAT = 0x000,
        BANK0_RDCTL = 0x010,
        BANK1_RDCTL = 0x014,
        RDBRST_CTLSTAT = 0x020,
        RDBRST_STARTADDR = 0x024,
        RDBRST_LEN = 0x028,
        RDBRST_FAILADDR = 0x03C,
        RDBRST_FAILCNT = 0x040,
        PRG_CTLSTAT = 0x050,
        PRGBRST_CTLSTAT = 0x054,
        PRGBRST_STARTADDR = 0x058,
        PRGBRST_DATA0_0 = 0x060, // DATAn_m at 0x060 + 0x10 * n + 4 * m
        ERASE_CTLSTAT = 0x0A0,
        ERASE_SECTADDR = 0x0A4,
        BANK0_INFO_WEPROT = 0x0B0,
        BANK0_MAIN_WEPROT = 0x0B4,
        BANK1_INFO_WEPROT = 0x0C0,
        BANK1_MAIN_WEPROT = 0x0C4,
        BMRK_CTLSTAT = 0x0D0,
        BMRK_IFETCH = 0x0D4,
        BMRK_DREAD = 0x0D8,
        BMRK_CMP = 0x0DC,
        IFG = 0x0F0,
        IE = 0x0F4,
        CLRIFG = 0x0F8,
        SETIFG = 0x0FC,
        READ_TIMCTL = 0x100,
        READMARGIN_TIMCTL = 0x104,
        PRGVER_TIMCTL = 0x108,
        ERSVER_TIMCTL = 0x10C,
        LKGVER_TIMCTL = 0x110,
        PROGRAM_TIMCTL = 0x114,
        ERASE_TIMCTL = 0x118,
        MASSERASE_TIMCTL = 0x11C,
        BURSTPRG_TIMCTL = 0x120,
    };

    // Fields, by register.
    struct PowerStat {
        static constexpr Field PSTAT{0, 3}; // 3: active
        static constexpr Field LDOSTAT = bit(3);
        static constexpr Field VREFSTAT = bit(4);
        static constexpr Field IREFSTAT = bit(5);
        static constexpr Field TRIMSTAT = bit(6);
    };
    // BANK0_RDCTL and BANK1_RDCTL.
    struct Rdctl {
        static constexpr Field RD_MODE{0, 4};
        static constexpr Field BUFI = bit(4); // instruction fetch buffer
        static constexpr Field BUFD = bit(5); // data read buffer
        static constexpr Field WAIT{12, 4};   // wait states
        static constexpr Field RD_MODE_STATUS{16, 4};
    };
    struct RdbrstCtlstat {
        static constexpr Field START = bit(0);
        static constexpr Field MEM_TYPE{1, 2};
        static constexpr Field STOP_FAIL = bit(3);
        static constexpr Field DATA_CMP = bit(4);
        static constexpr Field TEST_EN = bit(6);
        static constexpr Field BRST_STAT{16, 2};
        static constexpr Field CMP_ERR = bit(18);
        static constexpr Field ADDR_ERR = bit(19);
        static constexpr Field CLR_STAT = bit(23);
    };
    struct PrgCtlstat {
        static constexpr Field ENABLE = bit(0);
        static constexpr Field MODE = bit(1); // 0: immediate, 1: full word
        static constexpr Field VER_PRE = bit(2);
        static constexpr Field VER_PST = bit(3);
        static constexpr Field STATUS{16, 2};
        static constexpr Field BNK_ACT = bit(18);
    };
    struct PrgbrstCtlstat {
        static constexpr Field START = bit(0);
        static constexpr Field TYPE{1, 2}; // 0: main, 1: information memory
        static constexpr Field LEN{3, 3};  // 128-bit words, 1 to 4
        static constexpr Field AUTO_PRE = bit(6);
        static constexpr Field AUTO_PST = bit(7);
        static constexpr Field BURST_STATUS{16, 3}; // 0 idle, 1 started, 2..5 word n-2, 7 done
        static constexpr Field PRE_ERR = bit(19);
        static constexpr Field PST_ERR = bit(20);
        static constexpr Field ADDR_ERR = bit(21);
        static constexpr Field CLR_STAT = bit(23);
    };
    struct EraseCtlstat {
        static constexpr Field START = bit(0);
        static constexpr Field MODE = bit(1);    // 0: sector, 1: mass
        static constexpr Field TYPE{2, 2};       // 0: main, 1: information memory
        static constexpr Field STATUS{16, 2};    // 0 idle, 1 started, 2 erasing, 3 done
        static constexpr Field ADDR_ERR = bit(18);
        static constexpr Field CLR_STAT = bit(19);
    };
    struct BmrkCtlstat {
        static constexpr Field I_BMRK = bit(0);
        static constexpr Field D_BMRK = bit(1);
        static constexpr Field CMP_EN = bit(2);
        static constexpr Field CMP_SEL = bit(3);
    };
    // IFG, IE, CLRIFG and SETIFG.
    struct Irq {
        static constexpr Field RDBRST = bit(0);
        static constexpr Field AVPRE = bit(1);
        static constexpr Field AVPST = bit(2);
        static constexpr Field PRG = bit(3);
        static constexpr Field PRGB = bit(4);
        static constexpr Field ERASE = bit(5);
        static constexpr Field BMRK = bit(8);
        static constexpr Field PRG_ERR = bit(9);
    };

    static constexpr std::uint32_t kMainSize = 0x4'0000;
    static constexpr std::uint32_t kInfoBase = 0x20'0000;
    static constexpr std::uint32_t kInfoSize = 0x4000;
    static constexpr std::uint32_t kSectorSize = 0x1000;

    explicit Flctl(const BlockContext& ctx);

    void reset() override;

    // The stored RD_MODE, BUFI, BUFD and WAIT fields of bank 0 or 1.
    std::uint32_t rdctl(unsigned bank) const { return stored(bank == 0 ? BANK0_RDCTL : BANK1_RDCTL); }

    // The board's main flash memory, and what to tell when the controller
    // changed bytes [begin, end) of it (code translated from there is stale).
    void attach_main(std::span<std::uint8_t> bytes, std::function<void(std::uint32_t, std::uint32_t)> changed)
    {
        main_ = bytes;
        main_changed_ = std::move(changed);
    }
    // PRG_CTLSTAT.ENABLE: a CPU store into main flash is a word to program
    // (immediate or full-word mode) rather than a bus fault.
    bool programming() const { return PrgCtlstat::ENABLE.any(stored(PRG_CTLSTAT)); }
    // The CPU stored bytes at flash offset `address`, over `before`: what
    // the flash holds is made what programming them gives (bits only
    // cleared, protected sectors kept), verified as PRG_CTLSTAT asks.
    void program(std::uint32_t address, std::span<const std::uint8_t> before);
    // The information memory as the controller keeps it.
    std::span<const std::uint8_t> info() const { return info_; }
    // A CPU store of `size` bytes at `offset` into the information memory
    // while programming is enabled: programmed as a store into main memory.
    void store_info(std::uint32_t offset, unsigned size, std::uint32_t value);
    // The bytes at `offset` made `value` as they are, by no programming.
    void set_info(std::uint32_t offset, unsigned size, std::uint32_t value);

    // The core voltage the PCM's active mode gives (0 or 1), which sets how
    // fast the flash reads.
    void set_vcore(unsigned vcore);
    // The fewest wait states a read at `mclk_hz` needs at `vcore`, or -1
    // past what any wait states allow there.
    static int wait_states_needed(unsigned vcore, std::uint32_t mclk_hz);

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    void start_erase(std::uint32_t ctl);
    void start_burst(std::uint32_t ctl);
    // Cycles `micros` microseconds take at the current MCLK.
    Cycles after(std::uint32_t micros) const;
    // Whether the sector holding flash address `address` (main, or
    // information memory at kInfoBase) is write/erase protected.
    bool is_protected(std::uint32_t address) const;
    // Host bytes at flash address `address`, or an empty span outside flash.
    std::span<std::uint8_t> bytes_at(std::uint32_t address, std::uint32_t size);
    void changed(std::uint32_t address, std::uint32_t size);
    void raise(Field flag);
    void update_irq();
    // Reports each read bank whose wait states are too few for MCLK now,
    // unless that was so, at the same rate, wait states and VCORE, when
    // last checked.
    void check_wait_states();

    ClockLine& mclk_;
    unsigned vcore_ = 0;
    struct Reported {
        std::uint32_t hz = 0; // 0: within the table when last checked
        std::uint32_t wait = 0;
        unsigned vcore = 0;
        bool operator==(const Reported&) const = default;
    };
    std::array<Reported, 2> reported_{};
    std::span<std::uint8_t> main_;
    std::function<void(std::uint32_t, std::uint32_t)> main_changed_;
    std::array<std::uint8_t, kInfoSize> info_{};
    VirtualClock::EventId erase_event_ = 0;
    VirtualClock::EventId burst_event_ = 0;
    VirtualClock::EventId program_event_ = 0;
    Signal irq_{"IRQ"};
};

} // namespace trellow::sim
