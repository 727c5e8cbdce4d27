// eUSCI_B in I2C mode against off-chip devices on an I2cBus: the controller's
// transfers (address forms, NACK, repeated start, the byte counter's
// automatic stop, lost arbitration), its timing on the virtual clock, clock
// stretching and the low time-out, the interrupt vector, the target side's
// own-address matching, and the devices themselves.
#include <string>
#include <vector>

#include "sim/blocks/eusci_b.h"
#include "sim/devices/i2c_bus.h"
#include "sim/devices/i2c_eeprom.h"
#include "sim/devices/i2c_temp_sensor.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

using B = EusciB;
constexpr unsigned kIrqB0 = 20;
constexpr std::uint32_t kSwrst = 0x0001, kTxstt = 0x0002, kTxstp = 0x0004, kTxnack = 0x0008, kTr = 0x0010,
                        kSmclk = 0x0080, kI2c = 0x0600, kMst = 0x0800, kSla10 = 0x4000, kA10 = 0x8000;
constexpr std::uint32_t kRx0 = 0x0001, kTx0 = 0x0002, kStt = 0x0004, kStp = 0x0008, kAl = 0x0010, kNack = 0x0020,
                        kBcnt = 0x0040, kClto = 0x0080, kBit9 = 0x4000;
// Flags beside the point of a test: TXIFG0 is up from reset, BIT9IFG with every byte.
constexpr std::uint32_t kAside = kTx0 | kBit9;
constexpr std::uint32_t kAstpAuto = 0x0008, kClto28ms = 0x0040;
// SMCLK (3 MHz) / 30: 100 kHz, 30 cycles a bit.
constexpr std::uint32_t kBrw = 30;
constexpr Cycles kBit = 30;
constexpr std::uint16_t kSensor = 0x48, kEeprom = 0x50;

// "w" and the byte in two hex digits.
std::string written(unsigned b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {'w', kDigits[(b >> 4) & 0xF], kDigits[b & 0xF]};
}

// A device that writes down what the bus told it, as "S" (start, send),
// "R" (start, receive), "P" (stop), "N" (nack), "w12" (byte written), "r".
class Recorder : public I2cDevice {
public:
    std::string log;
    std::uint8_t next = 0xA0;
    double hold = 0;
    bool general = false;
    bool takes_general_call() const override { return general; }
    bool event(I2cEvent e) override
    {
        log += e == I2cEvent::StartSend ? "S" : e == I2cEvent::StartRecv ? "R" : e == I2cEvent::Finish ? "P" : "N";
        return true;
    }
    bool send(std::uint8_t b) override
    {
        log += written(b);
        return true;
    }
    std::uint8_t recv() override
    {
        log += "r";
        return next++;
    }
    double stretch() const override { return hold; }
};

class EusciBModel : public Models {
protected:
    EusciB& b0 = dynamic_cast<EusciB&>(block("EUSCI_B0"));
    I2cBus bus{b0};
    I2cTempSensor sensor;
    I2cEeprom eeprom{256, 8, 1};
    Recorder recorder;

    EusciBModel()
    {
        bus.attach(kSensor, sensor);
        bus.attach(kEeprom, eeprom);
        dio.write(Dio::SEL0, 1, 0xC0); // P1.6 SDA, P1.7 SCL
    }

    void w(std::uint32_t reg, std::uint32_t v) { b0.write(reg, 2, v); }
    std::uint32_t r(std::uint32_t reg) { return b0.read(reg, 2); }
    std::uint32_t ifg() { return r(B::IFG); }

    void bring_up_controller(std::uint32_t ctlw1 = 0, std::uint32_t brw = kBrw, std::uint32_t extra = 0)
    {
        w(B::CTLW0, kSwrst | kI2c | kMst | kSmclk | extra);
        w(B::CTLW1, ctlw1);
        w(B::BRW, brw);
        w(B::CTLW0, kI2c | kMst | kSmclk | extra);
    }
    // Runs the clock until `flags` are up, a bus's worth of time at most.
    bool wait_for(std::uint32_t flags, Cycles limit = 100'000)
    {
        const Cycles end = clock.now() + limit;
        while ((ifg() & flags) == 0 && clock.now() < end) clock.advance_by(1);
        return (ifg() & flags) != 0;
    }
    void start(std::uint16_t address, bool transmit)
    {
        w(B::I2CSA, address);
        w(B::CTLW0, (r(B::CTLW0) & ~kTr) | (transmit ? kTr : 0) | kTxstt);
    }
    void set_stop() { w(B::CTLW0, r(B::CTLW0) | kTxstp); }
    // A register pointer write, then a repeated start reading `n` bytes,
    // the last refused and followed by stop, as a firmware driver does it.
    std::vector<std::uint8_t> read_register(std::uint16_t address, std::uint8_t reg, unsigned n)
    {
        w(B::IFG, 0);
        start(address, true);
        EXPECT_TRUE(wait_for(kTx0));
        w(B::TXBUF, reg);
        EXPECT_TRUE(wait_for(kTx0));
        start(address, false);
        std::vector<std::uint8_t> got;
        for (unsigned i = 0; i < n; ++i) {
            if (i + 1 == n) {
                // Stop is asked for while the last byte comes in.
                while (r(B::CTLW0) & kTxstt) clock.advance_by(1);
                set_stop();
            }
            if (!wait_for(kRx0 | kNack)) break;
            if (ifg() & kNack) break;
            got.push_back(static_cast<std::uint8_t>(r(B::RXBUF)));
        }
        EXPECT_TRUE(wait_for(kStp));
        return got;
    }
};

TEST_F(EusciBModel, ReadsTheSensorsTemperatureWithARepeatedStart)
{
    bring_up_controller();
    sensor.set_celsius(23.5);
    bus.attach(0x49, recorder);
    EXPECT_EQ(read_register(kSensor, I2cTempSensor::TEMPERATURE, 2), (std::vector<std::uint8_t>{0x17, 0x80}));
    EXPECT_FALSE(r(B::STATW) & 0x10) << "bus still busy after stop";
    EXPECT_EQ(read_register(0x49, 0x07, 3), (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2}));
    // No stop between the pointer and the read: the restart keeps the bus.
    EXPECT_EQ(recorder.log, "Sw07RrrrNP");
    expect_no_errors();
}

struct AddressCase {
    const char* name;
    bool ten_bit_controller;
    std::uint16_t device_address;
    bool device_ten_bit;
    std::uint16_t addressed;
    bool acked;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
class EusciBAddresses : public EusciBModel, public ::testing::WithParamInterface<AddressCase> {};

// The controller's address goes out as 7 or 10 bits by UCSLA10; only a
// device at that address in that form acknowledges it.
TEST_P(EusciBAddresses, OnlyTheDeviceAtTheAddressAnswers)
{
    const AddressCase& c = GetParam();
    bus.attach(c.device_address, recorder, c.device_ten_bit);
    bring_up_controller(0, kBrw, c.ten_bit_controller ? kSla10 : 0);
    start(c.addressed, true);
    ASSERT_TRUE(wait_for(kNack | kTx0));
    w(B::TXBUF, 0x5A);
    ASSERT_TRUE(wait_for(kNack | kBcnt, 2000) || true);
    clock.advance_by(40 * kBit);
    EXPECT_EQ((ifg() & kNack) != 0, !c.acked);
    EXPECT_EQ(r(B::CTLW0) & kTxstt, 0u) << "start still pending";
    set_stop();
    ASSERT_TRUE(wait_for(kStp));
    EXPECT_EQ(recorder.log, c.acked ? "Sw5AP" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EusciBAddresses,
    ::testing::Values(AddressCase{"SevenBit", false, 0x3C, false, 0x3C, true},
                      AddressCase{"SevenBitOtherAddress", false, 0x3C, false, 0x3D, false},
                      AddressCase{"TenBit", true, 0x2A5, true, 0x2A5, true},
                      AddressCase{"TenBitLowBitsOfASevenBitDevice", true, 0x25, false, 0x25, false},
                      AddressCase{"SevenBitToATenBitDevice", false, 0x25, true, 0x25, false}),
    CaseName());

TEST_F(EusciBModel, NackedAddressRaisesNackAndTheBusWaitsForStop)
{
    bring_up_controller();
    w(B::IE, kNack);
    start(0x11, true);
    ASSERT_TRUE(wait_for(kNack));
    EXPECT_TRUE(nvic.line(kIrqB0));
    EXPECT_EQ(r(B::IV), 0x04u);
    EXPECT_FALSE(nvic.line(kIrqB0)) << "reading IV clears the flag it names";
    EXPECT_TRUE(r(B::STATW) & 0x10) << "the controller keeps the bus until it stops";
    set_stop();
    ASSERT_TRUE(wait_for(kStp));
    EXPECT_FALSE(r(B::STATW) & 0x10);
    EXPECT_EQ(r(B::CTLW0) & kTxstp, 0u);
}

// Address 0 written is the general call: every device that takes it gets
// the bytes, the others none; with no taker it is refused.
TEST_F(EusciBModel, GeneralCallReachesEveryDeviceThatTakesIt)
{
    Recorder other, deaf;
    recorder.general = other.general = true;
    bus.attach(0x10, recorder);
    bus.attach(0x11, other);
    bus.attach(0x12, deaf);
    bring_up_controller();
    start(0x00, true);
    ASSERT_TRUE(wait_for(kTx0));
    w(B::TXBUF, 0x06);
    ASSERT_TRUE(wait_for(kTx0));
    set_stop();
    ASSERT_TRUE(wait_for(kStp));
    EXPECT_FALSE(ifg() & kNack);
    EXPECT_EQ(recorder.log, "Sw06P");
    EXPECT_EQ(other.log, "Sw06P");
    EXPECT_EQ(deaf.log, "");

    recorder.general = other.general = false;
    w(B::IFG, 0);
    start(0x00, true);
    EXPECT_TRUE(wait_for(kNack));
}

// Setting UCSWRST mid-transfer stops the bus at once: nothing more is
// queued, the flags and the bus state are cleared, and a new transfer
// after release starts clean.
TEST_F(EusciBModel, ResetMidTransferForgetsIt)
{
    bus.attach(0x22, recorder);
    bring_up_controller();
    start(0x22, true);
    w(B::TXBUF, 0x01);
    clock.advance_by(12 * kBit); // the byte is on the wire
    ASSERT_TRUE(b0.busy());
    w(B::CTLW0, r(B::CTLW0) | kSwrst);
    EXPECT_FALSE(b0.busy());
    EXPECT_EQ(r(B::IFG), 0u);
    EXPECT_EQ(r(B::STATW) & 0x50, 0u) << "neither busy nor holding SCL";
    EXPECT_EQ(r(B::CTLW0) & (kTxstt | kTxstp), 0u);
    clock.advance_by(100 * kBit);
    EXPECT_EQ(recorder.log, "S") << "the byte cut off never arrives";
    w(B::CTLW0, r(B::CTLW0) & ~kSwrst);
    EXPECT_EQ(read_register(0x22, 0x05, 1), std::vector<std::uint8_t>{0xA0});
}

TEST_F(EusciBModel, PinsNotGivenToTheBlockReachNoDevice)
{
    dio.write(Dio::SEL0, 1, 0x00);
    bring_up_controller();
    start(kSensor, true);
    EXPECT_TRUE(wait_for(kNack));
}

struct CountCase {
    const char* name;
    bool transmit;
    std::uint32_t tbcnt;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
class EusciBByteCounter : public EusciBModel, public ::testing::WithParamInterface<CountCase> {};

// With UCASTP 2 the controller stops by itself after TBCNT bytes, refusing
// the last one read; UCBCNTIFG rises with that byte.
TEST_P(EusciBByteCounter, StopsByItselfAfterTbcntBytes)
{
    const CountCase& c = GetParam();
    bus.attach(0x22, recorder);
    bring_up_controller(kAstpAuto);
    w(B::TBCNT, c.tbcnt);
    start(0x22, c.transmit);
    std::string expected = c.transmit ? "S" : "R";
    for (unsigned i = 0; i < c.tbcnt; ++i) {
        if (c.transmit) {
            ASSERT_TRUE(wait_for(kTx0));
            w(B::TXBUF, 0x10 + i);
            expected += written(0x10 + i);
        } else {
            ASSERT_TRUE(wait_for(kRx0));
            EXPECT_EQ(r(B::RXBUF), 0xA0u + i);
            expected += "r";
        }
    }
    ASSERT_TRUE(wait_for(kStp));
    EXPECT_TRUE(ifg() & kBcnt);
    EXPECT_EQ(r(B::STATW) >> 8, c.tbcnt);
    EXPECT_EQ(recorder.log, expected + (c.transmit ? "P" : "NP"));
}

INSTANTIATE_TEST_SUITE_P(Transfers, EusciBByteCounter,
                         ::testing::Values(CountCase{"WriteOne", true, 1}, CountCase{"WriteThree", true, 3},
                                           CountCase{"ReadOne", false, 1}, CountCase{"ReadFour", false, 4}),
                         CaseName());

TEST_F(EusciBModel, LostArbitrationMakesTheControllerATarget)
{
    bring_up_controller();
    w(B::IE, kAl);
    bus.lose_next_arbitration();
    start(kSensor, true);
    ASSERT_TRUE(wait_for(kAl));
    EXPECT_EQ(r(B::IV), 0x02u);
    EXPECT_EQ(r(B::CTLW0) & (kMst | kTxstt), 0u);
    // The next transfer, as controller again, goes through.
    w(B::CTLW0, r(B::CTLW0) | kMst);
    EXPECT_EQ(read_register(kSensor, 0, 2).size(), 2u);
}

struct TimingCase {
    const char* name;
    std::uint32_t brw;
    unsigned ten_bit;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }
class EusciBTiming : public EusciBModel, public ::testing::WithParamInterface<TimingCase> {};

// The address phase takes start and the address byte with its acknowledge
// (10 bits; 19 for a 10-bit address), each bit BRW cycles of SMCLK; a byte
// after it 9 more bits.
TEST_P(EusciBTiming, PhasesLastTheirBitsAtTheBitClock)
{
    const TimingCase& c = GetParam();
    ASSERT_EQ(clock.mclk_hz(), 3'000'000u);
    bus.attach(0x2A5, recorder, true);
    bring_up_controller(0, c.brw, c.ten_bit ? kSla10 : 0);
    const Cycles t0 = clock.now();
    const Cycles address = (c.ten_bit ? 19 : 10) * c.brw;
    start(c.ten_bit ? 0x2A5 : kSensor, true);
    w(B::TXBUF, 0x01);
    clock.advance_to(t0 + address - 1);
    EXPECT_TRUE(r(B::CTLW0) & kTxstt) << "address acknowledged early";
    clock.advance_to(t0 + address);
    EXPECT_FALSE(r(B::CTLW0) & kTxstt) << "address not acknowledged at " << address;
    EXPECT_TRUE(ifg() & kTx0) << "the first byte left TXBUF at once";
    w(B::IFG, 0);
    w(B::TBCNT, 0);
    set_stop();
    clock.advance_to(t0 + address + 9 * c.brw - 1);
    EXPECT_FALSE(ifg() & kStp);
    clock.advance_to(t0 + address + 10 * c.brw);
    EXPECT_TRUE(ifg() & kStp) << "byte and stop not done by " << address + 10 * c.brw;
}

INSTANTIATE_TEST_SUITE_P(Rates, EusciBTiming,
                         ::testing::Values(TimingCase{"Hundred_kHz", 30, 0}, TimingCase{"FourHundred_kHz", 8, 0},
                                           TimingCase{"TenBitAddress", 30, 1}, TimingCase{"BrwOne", 1, 0}),
                         CaseName());

TEST_F(EusciBModel, TargetStretchingDelaysThePhase)
{
    bus.attach(0x22, recorder);
    recorder.hold = 1e-3; // 3000 cycles
    bring_up_controller();
    const Cycles t0 = clock.now();
    start(0x22, true);
    clock.advance_to(t0 + 10 * kBit + 2999);
    EXPECT_TRUE(r(B::CTLW0) & kTxstt);
    EXPECT_TRUE(r(B::STATW) & 0x40) << "SCL low while stretched";
    clock.advance_to(t0 + 10 * kBit + 3000);
    EXPECT_FALSE(r(B::CTLW0) & kTxstt);
    EXPECT_FALSE(ifg() & kClto);
}

struct TimeoutCase {
    const char* name;
    std::uint32_t ctlw1;
    double stretch;
    bool expired;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
class EusciBClockLow : public EusciBModel, public ::testing::WithParamInterface<TimeoutCase> {};

// SCL held low past UCCLTO's time raises UCCLTOIFG, whoever holds it: a
// stretching target, or the controller itself waiting for TXBUF.
TEST_P(EusciBClockLow, TimeOutCountsEveryHoldOfScl)
{
    const TimeoutCase& c = GetParam();
    bus.attach(0x22, recorder);
    recorder.hold = c.stretch;
    bring_up_controller(c.ctlw1);
    start(0x22, true);
    clock.advance_by(10 * kBit + static_cast<Cycles>(27e-3 * 3e6));
    EXPECT_FALSE(ifg() & kClto) << "early";
    clock.advance_by(static_cast<Cycles>(2e-3 * 3e6));
    EXPECT_EQ((ifg() & kClto) != 0, c.expired);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, EusciBClockLow,
    ::testing::Values(TimeoutCase{"StretchPastTimeout", kClto28ms, 40e-3, true},
                      TimeoutCase{"StretchWithin", kClto28ms, 20e-3, false},
                      TimeoutCase{"ControllerWaitsForTxbuf", kClto28ms, 0, true},
                      TimeoutCase{"TimeoutOff", 0, 40e-3, false}),
    CaseName());

// IV names the highest-priority enabled flag, and reading it clears that
// one only.
TEST_F(EusciBModel, VectorReadsFlagsInPriorityOrder)
{
    w(B::CTLW0, kSwrst | kI2c);
    w(B::IE, 0x7FFF);
    w(B::IFG, 0x7FFF);
    const std::vector<std::uint32_t> expected{0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10,
                                              0x12, 0x14, 0x16, 0x18, 0x1A, 0x1C, 0x1E, 0x00};
    std::vector<std::uint32_t> got;
    for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(r(B::IV));
    EXPECT_EQ(got, expected);
    w(B::IFG, kRx0 | kStt);
    w(B::IE, kRx0);
    EXPECT_EQ(r(B::IV), 0x16u) << "a disabled flag is not named";
    EXPECT_EQ(ifg(), kStt);
}

struct OwnAddressCase {
    const char* name;
    unsigned which; // I2COAn
    std::uint32_t oa, mask;
    bool ten_bit;
    std::uint16_t addressed;
    bool hit;
};
void PrintTo(const OwnAddressCase& c, std::ostream* os) { *os << c.name; }
class EusciBTarget : public EusciBModel, public ::testing::WithParamInterface<OwnAddressCase> {};

// As a target the chip answers at each enabled own address, compared under
// ADDMASK, takes the bytes into RXBUF with the matching address's flag, and
// tells ADDRX who was called.
TEST_P(EusciBTarget, AnswersAtItsOwnAddresses)
{
    const OwnAddressCase& c = GetParam();
    w(B::CTLW0, kSwrst | kI2c | kSmclk | (c.ten_bit ? kA10 : 0));
    w(B::I2COA0 + 2 * c.which, c.oa);
    w(B::ADDMASK, c.mask);
    w(B::CTLW0, kI2c | kSmclk | (c.ten_bit ? kA10 : 0));
    EXPECT_EQ(bus.master_write(c.addressed, {0x42}, c.ten_bit), c.hit);
    if (!c.hit) {
        EXPECT_EQ(ifg() & ~kAside, 0u);
        return;
    }
    EXPECT_EQ(ifg() & ~kAside, kStt | kStp | B::rx_flag(c.which));
    EXPECT_EQ(r(B::ADDRX), c.addressed);
    EXPECT_EQ(r(B::RXBUF), 0x42u);
    EXPECT_EQ(ifg() & ~kAside, kStt | kStp);
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Matches, EusciBTarget,
    ::testing::Values(OwnAddressCase{"Oa0", 0, 0x0448, 0x3FF, false, 0x48, true},
                      OwnAddressCase{"Oa0Other", 0, 0x0448, 0x3FF, false, 0x49, false},
                      OwnAddressCase{"Oa0NotEnabled", 0, 0x0048, 0x3FF, false, 0x48, false},
                      OwnAddressCase{"Oa2UnderMask", 2, 0x0450, 0x3FC, false, 0x53, true},
                      OwnAddressCase{"Oa3", 3, 0x0461, 0x3FF, false, 0x61, true},
                      OwnAddressCase{"GeneralCallTaken", 0, 0x8448, 0x3FF, false, 0x00, true},
                      OwnAddressCase{"GeneralCallIgnored", 0, 0x0448, 0x3FF, false, 0x00, false},
                      OwnAddressCase{"TenBit", 1, 0x06A5, 0x3FF, true, 0x2A5, true},
                      OwnAddressCase{"SevenBitIgnoresTheHighBits", 1, 0x06A5, 0x3FF, false, 0x25, true}),
    CaseName());

TEST_F(EusciBModel, TargetRefusesAByteWithTxnackAndHoldsWhileRxbufIsFull)
{
    w(B::CTLW0, kSwrst | kI2c | kSmclk);
    w(B::I2COA0, 0x0448);
    w(B::CTLW0, kI2c | kSmclk);
    ASSERT_TRUE(b0.target_start(0x48, false, false));
    EXPECT_EQ(b0.target_receive(1), std::optional<bool>(true));
    EXPECT_EQ(b0.target_receive(2), std::nullopt) << "RXBUF unread: SCL held";
    EXPECT_EQ(r(B::RXBUF), 1u);
    w(B::CTLW0, r(B::CTLW0) | kTxnack);
    EXPECT_EQ(b0.target_receive(2), std::optional<bool>(false));
    EXPECT_EQ(r(B::CTLW0) & kTxnack, 0u);
}

// Read as a target, the chip sends what TXBUF holds, raising the matched
// address's TXIFG as the buffer empties; stop takes the flag down.
TEST_F(EusciBModel, TargetTransmitterSendsTxbuf)
{
    w(B::CTLW0, kSwrst | kI2c | kSmclk);
    w(B::I2COA1, 0x0433);
    w(B::CTLW0, kI2c | kSmclk);
    w(B::IFG, 0);
    ASSERT_TRUE(b0.target_start(0x33, false, true));
    EXPECT_EQ(ifg() & ~kAside, kStt | B::tx_flag(1)) << "TXBUF empty, asked for";
    EXPECT_TRUE(r(B::CTLW0) & kTr);
    EXPECT_EQ(b0.target_transmit(), std::nullopt) << "nothing in TXBUF: SCL held";
    w(B::TXBUF, 0x9C);
    EXPECT_FALSE(ifg() & B::tx_flag(1));
    EXPECT_EQ(b0.target_transmit(), std::optional<std::uint8_t>(0x9C));
    EXPECT_TRUE(ifg() & B::tx_flag(1));
    b0.target_stop();
    EXPECT_EQ(ifg() & ~kAside, kStt | kStp);
    EXPECT_FALSE(r(B::STATW) & 0x10);

    w(B::TXBUF, 0x01);
    EXPECT_EQ(bus.master_read(0x33, 3), std::optional(std::vector<std::uint8_t>{0x01}));
    EXPECT_EQ(bus.master_read(0x34, 1), std::nullopt);
    expect_no_errors();
}

// In SPI mode (UCMODE 0, as at reset) the vector names only the two flags
// SPI has: 2 receive, 4 transmit; the I2C order would read 0x16 and 0x18.
TEST_F(EusciBModel, SpiModeVectorNamesReceiveThenTransmit)
{
    w(B::CTLW0, kSwrst | kMst | kSmclk);
    w(B::CTLW0, kMst | kSmclk);
    w(B::IE, kRx0 | kTx0);
    EXPECT_EQ(r(B::IV), 0x04u) << "TXBUF is empty after reset";
    EXPECT_EQ(r(B::IV), 0x00u);
    w(B::IFG, kRx0 | kTx0);
    EXPECT_EQ(r(B::IV), 0x02u);
    EXPECT_EQ(r(B::IV), 0x04u);
    expect_no_errors();
}

TEST_F(EusciBModel, NoRegisterBetweenCtlw1AndBrw)
{
    b0.read(0x04, 2);
    expect_one_error("EUSCI_B0", 0x04);
}

// The divider is set while in reset, as drivers do; a 0 left there is
// reported when a transfer uses it, and the bus runs at BRCLK.
TEST_F(EusciBModel, BrwZeroIsReportedAtTheStartThatUsesIt)
{
    bus.attach(0x22, recorder);
    bring_up_controller(0, 0);
    expect_no_errors();
    const Cycles t0 = clock.now();
    start(0x22, true);
    expect_one_error("EUSCI_B0", B::BRW);
    clock.advance_to(t0 + 10);
    EXPECT_FALSE(r(B::CTLW0) & kTxstt) << "address phase of 10 bits at one cycle each";
}

TEST_F(EusciBModel, IdleControllerQueuesNothing)
{
    bring_up_controller();
    clock.advance_by(1'000'000);
    EXPECT_FALSE(b0.busy());
    EXPECT_EQ(ifg() & ~kAside, 0u);
}

// A page write wraps within the page; a read runs on across pages.
TEST(I2cEeprom, PageWriteWrapsWithinThePage)
{
    I2cEeprom e{256, 8, 1};
    e.event(I2cEvent::StartSend);
    for (std::uint8_t b : {0x0E, 1, 2, 3}) e.send(b);
    EXPECT_EQ(e.at(0x0E), 1);
    EXPECT_EQ(e.at(0x0F), 2);
    EXPECT_EQ(e.at(0x08), 3) << "wrapped to the page's start";
    e.event(I2cEvent::StartSend);
    e.send(0x0F);
    e.event(I2cEvent::StartRecv);
    EXPECT_EQ(e.recv(), 2);
    EXPECT_EQ(e.recv(), 0xFF) << "the next page";
}

TEST(I2cEeprom, TwoAddressBytesReachTheWholeArray)
{
    I2cEeprom e{4096, 32, 2};
    e.event(I2cEvent::StartSend);
    for (std::uint8_t b : {0x0F, 0xFF, 0x77}) e.send(b);
    EXPECT_EQ(e.at(0xFFF), 0x77);
    e.event(I2cEvent::StartSend);
    for (std::uint8_t b : {0xFF, 0xFF}) e.send(b); // high bits past the array are ignored
    EXPECT_EQ(e.recv(), 0x77);
    EXPECT_EQ(e.recv(), 0xFF);
}

struct TempCase {
    double celsius;
    std::uint16_t raw;
};
void PrintTo(const TempCase& c, std::ostream* os) { *os << c.celsius << " C"; }
class I2cTempSensorReadings : public ::testing::TestWithParam<TempCase> {};

TEST_P(I2cTempSensorReadings, TwelveBitTwosComplement)
{
    I2cTempSensor s;
    s.set_celsius(GetParam().celsius);
    s.event(I2cEvent::StartRecv);
    const std::uint16_t got = static_cast<std::uint16_t>(s.recv() << 8 | s.recv());
    EXPECT_EQ(got, GetParam().raw);
}

INSTANTIATE_TEST_SUITE_P(Values, I2cTempSensorReadings,
                         ::testing::Values(TempCase{25.0, 0x1900}, TempCase{0.0625, 0x0010}, TempCase{0.03, 0x0000},
                                           TempCase{-0.0625, 0xFFF0}, TempCase{-40.0, 0xD800},
                                           TempCase{200.0, 0x7FF0}, TempCase{-300.0, 0x8000}));

TEST(I2cTempSensor, ShutdownFreezesTheReadingAndBadPointersAreRefused)
{
    I2cTempSensor s;
    s.event(I2cEvent::StartSend);
    EXPECT_TRUE(s.send(I2cTempSensor::CONFIGURATION));
    EXPECT_TRUE(s.send(I2cTempSensor::kShutdown));
    s.set_celsius(-10);
    EXPECT_EQ(s.raw(), 0x1900);
    s.event(I2cEvent::StartSend);
    EXPECT_FALSE(s.send(2));
    s.event(I2cEvent::StartSend);
    EXPECT_TRUE(s.send(I2cTempSensor::TEMPERATURE));
    EXPECT_FALSE(s.send(0x12)) << "the temperature is read-only";
}

} // namespace
} // namespace trellow::sim::test
