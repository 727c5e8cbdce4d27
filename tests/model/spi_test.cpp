// SPI mode on eUSCI_A0 and eUSCI_B0 alike (each test runs on both) against
// off-chip devices: each format's wire order, the flags at the exact cycle
// a character ends, overrun, slave mode, and a 25-series EEPROM programmed
// and read back through the bus.
#include "sim/blocks/eusci_b.h"
#include "sim/devices/spi_device.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Runs the SPI mode of both serial modules through their registers and compares the bytes a device
// sees, the bytes received and the flags with what the wire order and timing demand. SpiOn joins a
// module, a bus and a recording device, and the fixtures derived from it choose the module from
// the test parameter. As master, a module is configured in reset, released, and then loaded
// through TXBUF, after which the test moves the virtual clock to the next deadline until the
// character is done. As slave, slave_exchange plays the master. The last fixture puts an EEPROM
// model on the same kind of bus.
constexpr std::uint32_t kSync = 0x0100, kMaster = 0x0800, kSmclk = 0x0080;
// P1.1..P1.3: A0's CLK, SOMI and SIMO.
constexpr std::uint8_t kSpiPins = 0x0E;

// Where the two modules differ: their pins and two registers' offsets.
struct Module {
    const char* name;
    std::uint8_t pins; // P1SEL0
    // Only these two registers are looked up per module. CTLW0, BRW, TXBUF and RXBUF are addressed
    // with EusciA's offsets on B0 as well, so those must stay equal in both.
    std::uint32_t ifg, statw;
};
constexpr Module kA0{"EUSCI_A0", kSpiPins, EusciA::IFG, EusciA::STATW};
// P1.4..P1.7: STE, CLK, SIMO, SOMI.
constexpr Module kB0{"EUSCI_B0", 0xF0, EusciB::IFG, EusciB::STATW};
std::string module_name(const ::testing::TestParamInfo<Module>& info) { return info.param.name; }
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

class SpiOn : public Models {
protected:
    // The block is found by name, and the cast to a reference throws if that block has no SPI
    // mode, so a wrong name fails at construction.
    explicit SpiOn(const Module& m) : at(m), spi(dynamic_cast<EusciSpi&>(block(m.name))) {}
    void SetUp() override
    {
        hold_watchdog();
        uart.attach(nullptr);
        spi.attach_spi(&bus);
        // The device starts out selected, which also leaves an entry in its selects. Tests that
        // need another state undo this first.
        bus.select(true);
        dio.write(Dio::SEL0, 1, at.pins);
    }
    bool tx_flag() { return (spi.read(at.ifg, 2) & EusciA::kTxIfg) != 0; }
    // The format and divider are written while kSwrst holds the module in reset, and the last
    // write repeats the same control word without that bit to start it.
    void bring_up(std::uint32_t format, std::uint32_t brw = 4)
    {
        const std::uint32_t ctlw0 = kSync | kMaster | kSmclk | format;
        spi.write(EusciA::CTLW0, 2, ctlw0 | EusciA::kSwrst);
        spi.write(EusciA::BRW, 2, brw);
        spi.write(EusciA::CTLW0, 2, ctlw0);
    }
    bool rx_flag() { return (spi.read(at.ifg, 2) & EusciA::kRxIfg) != 0; }
    // Needs bring_up first: the loop jumps to the next deadline until the receive flag rises, and
    // the character under way has to supply that deadline. Reading RXBUF at the end takes the
    // byte, so a following exchange causes no overrun.
    std::uint8_t exchange(std::uint8_t out)
    {
        spi.write(EusciA::TXBUF, 2, out);
        while (!rx_flag()) clock.advance_to(*clock.next_deadline());
        return static_cast<std::uint8_t>(spi.read(EusciA::RXBUF, 2));
    }

    // Held by reference, so a derived fixture must pass something that outlives it, as the test
    // parameter does.
    const Module& at;
    EusciSpi& spi;
    Recorder device;
    SpiBus bus{device};
};

class Spi : public SpiOn, public ::testing::WithParamInterface<Module> {
protected:
    Spi() : SpiOn(GetParam()) {}
};

struct FormatCase {
    const char* name;
    std::uint32_t format;
    std::uint8_t sent;
    std::uint8_t on_wire; // as the device saw it, first bit in bit 7
    std::uint8_t received;
};

class SpiFormats : public SpiOn, public ::testing::WithParamInterface<std::tuple<Module, FormatCase>> {
protected:
    SpiFormats() : SpiOn(std::get<0>(GetParam())) {}
};

TEST_P(SpiFormats, ShiftsInWireOrderBothWays)
{
    const FormatCase& c = std::get<1>(GetParam());
    bring_up(c.format);
    EXPECT_EQ(exchange(c.sent), c.received);
    // Compares the whole record, so a character that reached the device twice would fail too.
    EXPECT_EQ(device.seen, std::vector<std::uint8_t>{c.on_wire});
    expect_no_errors();
}

// Sending 0x12 (0001'0010) low bit first puts 0100'1000, or 0x48, on the wire, and the reply
// 1011'0001 read the same way is 0x8D. With seven bits only 1011000 of the reply arrives: 0x58
// high bit first, 0x0D low bit first.
INSTANTIATE_TEST_SUITE_P(
    Table, SpiFormats,
    ::testing::Combine(::testing::Values(kA0, kB0), ::testing::Values(FormatCase{"Msb8", kMsb, 0x12, 0x12, 0xB1},
                      FormatCase{"Lsb8", 0, 0x12, 0x48, 0x8D},
                      // Seven clocks: the wire's first seven bits, the device's bit 0 unsent.
                      FormatCase{"Msb7", kMsb | k7Bit, 0x12, 0x24, 0x58},
                      FormatCase{"Lsb7", k7Bit, 0x12, 0x48, 0x0D},
                      // Clock polarity and phase change no data between matched ends.
                      FormatCase{"Mode1", kMsb | kCkph, 0x5A, 0x5A, 0xB1},
                      FormatCase{"Mode2", kMsb | kCkpl, 0x5A, 0x5A, 0xB1},
                      FormatCase{"Mode3", kMsb | kCkpl | kCkph, 0x5A, 0x5A, 0xB1})),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name; });

TEST_P(Spi, RxFlagRisesAtTheExactCycleTheCharacterEnds)
{
    bring_up(kMsb, 4); // 8 bits of 4 SMCLK periods: 32 cycles at 3 MHz
    // Starting from a cycle other than 0 shows that the end is counted from the write: 100 + 32 =
    // 132.
    clock.advance_to(100);
    spi.write(EusciA::TXBUF, 2, 0x01);
    EXPECT_TRUE(tx_flag()) << "TXBUF moved into the idle shift register";
    // The shift register is taken now, so this byte waits in TXBUF and keeps the transmit flag low
    // until cycle 132.
    spi.write(EusciA::TXBUF, 2, 0x02);
    EXPECT_FALSE(tx_flag());
    clock.advance_to(131);
    EXPECT_FALSE(rx_flag());
    EXPECT_NE(spi.read(at.statw, 2) & EusciA::kBusy, 0u);
    clock.advance_to(132);
    EXPECT_TRUE(rx_flag());
    // The waiting byte moved on in the same cycle, so its own 32 cycles end at 164.
    EXPECT_TRUE(tx_flag());
    clock.advance_to(164);
    // RXBUF is left unread on purpose: the second character ending at 164 finds the first still
    // there, and that sets the overrun flag.
    EXPECT_EQ(spi.read(at.statw, 2) & EusciA::kOe, EusciA::kOe) << "the first was never read";
    EXPECT_EQ(device.seen, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(spi.read(at.statw, 2) & EusciA::kBusy, 0u);
    expect_no_errors();
}

TEST_P(Spi, FourPinMasterSelectsTheDeviceWithSteForABurst)
{
    bus.select(false);
    // Drops the entries made by SetUp and the line above, so that only the module's own STE
    // changes are compared.
    device.selects.clear();
    constexpr std::uint32_t kFourPinActiveLow = 2u << 9, kStem = 0x0002;
    bring_up(kMsb | kFourPinActiveLow | kStem);
    spi.write(EusciA::TXBUF, 2, 0x01);
    // Queued before the clock moves, so the second character follows the first without a gap and
    // the select has no reason to drop.
    spi.write(EusciA::TXBUF, 2, 0x02);
    while (spi.busy()) clock.advance_to(*clock.next_deadline());
    EXPECT_EQ(device.seen, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(device.selects, (std::vector<bool>{true, false})) << "held across back-to-back characters";
}

TEST_P(Spi, WithoutItsSimoPinTheBusNeverSeesTheByte)
{
    dio.write(Dio::SEL0, 1, 0);
    bring_up(kMsb);
    // The character still runs its full length and raises the receive flag, or this wait would not
    // end, but it brings in all ones.
    EXPECT_EQ(exchange(0x33), 0xFF);
    EXPECT_TRUE(device.seen.empty());
    expect_one_error(at.name, EusciA::TXBUF);
}

TEST_P(Spi, NothingSelectedReadsAllOnes)
{
    bus.select(false);
    bring_up(kMsb);
    EXPECT_EQ(exchange(0x33), 0xFF);
    EXPECT_TRUE(device.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Modules, Spi, ::testing::Values(kA0, kB0), module_name);

// Deriving from Spi reuses its constructor and parameter. The Spi tests are not run again for this
// class, which needs its own instantiation.
class SpiSlave : public Spi {
protected:
    // No clock source or divider is set, since the master supplies the clock.
    void bring_up_slave(std::uint32_t format)
    {
        const std::uint32_t ctlw0 = kSync | format;
        spi.write(EusciA::CTLW0, 2, ctlw0 | EusciA::kSwrst);
        spi.write(EusciA::CTLW0, 2, ctlw0);
    }
};

TEST_P(SpiSlave, ShiftsTheLoadedByteOutAsTheMasterClocksOneIn)
{
    bring_up_slave(kMsb);
    spi.write(EusciA::TXBUF, 2, 0x3C);
    EXPECT_TRUE(tx_flag()) << "loaded into the empty shift register at once";
    spi.write(EusciA::TXBUF, 2, 0x4D);
    EXPECT_FALSE(tx_flag());
    // Returns the byte the slave shifted out while 0xA5 came in. The clock is not advanced, so the
    // flags must change within the call.
    EXPECT_EQ(spi.slave_exchange(0xA5), 0x3C);
    EXPECT_TRUE(rx_flag());
    EXPECT_TRUE(tx_flag()) << "the next byte moved in";
    EXPECT_EQ(spi.slave_exchange(0x5A), 0x4D);
    EXPECT_EQ(spi.read(at.statw, 2) & EusciA::kOe, EusciA::kOe) << "0xA5 was never read";
    // After an overrun RXBUF holds the newer byte, and 0xA5 is lost.
    EXPECT_EQ(spi.read(EusciA::RXBUF, 2), 0x5Au);
    expect_no_errors();
}

TEST_P(SpiSlave, LsbFirstSlaveSeesTheWireReversed)
{
    bring_up_slave(0);
    spi.write(EusciA::TXBUF, 2, 0x01);
    // Low bit first, 0x01 puts its 1 on the wire first, which the master sees as 0x80. The
    // incoming 0x80 likewise lands as 0x01.
    EXPECT_EQ(spi.slave_exchange(0x80), 0x80);
    EXPECT_EQ(spi.read(EusciA::RXBUF, 2), 0x01u);
}

TEST_P(SpiSlave, FourPinSlaveWithSteInactiveTakesNothing)
{
    constexpr std::uint32_t kFourPinActiveHigh = 1u << 9;
    bring_up_slave(kMsb | kFourPinActiveHigh);
    spi.write(EusciA::TXBUF, 2, 0x3C);
    // The second argument is the level of STE, and low is inactive in this mode. The loaded 0x3C
    // is not used up, so the next exchange still sends it.
    EXPECT_EQ(spi.slave_exchange(0xA5, false), 0xFF);
    EXPECT_FALSE(rx_flag());
    EXPECT_EQ(spi.slave_exchange(0xA5, true), 0x3C);
    EXPECT_TRUE(rx_flag());
}

TEST_P(SpiSlave, HeldInResetTakesNothing)
{
    spi.write(EusciA::CTLW0, 2, kSync | EusciA::kSwrst);
    // A module in reset answers with all ones and stores nothing.
    EXPECT_EQ(spi.slave_exchange(0xA5), 0xFF);
    EXPECT_FALSE(rx_flag());
}

INSTANTIATE_TEST_SUITE_P(Modules, SpiSlave, ::testing::Values(kA0, kB0), module_name);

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
    // Sends all the bytes under one chip select, so the device sees them as a single command. Each
    // entry returned is what came in while the byte at the same index went out, so a reply starts
    // only after the opcode and address positions.
    std::vector<std::uint8_t> command(std::vector<std::uint8_t> bytes)
    {
        bus.select(true);
        std::vector<std::uint8_t> back;
        for (const std::uint8_t b : bytes) {
            uart.write(EusciA::TXBUF, 2, b);
            while ((uart.read(EusciA::IFG, 2) & EusciA::kRxIfg) == 0) clock.advance_to(*clock.next_deadline());
            // This read also lowers the receive flag. Without it the wait for the next byte would
            // end at once.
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
    // 0x5E and 0x5F are the last two bytes of a 32-byte page, so 0xA3 goes to 0x40 and not to
    // 0x60.
    command({SpiEeprom::kProgram, 0x00, 0x5E, 0xA1, 0xA2, 0xA3}); // the third wraps to the page's start
    EXPECT_EQ(command({SpiEeprom::kReadStatus, 0})[1], 0) << "a write ends the latch";
    // The first three entries came in during the opcode and the two address bytes.
    EXPECT_EQ(command({SpiEeprom::kRead, 0x00, 0x5E, 0, 0}), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xA1, 0xA2}));
    EXPECT_EQ(eeprom.at(0x40), 0xA3);
    expect_no_errors();
}

} // namespace
} // namespace trellow::sim::test
