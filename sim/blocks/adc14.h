// Precision ADC (ADC14): base 0x40012000, window 0x400. 32-bit registers:
// CTL0, CTL1, the window thresholds LO0/HI0/LO1/HI1, 32 conversion-memory
// controls MCTL0-31 and results MEM0-31, the interrupt enables IER0/IER1,
// flags IFGR0/IFGR1, their clear registers CLRIFGR0/CLRIFGR1 and IV; word
// accesses only.
//
// Follows the chip's description of the block: with ON and ENC set, SC
// starts a conversion at CTL1's CSTARTADD, of the input MCTLn's INCH picks
// (A0-A23 from the pins, the temperature sensor on 22 under TCMAP, AVCC/2
// on 23 under BATMAP) against VRSEL's reference (AVCC, REF_A's buffered
// output, or VeREF+/VeREF-), single-ended or (DIF) as the difference of an
// even/odd pair. The result, 8 to 14 bits by RES, is MEMn, unsigned and
// right-justified or (DF) signed and left-justified in 16 bits; it sets
// IFGn, or OVIFG when IFGn was still set. With WINC the result also raises
// LOIFG, INIFG or HIIFG against LO0/HI0 (or, WINCTH, LO1/HI1). CONSEQ picks
// one conversion, a sequence up to the first EOS, or either over and over
// until ENC clears; with MSC the next conversion follows at once, without
// it each waits for SC. Reading MEMn clears IFGn; reading IV clears the
// flag it names. The one interrupt line is any flag with its enable.
//
// Each conversion is one event on the virtual clock: its sample time (SHT0
// for MEM0-7 and MEM24-31, SHT1 for MEM8-23) and its conversion (9, 11, 14
// or 16 clocks by RES), in clocks of SSEL's source divided by PDIV and
// DIV, converted to MCLK cycles when it starts. BUSY reads 1 from the start
// of a conversion (or its sample) to the end of its sequence.
//
// Starting: CTL0's SHS picks the sample-and-hold signal, SC (0) or one of
// the timers' outputs the chip wires in (connect_trigger()); the table, as
// recalled from the chip's datasheet, is 1 TA0.1, 2 TA0.2, 3 TA1.1,
// 4 TA1.2, 5 TA2.1, 6 TA2.2, 7 TA3.1. ISSH inverts the signal. Its rise
// starts a conversion: with SHP the sample lasts SHT's clocks; without, the
// sample lasts while the signal is high and the conversion follows its
// fall (extended sample mode). Without MSC each conversion of a sequence
// or repeat waits for its own rise; with MSC (and SHP) one rise starts
// them all. A rise (or SC) while a conversion is under way or sampling
// sets TOVIFG and starts nothing. RDYIFG rises as REF_A's output becomes
// ready while ON is set, or ON sets while it is ready.
//
// Simplified: SC without SHP samples for no time (the chip samples for as
// long as SC is held, which one write cannot hold); SC with SHS selecting a
// timer is reported and starts nothing; the source's rate is the one when
// a conversion starts, and a conversion is not synchronised to the ADC
// clock's edges; clearing ENC ends a repeat or a sequence after the
// conversion under way, and cancels a single conversion or an extended
// sample; the ADC's local reference buffer is REF_A's output itself, ready
// with it (no settling of its own, REFBURST stored only); CHxMAP and PWRMD
// are stored only. The analog inputs are voltages set from outside
// (set_input()), AVCC and VeREF+/- likewise; the pins' SEL bits are not
// checked. The temperature sensor's voltage follows
// the die temperature along the TLV's calibration line.
#pragma once

#include <array>

#include "sim/model/peripheral.h"

namespace trellow::sim {

class RefA;
class Tlv;

class Adc14 : public Peripheral {
public:
    static constexpr unsigned kMems = 32;
    // The external inputs A0-A23 (A22 and A23 are shared with the
    // temperature sensor and battery monitor under TCMAP and BATMAP).
    static constexpr unsigned kInputs = 24;
    static constexpr unsigned kTemperatureChannel = 22;
    static constexpr unsigned kBatteryChannel = 23;

    enum Reg : std::uint32_t {
        CTL0 = 0x000,
        CTL1 = 0x004,
        LO0 = 0x008,
        HI0 = 0x00C,
        LO1 = 0x010,
        HI1 = 0x014,
        MCTL0 = 0x018, // MCTLn at MCTL0 + 4n
        MEM0 = 0x098,  // MEMn at MEM0 + 4n
        IER0 = 0x13C,
        IER1 = 0x140,
        IFGR0 = 0x144,
        IFGR1 = 0x148,
        CLRIFGR0 = 0x14C,
        CLRIFGR1 = 0x150,
        IV = 0x154,
    };

    struct Ctl0 {
        static constexpr Field SC = bit(0);
        static constexpr Field ENC = bit(1);
        static constexpr Field ON = bit(4);
        static constexpr Field MSC = bit(7);
        static constexpr Field SHT0{8, 4};
        static constexpr Field SHT1{12, 4};
        static constexpr Field BUSY = bit(16);
        static constexpr Field CONSEQ{17, 2};
        static constexpr Field SSEL{19, 3}; // MODCLK, SYSCLK, ACLK, MCLK, SMCLK, HSMCLK
        static constexpr Field DIV{22, 3};  // / 1 ... / 8
        static constexpr Field ISSH = bit(25);
        static constexpr Field SHP = bit(26);
        static constexpr Field SHS{27, 3};
        static constexpr Field PDIV{30, 2}; // / 1, 4, 32, 64
    };
    enum Conseq : std::uint32_t { Single = 0, Sequence = 1, RepeatSingle = 2, RepeatSequence = 3 };

    struct Ctl1 {
        static constexpr Field PWRMD{0, 2};
        static constexpr Field REFBURST = bit(2);
        static constexpr Field DF = bit(3);
        static constexpr Field RES{4, 2}; // 8, 10, 12, 14 bits
        static constexpr Field CSTARTADD{16, 5};
        static constexpr Field BATMAP = bit(22);
        static constexpr Field TCMAP = bit(23);
        static constexpr Field CHMAP{24, 4}; // CH0MAP-CH3MAP
    };

    struct Mctl {
        static constexpr Field INCH{0, 5};
        static constexpr Field EOS = bit(7);
        static constexpr Field VRSEL{8, 4};
        static constexpr Field DIF = bit(13);
        static constexpr Field WINC = bit(14);
        static constexpr Field WINCTH = bit(15);
    };
    enum Vrsel : std::uint32_t { AvccAvss = 0, VrefAvss = 1, Veref = 14, VerefBuffered = 15 };

    // IFGR1, IER1 and CLRIFGR1.
    struct Ifg1 {
        static constexpr Field INIFG = bit(1);
        static constexpr Field LOIFG = bit(2);
        static constexpr Field HIIFG = bit(3);
        static constexpr Field OVIFG = bit(4);
        static constexpr Field TOVIFG = bit(5);
        static constexpr Field RDYIFG = bit(6);
    };

    // The reference the TLV's first pair of sensor codes is measured
    // against; the sensor's voltage is that code's share of it.
    static constexpr double kSensorReference = 1.2;

    // Clock inputs: MODCLK, SYSCLK, ACLK, MCLK, SMCLK and HSMCLK, which
    // SSEL picks from. `ref` is REF_A, whose output is VRSEL 1's reference
    // and which powers the temperature sensor; `tlv` holds the sensor's
    // factory calibration, which its output follows.
    Adc14(const BlockContext& ctx, RefA& ref, const Tlv& tlv);

    void reset() override;

    // --- The analog world around the chip; kept across reset ---
    // External input An's voltage (n < kInputs); others are ignored.
    void set_input(unsigned channel, double volts);
    double input(unsigned channel) const { return channel < kInputs ? inputs_[channel] : 0.0; }
    void set_avcc(double volts) { avcc_ = volts; }
    double avcc() const { return avcc_; }
    void set_external_reference(double positive, double negative)
    {
        veref_pos_ = positive;
        veref_neg_ = negative;
    }
    void set_die_temperature(double celsius) { die_celsius_ = celsius; }
    double die_temperature() const { return die_celsius_; }
    // The temperature sensor's output at `celsius`: the line through the
    // TLV's codes at 30 and 85 degrees C against 1.2 V (read when
    // converting, so a calibration set later applies).
    double sensor_volts(double celsius) const;

    // The chip wires `line` in as sample-and-hold source `shs` (1-7, see
    // above); other numbers are ignored.
    static constexpr unsigned kTriggers = 8;
    void connect_trigger(unsigned shs, Signal& line);

    // Whether a conversion's event is queued: an idle ADC costs nothing.
    bool converting() const { return event_ != 0; }

private:
    std::uint32_t peek(const Register& r) const override;
    void on_read(const Register& r, std::uint32_t value) override;
    void write_register(const Register& r, std::uint32_t value) override;
    void on_preset(const Register& r) override;

    std::uint32_t ctl0() const { return stored(CTL0); }
    std::uint32_t ctl1() const { return stored(CTL1); }
    std::uint32_t mctl(unsigned n) const { return stored(MCTL0 + 4 * n); }
    ClockLine& source() const;

    void write_ctl0(const Register& r, std::uint32_t value);
    // A rise of the sample-and-hold signal: converts MEM `mem_`.
    void trigger();
    // Source `shs`'s line was driven to `level`.
    void trigger_input(unsigned shs, bool level);
    // RDYIFG at the moment REF_A's output is ready for an ADC that is on.
    void check_reference();
    void start_conversion();
    void finish_conversion();
    // Cancels whatever is under way, BUSY clear.
    void stop();
    // The voltage on MCTLn's input (its positive side, for DIF).
    double channel_volts(unsigned channel) const;
    std::uint32_t convert(unsigned mem);
    void compare_window(unsigned mem, std::uint32_t result);
    // The highest-priority enabled flag's IV value, 0 for none.
    std::uint32_t vector() const;
    void update_line();

    RefA& ref_;
    const Tlv& tlv_;
    std::array<ClockLine*, 6> sources_{};
    std::array<double, kInputs> inputs_{};
    double avcc_ = 3.3, veref_pos_ = 0, veref_neg_ = 0, die_celsius_ = 25.0;

    std::uint32_t ifg0_ = 0, ifg1_ = 0;
    bool busy_ = false;
    // Between conversions of a sequence without MSC: the next waits for SC.
    bool waiting_ = false;
    // Extended sample mode: sampling while the timer's signal is high.
    bool sampling_ = false;
    unsigned mem_ = 0; // the memory being (or next to be) converted
    // The timers' outputs wired in, by SHS, and their levels as last heard.
    std::array<Signal*, kTriggers> triggers_{};
    std::array<bool, kTriggers> seen_{};
    bool ref_ready_ = false; // ON and REF_A's output ready, as last seen
    VirtualClock::EventId event_ = 0;
    Signal irq_{"IRQ"};
    // The DMA trigger: high while a conversion memory's flag is.
    Signal dma_{"DMA"};
    bool level_ = false;
};

} // namespace trellow::sim
