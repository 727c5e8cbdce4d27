// Real-time clock (RTC_C): base 0x40004400, window 0x400. 16-bit registers
// from 0x00 to 0x1E; byte and halfword accesses.
//
// Follows the chip's description of the block in calendar mode, the only
// mode it has: BCLK (32768 Hz) drives the prescaler RT0PS, whose top bit
// drives RT1PS; every 32768 BCLK ticks the calendar steps a second, in
// binary or (RTCBCD) BCD, with months of their own lengths and Gregorian
// leap years. RTCHOLD stops the prescalers and the calendar. RTCCTL0's low
// byte, RTCCTL13, RTCOCAL and RTCTCMP are locked unless RTCCTL0's high byte
// last received the key 0xA5 (any other value locks them; it reads 0x96);
// a locked write is reported and changes nothing. The flags, each with its
// enable into the one RTC_C interrupt: RTCRDYIFG at each second's update,
// RTCTEVIFG at the RTCTEV event (each minute, hour, midnight or noon),
// RTCAIFG when the time reaches a minute whose enabled alarm fields
// (minute, hour, day of week, day of month; none enabled, no alarm) all
// match, having not matched the minute before, RT0PSIFG and RT1PSIFG at their RTxIP intervals (BCLK / 2 ... / 256,
// and BCLK / 512 ... / 65536). RTCIV gives the highest-priority enabled
// pending flag and clears it on read. RTCBIN2BCD and RTCBCD2BIN convert
// what is written to them.
//
// The calendar, the prescalers' counts and the flags are worked out when
// the block is next touched, from the ticks counted since; the one event
// queued is the next edge of an enabled interrupt whose flag is down (and,
// while an alarm field is enabled and RTCAIFG down, the next minute, which
// the alarm's edge needs). A running clock no one waits on costs nothing.
// Simplified: the oscillator never fails (RTCOFIFG is set only by the
// guest); RTCRDY reads 0 for the last 128 BCLK ticks before each update;
// the calendar is held as numbers, so switching RTCBCD reads the same time
// in the other form (the chip keeps the bits and leaves the time invalid);
// the offset and temperature calibrations are stored and change no rate,
// and RTCCALF puts out nothing; the block resets with the chip.
#pragma once

#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class RtcC : public Peripheral {
public:
    enum Reg : std::uint32_t {
        RTCCTL0 = 0x00,
        RTCCTL13 = 0x02,
        RTCOCAL = 0x04,
        RTCTCMP = 0x06,
        RTCPS0CTL = 0x08,
        RTCPS1CTL = 0x0A,
        RTCPS = 0x0C,
        RTCIV = 0x0E,
        RTCTIM0 = 0x10, // RTCSEC, RTCMIN
        RTCTIM1 = 0x12, // RTCHOUR, RTCDOW
        RTCDATE = 0x14, // RTCDAY, RTCMON
        RTCYEAR = 0x16,
        RTCAMINHR = 0x18,  // RTCAMIN, RTCAHOUR
        RTCADOWDAY = 0x1A, // RTCADOW, RTCADAY
        RTCBIN2BCD = 0x1C,
        RTCBCD2BIN = 0x1E,
    };

    struct Ctl0 {
        static constexpr Field RTCRDYIFG = bit(0);
        static constexpr Field RTCAIFG = bit(1);
        static constexpr Field RTCTEVIFG = bit(2);
        static constexpr Field RTCOFIFG = bit(3);
        static constexpr Field RTCRDYIE = bit(4);
        static constexpr Field RTCAIE = bit(5);
        static constexpr Field RTCTEVIE = bit(6);
        static constexpr Field RTCOFIE = bit(7);
        static constexpr Field RTCKEY{8, 8}; // the key written, 0x96 read
    };
    static constexpr std::uint32_t kKey = 0xA5;
    static constexpr std::uint32_t kKeyRead = 0x96;
    struct Ctl13 {
        static constexpr Field RTCTEV{0, 2}; // minute, hour, midnight, noon
        static constexpr Field RTCRDY = bit(4);
        static constexpr Field RTCMODE = bit(5); // calendar mode: reads 1
        static constexpr Field RTCHOLD = bit(6);
        static constexpr Field RTCBCD = bit(7);
        static constexpr Field RTCCALF{8, 2};
    };
    struct Ocal {
        static constexpr Field RTCOCAL{0, 8};
        static constexpr Field RTCOCALS = bit(15);
    };
    struct Tcmp {
        static constexpr Field RTCTCMP{0, 8};
        static constexpr Field RTCTCOK = bit(13);
        static constexpr Field RTCTCRDY = bit(14);
        static constexpr Field RTCTCMPS = bit(15);
    };
    // RTCPS0CTL and RTCPS1CTL.
    struct PsCtl {
        static constexpr Field RTxPSIFG = bit(0);
        static constexpr Field RTxPSIE = bit(1);
        static constexpr Field RTxIP{2, 3};
    };
    // The alarm registers' enable, in each byte.
    static constexpr Field kAlarmEnable = bit(7);

    // RTCIV's values, by priority.
    enum Vector : std::uint32_t { kNone = 0, kOscFault = 2, kReady = 4, kTimeEvent = 6, kAlarm = 8, kPs0 = 10, kPs1 = 12 };

    // A time as numbers, whatever RTCBCD says.
    struct Calendar {
        unsigned sec = 0, min = 0, hour = 0, dow = 0, day = 1, mon = 1, year = 0;
        bool operator==(const Calendar&) const = default;
    };

    // Clock inputs: BCLK, which the prescalers count, and MCLK, which the
    // virtual clock counts.
    explicit RtcC(const BlockContext& ctx);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    // The calendar as of the last access or event.
    const Calendar& calendar() const { return cal_; }
    bool locked() const { return !unlocked_; }
    // Whether an event is queued, and for which cycle.
    bool armed() const { return event_ != 0; }
    Cycles armed_for() const { return event_at_; }

    static bool leap(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
    static unsigned days_in(unsigned mon, unsigned year);
    // The calendar one second on. Values the chip would never count to
    // (a second of 61, a 31st of April) carry at once.
    static Calendar next_second(Calendar c);
    // The calendar `seconds` on, as that many steps would leave it, in
    // steps of a month at a time where it can.
    static Calendar advance(Calendar c, std::uint64_t seconds);
    // Seconds from `c` to the next minute's start, the next hour's, the
    // next midnight and the next noon: RTCTEV's events, by RTCTEV.
    static std::uint64_t to_event(const Calendar& c, unsigned tev);

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    bool running() const { return !Ctl13::RTCHOLD.any(stored(RTCCTL13)); }
    bool bcd() const { return Ctl13::RTCBCD.any(stored(RTCCTL13)); }
    // BCLK ticks the prescalers have counted (RT1PS:RT0PS is the low 16 bits).
    std::uint64_t ticks() const;
    Cycles cycle_of_tick(std::uint64_t tick) const;
    std::uint64_t ps_interval(unsigned n) const;
    bool ps_flag(unsigned n) const;
    std::uint32_t pending() const; // as RTCIV's priority order, enabled only
    std::uint32_t time_register(std::uint32_t offset) const;
    void set_time_register(std::uint32_t offset, std::uint32_t value);
    bool alarm_matches() const;

    // Brings the tick count up to now and starts a new stretch from there.
    void settle();
    // Folds prescaler `n`'s flag into RTCPSxCTL and counts its intervals
    // from now on.
    void settle_ps(unsigned n);
    // Brings the calendar and its flags up to now.
    void sync();
    void rearm();
    void update_line();
    void retime_if_rates_changed();

    ClockLine& bclk_;
    ClockLine& mclk_;
    Signal irq_{"IRQ"};
    bool line_ = false;
    bool unlocked_ = false;
    Calendar cal_;
    std::uint64_t cal_second_ = 0; // the second (ticks / 32768) cal_ is the time of
    bool alarm_matched_ = false;   // the enabled alarm fields matched at the last minute
    std::uint64_t ticks_at_start_ = 0;
    Cycles stretch_start_ = 0;
    std::uint32_t stretch_bclk_ = 0, stretch_mclk_ = 0;
    // Tick from which each prescaler's flag counts intervals.
    std::array<std::uint64_t, 2> ps_from_{};
    VirtualClock::EventId event_ = 0;
    Cycles event_at_ = 0;
};

} // namespace trellow::sim
