// eUSCI_A in SPI master mode against off-chip devices: each format's wire
// order, the flags at the exact cycle a character ends, overrun, and a
// 25-series EEPROM programmed and read back through the bus.
#include "sim/devices/spi_device.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

constexpr std::uint32_t kSync = 0x0100, kMaster = 0x0800, kSmclk = 0x0080;
// P1.1..P1.3: A0's CLK, SOMI and SIMO.
constexpr std::uint8_t kSpiPins = 0x0E;
constexpr std::uint32_t k7Bit = 0x1000, kMsb = 0x2000, kCkpl = 0x4000, kCkph = 0x8000;

// Records what reached it and answers with a fixed byte.
struct Recorder final : SpiDevice {
    void select(bool s) override { selects.push_back(s); }
    std::uint8_t transfer(std::uint8_t in) override
    {
        seen.push_back(in);
        return reply;
    }
    std::vector<bool> selects;
    std::vector<std::uint8_t> seen;
    std::uint8_t reply = 0xB1; // 1011'0001 on the wire
};

class Spi : public Models {
protected:
    void SetUp() override
    {
        hold_watchdog();
        uart.attach(nullptr);
        uart.attach_spi(&bus);
        bus.select(true);
        dio.write(Dio::SEL0, 1, kSpiPins);
    }
    void bring_up(std::uint32_t format, std::uint32_t brw = 4)
    {
        const std::uint32_t ctlw0 = kSync | kMaster | kSmclk | format;
        uart.write(EusciA::CTLW0, 2, ctlw0 | EusciA::kSwrst);
        uart.write(EusciA::BRW, 2, brw);
        uart.write(EusciA::CTLW0, 2, ctlw0);
    }
    bool rx_flag() { return (uart.read(EusciA::IFG, 2) & EusciA::kRxIfg) != 0; }
    std::uint8_t exchange(std::uint8_t out)
    {
        uart.write(EusciA::TXBUF, 2, out);
        while (!rx_flag()) clock.advance_to(*clock.next_deadline());
        return static_cast<std::uint8_t>(uart.read(EusciA::RXBUF, 2));
    }

    Recorder device;
    SpiBus bus{device};
};

struct FormatCase {
    const char* name;
    std::uint32_t format;
    std::uint8_t sent;
    std::uint8_t on_wire; // as the device saw it, first bit in bit 7
    std::uint8_t received;
};

class SpiFormats : public Spi, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SpiFormats, ShiftsInWireOrderBothWays)
{
    bring_up(GetParam().format);
    EXPECT_EQ(exchange(GetParam().sent), GetParam().received);
    EXPECT_EQ(device.seen, std::vector<std::uint8_t>{GetParam().on_wire});
    expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpiFormats,
    ::testing::Values(FormatCase{"Msb8", kMsb, 0x12, 0x12, 0xB1},
                      FormatCase{"Lsb8", 0, 0x12, 0x48, 0x8D},
                      // Seven clocks: the wire's first seven bits, the device's bit 0 unsent.
                      FormatCase{"Msb7", kMsb | k7Bit, 0x12, 0x24, 0x58},
                      FormatCase{"Lsb7", k7Bit, 0x12, 0x48, 0x0D},
                      // Clock polarity and phase change no data between matched ends.
                      FormatCase{"Mode1", kMsb | kCkph, 0x5A, 0x5A, 0xB1},
                      FormatCase{"Mode2", kMsb | kCkpl, 0x5A, 0x5A, 0xB1},
                      FormatCase{"Mode3", kMsb | kCkpl | kCkph, 0x5A, 0x5A, 0xB1}),
    CaseName{});

TEST_F(Spi, RxFlagRisesAtTheExactCycleTheCharacterEnds)
{
    bring_up(kMsb, 4); // 8 bits of 4 SMCLK periods: 32 cycles at 3 MHz
    clock.advance_to(100);
    uart.write(EusciA::TXBUF, 2, 0x01);
    EXPECT_TRUE(tx_flag()) << "TXBUF moved into the idle shift register";
    uart.write(EusciA::TXBUF, 2, 0x02);
    EXPECT_FALSE(tx_flag());
    clock.advance_to(131);
    EXPECT_FALSE(rx_flag());
    EXPECT_NE(uart.read(EusciA::STATW, 2) & EusciA::kBusy, 0u);
    clock.advance_to(132);
    EXPECT_TRUE(rx_flag());
    EXPECT_TRUE(tx_flag());
    clock.advance_to(164);
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & EusciA::kOe, EusciA::kOe) << "the first was never read";
    EXPECT_EQ(device.seen, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & EusciA::kBusy, 0u);
    expect_no_errors();
}

TEST_F(Spi, FourPinMasterSelectsTheDeviceWithSteForABurst)
{
    bus.select(false);
    device.selects.clear();
    constexpr std::uint32_t kFourPinActiveLow = 2u << 9, kStem = 0x0002;
    bring_up(kMsb | kFourPinActiveLow | kStem);
    uart.write(EusciA::TXBUF, 2, 0x01);
    uart.write(EusciA::TXBUF, 2, 0x02);
    while (uart.busy()) clock.advance_to(*clock.next_deadline());
    EXPECT_EQ(device.seen, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(device.selects, (std::vector<bool>{true, false})) << "held across back-to-back characters";
}

TEST_F(Spi, WithoutItsSimoPinTheBusNeverSeesTheByte)
{
    dio.write(Dio::SEL0, 1, 0);
    bring_up(kMsb);
    EXPECT_EQ(exchange(0x33), 0xFF);
    EXPECT_TRUE(device.seen.empty());
    expect_one_error("EUSCI_A0", EusciA::TXBUF);
}

TEST_F(Spi, NothingSelectedReadsAllOnes)
{
    bus.select(false);
    bring_up(kMsb);
    EXPECT_EQ(exchange(0x33), 0xFF);
    EXPECT_TRUE(device.seen.empty());
}

class SpiSlave : public Spi {
protected:
    void bring_up_slave(std::uint32_t format)
    {
        const std::uint32_t ctlw0 = kSync | format;
        uart.write(EusciA::CTLW0, 2, ctlw0 | EusciA::kSwrst);
        uart.write(EusciA::CTLW0, 2, ctlw0);
    }
};

TEST_F(SpiSlave, ShiftsTheLoadedByteOutAsTheMasterClocksOneIn)
{
    bring_up_slave(kMsb);
    uart.write(EusciA::TXBUF, 2, 0x3C);
    EXPECT_TRUE(tx_flag()) << "loaded into the empty shift register at once";
    uart.write(EusciA::TXBUF, 2, 0x4D);
    EXPECT_FALSE(tx_flag());
    EXPECT_EQ(uart.slave_exchange(0xA5), 0x3C);
    EXPECT_TRUE(rx_flag());
    EXPECT_TRUE(tx_flag()) << "the next byte moved in";
    EXPECT_EQ(uart.slave_exchange(0x5A), 0x4D);
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & EusciA::kOe, EusciA::kOe) << "0xA5 was never read";
    EXPECT_EQ(uart.read(EusciA::RXBUF, 2), 0x5Au);
    expect_no_errors();
}

TEST_F(SpiSlave, LsbFirstSlaveSeesTheWireReversed)
{
    bring_up_slave(0);
    uart.write(EusciA::TXBUF, 2, 0x01);
    EXPECT_EQ(uart.slave_exchange(0x80), 0x80);
    EXPECT_EQ(uart.read(EusciA::RXBUF, 2), 0x01u);
}

TEST_F(SpiSlave, FourPinSlaveWithSteInactiveTakesNothing)
{
    constexpr std::uint32_t kFourPinActiveHigh = 1u << 9;
    bring_up_slave(kMsb | kFourPinActiveHigh);
    uart.write(EusciA::TXBUF, 2, 0x3C);
    EXPECT_EQ(uart.slave_exchange(0xA5, false), 0xFF);
    EXPECT_FALSE(rx_flag());
    EXPECT_EQ(uart.slave_exchange(0xA5, true), 0x3C);
    EXPECT_TRUE(rx_flag());
}

TEST_F(SpiSlave, HeldInResetTakesNothing)
{
    uart.write(EusciA::CTLW0, 2, kSync | EusciA::kSwrst);
    EXPECT_EQ(uart.slave_exchange(0xA5), 0xFF);
    EXPECT_FALSE(rx_flag());
}

class SpiEepromBus : public Models {
protected:
    void SetUp() override
    {
        hold_watchdog();
        uart.attach(nullptr);
        uart.attach_spi(&bus);
        dio.write(Dio::SEL0, 1, kSpiPins);
        const std::uint32_t ctlw0 = kSync | kMaster | kSmclk | kMsb;
        uart.write(EusciA::CTLW0, 2, ctlw0 | EusciA::kSwrst);
        uart.write(EusciA::BRW, 2, 2);
        uart.write(EusciA::CTLW0, 2, ctlw0);
    }
    std::vector<std::uint8_t> command(std::vector<std::uint8_t> bytes)
    {
        bus.select(true);
        std::vector<std::uint8_t> back;
        for (const std::uint8_t b : bytes) {
            uart.write(EusciA::TXBUF, 2, b);
            while ((uart.read(EusciA::IFG, 2) & EusciA::kRxIfg) == 0) clock.advance_to(*clock.next_deadline());
            back.push_back(static_cast<std::uint8_t>(uart.read(EusciA::RXBUF, 2)));
        }
        bus.select(false);
        return back;
    }
    SpiEeprom eeprom;
    SpiBus bus{eeprom};
};

TEST_F(SpiEepromBus, ProgramsAPageAfterWriteEnableAndReadsItBack)
{
    command({SpiEeprom::kProgram, 0x00, 0x40, 1, 2}); // no write enable: ignored
    EXPECT_EQ(eeprom.at(0x40), 0xFF);
    command({SpiEeprom::kWriteEnable});
    EXPECT_EQ(command({SpiEeprom::kReadStatus, 0})[1], SpiEeprom::kWel);
    command({SpiEeprom::kProgram, 0x00, 0x5E, 0xA1, 0xA2, 0xA3}); // the third wraps to the page's start
    EXPECT_EQ(command({SpiEeprom::kReadStatus, 0})[1], 0) << "a write ends the latch";
    EXPECT_EQ(command({SpiEeprom::kRead, 0x00, 0x5E, 0, 0}), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xA1, 0xA2}));
    EXPECT_EQ(eeprom.at(0x40), 0xA3);
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
