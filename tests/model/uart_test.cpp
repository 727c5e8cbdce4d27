// eUSCI_A0 transmitter: the flag at the exact cycle the shift register
// frees, frames back to back, frame length from the configuration and the
// clocks, and the bytes it must refuse.
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Drives the transmitter through register writes and a simulated clock, then checks what left on
// the line to the exact cycle. A byte written to TXBUF moves on to the shift register when that is
// free, so two bytes can be held at once, and tx_flag() tells when TXBUF can take another.
// Finished frames collect in signals.frames with start, end and value, while refused or lossy
// accesses go to the error log. Tests configure the UART first, write bytes, then step the clock
// or call drain(). The parameterised fixtures reuse these helpers for tables of frame lengths and
// refused setups.
class Uart : public Models {
protected:
    void SetUp() override { hold_watchdog(); }

    // What firmware does: poll the flag before every byte.
    void send_polling(std::string_view bytes)
    {
        // The second byte goes out without a wait, because the first has already moved to the
        // shift register. From the third on, stepping one cycle at a time puts each write on the
        // very cycle the flag rises.
        for (const char c : bytes) {
            while (!tx_flag()) clock.advance_by(1);
            // The cast keeps a char above 0x7F from being sign-extended where char is signed; the
            // set upper bits would be reported as an error.
            uart.write(EusciA::TXBUF, 2, static_cast<std::uint8_t>(c));
        }
    }

    // Jumps from deadline to deadline instead of cycle by cycle, and stops with the clock at the
    // end of the last frame. The dereference relies on a busy transmitter having an event queued.
    void drain()
    {
        while (uart.busy()) clock.advance_to(*clock.next_deadline());
    }
};

TEST_F(Uart, FirstByteMovesIntoTheShiftRegisterAtOnce)
{
    bring_up_uart();
    clock.advance_to(100);
    uart.write(EusciA::TXBUF, 2, 'A');
    EXPECT_TRUE(tx_flag());
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & EusciA::kBusy, EusciA::kBusy);
    drain();
    // Ten bits of 26 cycles make 260, so a frame begun at 100 ends at 360.
    EXPECT_EQ(signals.frames, (std::vector<Frame>{{100, 360, 'A'}}));
    EXPECT_EQ(uart.read(EusciA::STATW, 2) & EusciA::kBusy, 0u);
    EXPECT_NE(uart.read(EusciA::IFG, 2) & EusciA::kTxCptIfg, 0u);
    expect_no_errors();
}

TEST_F(Uart, FlagStaysClearUntilTheExactCycleTheShiftRegisterFrees)
{
    bring_up_uart();
    uart.write(EusciA::TXBUF, 2, 'A');
    // 'A' is already in the shift register, so 'B' stays in TXBUF and holds the flag clear until
    // cycle 260.
    uart.write(EusciA::TXBUF, 2, 'B');
    EXPECT_FALSE(tx_flag());
    clock.advance_to(259);
    EXPECT_FALSE(tx_flag());
    // A frame is recorded when it ends, not when it starts.
    EXPECT_TRUE(signals.frames.empty());
    clock.advance_to(260);
    EXPECT_TRUE(tx_flag());
    EXPECT_EQ(signals.frames, (std::vector<Frame>{{0, 260, 'A'}}));
    // Written on the cycle the flag rises, 'C' still follows 'B' without a gap, and waits in TXBUF
    // until 520.
    uart.write(EusciA::TXBUF, 2, 'C');
    clock.advance_to(519);
    EXPECT_FALSE(tx_flag());
    clock.advance_to(520);
    EXPECT_TRUE(tx_flag());
    drain();
    EXPECT_EQ(signals.frames, (std::vector<Frame>{{0, 260, 'A'}, {260, 520, 'B'}, {520, 780, 'C'}}));
    expect_no_errors();
}

TEST_F(Uart, PolledLineLeavesBackToBackWithNoIdleBits)
{
    bring_up_uart();
    clock.advance_to(1000);
    const std::string line = "counter = 7\r\n";
    send_polling(line);
    drain();
    // An ASSERT, since the loop below indexes frames by position in the line.
    ASSERT_EQ(signals.frames.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        EXPECT_EQ(signals.frames[i].value, static_cast<std::uint8_t>(line[i]));
        // Byte 1, for example, must run from 1260 to 1520; a single idle cycle would shift every
        // later frame.
        EXPECT_EQ(signals.frames[i].start, 1000 + 260 * i);
        EXPECT_EQ(signals.frames[i].end, 1000 + 260 * (i + 1));
    }
    expect_no_errors();
}

struct FrameCase {
    const char* name;
    std::uint32_t ctlw0, brw, mctlw;
    std::uint32_t cs_ctl0, cs_ctl1; // clocks
    // Length of the first frame, counted from the write at cycle 0.
    Cycles cycles;
};

class UartFrames : public Uart, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UartFrames, LastAsLongAsTheFormatAndBitClockSay)
{
    const FrameCase& c = GetParam();
    cs_write(Cs::CTL0, c.cs_ctl0);
    cs_write(Cs::CTL1, c.cs_ctl1);
    bring_up_uart(c.ctlw0, c.brw, c.mctlw);
    uart.write(EusciA::TXBUF, 2, 0x55);
    // The second byte is the probe: it fills TXBUF, so the flag falls and rises again only when
    // the first frame ends. With one byte the flag would stay set throughout.
    uart.write(EusciA::TXBUF, 2, 0x56);
    clock.advance_to(c.cycles - 1);
    EXPECT_FALSE(tx_flag());
    clock.advance_to(c.cycles);
    EXPECT_TRUE(tx_flag());
    ASSERT_EQ(signals.frames.size(), 1u);
    EXPECT_EQ(signals.frames[0].end, c.cycles);
    expect_no_errors();
}

constexpr std::uint32_t kDco3 = 0x00010000, kDco48 = 0x00050000, kDcoSel = 0x00000033;

// Cycles are bits per frame times cycles per bit. 8N1 has 10 bits, so 260; seven data bits with
// parity and two stops make 1 + 7 + 1 + 2 = 11, so 286. Oversampling gives 16 * 1 + 10 = 26 per
// bit. Each set modulation bit adds a cycle to the bits it serves, so 0xFF00 adds 10. Changing
// kDco3 to kDco48 leaves the count alone, while halving SMCLK doubles it.
INSTANTIATE_TEST_SUITE_P(
    Table, UartFrames,
    ::testing::Values(FrameCase{"BringUp8N1", 0x0080, 26, 0, kDco3, kDcoSel, 260},
                      FrameCase{"Prescaler1", 0x0080, 1, 0, kDco3, kDcoSel, 10},
                      FrameCase{"SevenBits", 0x1080, 26, 0, kDco3, kDcoSel, 234},
                      FrameCase{"Parity", 0x8080, 26, 0, kDco3, kDcoSel, 286},
                      FrameCase{"TwoStopBits", 0x0880, 26, 0, kDco3, kDcoSel, 286},
                      FrameCase{"SevenBitsParityTwoStop", 0x9880, 26, 0, kDco3, kDcoSel, 286},
                      FrameCase{"AddressBitMode", 0x0480, 26, 0, kDco3, kDcoSel, 286},
                      FrameCase{"Oversampling", 0x0080, 1, 0x00A1, kDco3, kDcoSel, 260},
                      FrameCase{"ModulationEveryBit", 0x0080, 26, 0xFF00, kDco3, kDcoSel, 270},
                      // pattern bit 0 serves the start bit and the ninth bit
                      FrameCase{"ModulationFirstBit", 0x0080, 26, 0x0100, kDco3, kDcoSel, 262},
                      FrameCase{"ModulationEighthBit", 0x0080, 26, 0x8000, kDco3, kDcoSel, 261},
                      FrameCase{"SmclkSelectedBySel3", 0x00C0, 26, 0, kDco3, kDcoSel, 260},
                      FrameCase{"SmclkHalved", 0x0080, 26, 0, kDco3, 0x10000033, 520},
                      FrameCase{"FastMclkSameSmclk", 0x0080, 26, 0, kDco48, kDcoSel, 260},
                      FrameCase{"FastMclkHalfSmclk", 0x0080, 26, 0, kDco48, 0x10000033, 520},
                      // 30 ACLK periods at 32768 Hz are 2746.6 cycles of 3 MHz
                      FrameCase{"Aclk", 0x0040, 3, 0, kDco3, kDcoSel, 2747}),
    CaseName());

struct RefusedCase {
    const char* name;
    std::uint32_t ctlw0, brw;
};

class UartRefuses : public Uart, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UartRefuses, BytesItCannotSendAreReportedAndNotSent)
{
    dio.write(Dio::SEL0, 1, 0x0C);
    // Configured while held in reset, then released by the last CTLW0 write, except in the
    // HeldInReset row, whose own value keeps bit 0 set.
    uart.write(EusciA::CTLW0, 2, GetParam().ctlw0 | EusciA::kSwrst);
    uart.write(EusciA::BRW, 2, GetParam().brw);
    uart.write(EusciA::CTLW0, 2, GetParam().ctlw0);
    uart.write(EusciA::TXBUF, 2, 'x');
    expect_one_error("EUSCI_A0", EusciA::TXBUF);
    // A refused byte does not occupy TXBUF, so the flag stays set.
    EXPECT_TRUE(tx_flag());
    EXPECT_FALSE(uart.busy());
    clock.advance_by(100'000);
    EXPECT_TRUE(signals.frames.empty());
}

// The last two rows leave both clock select bits, 0x00C0, clear.
INSTANTIATE_TEST_SUITE_P(Table, UartRefuses,
                         ::testing::Values(RefusedCase{"HeldInReset", 0x0081, 26},
                                           RefusedCase{"PrescalerZero", 0x0080, 0},
                                           RefusedCase{"ExternalClock", 0x0000, 26},
                                           RefusedCase{"SpiMasterOnExternalClock", 0x0900, 26}),
                         CaseName());

TEST_F(Uart, UnroutedLineIsTimedAndReportedButNotSeen)
{
    bring_up_uart();
    dio.write(Dio::SEL0, 1, 0x00);
    uart.write(EusciA::TXBUF, 2, 'A');
    uart.write(EusciA::TXBUF, 2, 'B');
    clock.advance_to(259);
    expect_no_errors();
    clock.advance_to(260);
    EXPECT_TRUE(tx_flag());
    EXPECT_TRUE(signals.frames.empty());
    // Only 'A' has ended by cycle 260, so there is one report; it comes at the frame's end, not at
    // the write.
    ASSERT_EQ(errors.entries().size(), 1u);
    EXPECT_EQ(errors.entries()[0].message, "byte 0x41 sent while P1.3 is not routed to EUSCI_A0");
    EXPECT_EQ(errors.entries()[0].cycle, 260u);
}

TEST_F(Uart, ConfigurationChangesOnlyInSoftwareReset)
{
    bring_up_uart();
    uart.write(EusciA::BRW, 2, 52);
    expect_one_error("EUSCI_A0", EusciA::BRW);
    EXPECT_EQ(uart.read(EusciA::BRW, 2), 26u);
    uart.write(EusciA::CTLW0, 2, 0x0040); // another clock, while running
    expect_one_error("EUSCI_A0", EusciA::CTLW0);
    EXPECT_EQ(uart.read(EusciA::CTLW0, 2), 0x0080u);
    uart.write(EusciA::BRW, 2, 26); // the same value changes nothing
    // Setting the reset bit is accepted while running, and only then may BRW change.
    uart.write(EusciA::CTLW0, 2, 0x0081);
    uart.write(EusciA::BRW, 2, 52);
    uart.write(EusciA::CTLW0, 2, uart.read(EusciA::CTLW0, 2) & ~1u);
    EXPECT_EQ(uart.read(EusciA::BRW, 2), 52u);
    EXPECT_EQ(uart.read(EusciA::CTLW0, 2), 0x0080u);
    expect_no_errors();
}

TEST_F(Uart, SoftwareResetAbortsTheFrameAndRestoresTheFlags)
{
    bring_up_uart();
    uart.write(EusciA::IE, 2, 0x3);
    uart.write(EusciA::TXBUF, 2, 'A');
    uart.write(EusciA::TXBUF, 2, 'B');
    // Partway through 'A', with 'B' still waiting in TXBUF; the reset drops both.
    clock.advance_to(100);
    uart.write(EusciA::CTLW0, 2, 0x0081);
    EXPECT_FALSE(uart.busy());
    EXPECT_EQ(uart.read(EusciA::IFG, 2), EusciA::kTxIfg);
    EXPECT_EQ(uart.read(EusciA::IE, 2), 0u);
    uart.write(EusciA::CTLW0, 2, 0x0080);
    // Far longer than the 520 cycles both frames need, so neither resumes after release.
    clock.advance_by(10'000);
    EXPECT_TRUE(signals.frames.empty());
    expect_no_errors();
}

TEST_F(Uart, OverwritingAFullTxbufLosesTheByteAndIsReported)
{
    bring_up_uart();
    uart.write(EusciA::TXBUF, 2, 'A');
    uart.write(EusciA::TXBUF, 2, 'B');
    uart.write(EusciA::TXBUF, 2, 'C');
    expect_one_error("EUSCI_A0", EusciA::TXBUF);
    drain();
    // 'C' replaces 'B' in TXBUF and takes its slot; 'A' was already in the shift register.
    EXPECT_EQ(signals.frames, (std::vector<Frame>{{0, 260, 'A'}, {260, 520, 'C'}}));
}

TEST_F(Uart, OnlyTheLowByteOfTxbufIsSent)
{
    bring_up_uart();
    uart.write(EusciA::TXBUF, 2, 0x00E9); // zero-extended: fine
    // Empties the transmitter first, so that the next write can only be reported for its upper
    // bits, not for an overwrite.
    drain();
    uart.write(EusciA::TXBUF, 2, 0xFFE9); // sign-extended: reported, low byte sent
    expect_one_error("EUSCI_A0", EusciA::TXBUF);
    drain();
    uart.write(EusciA::TXBUF + 1, 1, 0x12); // the reserved half sends nothing
    expect_one_error("EUSCI_A0", EusciA::TXBUF + 1);
    uart.write(EusciA::TXBUF, 1, 0x7A);
    drain();
    ASSERT_EQ(signals.frames.size(), 3u);
    EXPECT_EQ(signals.frames[0].value, 0xE9);
    EXPECT_EQ(signals.frames[1].value, 0xE9);
    EXPECT_EQ(signals.frames[2].value, 0x7A);
    EXPECT_EQ(uart.read(EusciA::TXBUF, 2), 0x7Au);
}

TEST_F(Uart, ByteAccessesReachEitherHalf)
{
    // No bring-up here: BRW accepts writes because the UART starts in software reset. The low half
    // is at the lower address, so 0x1A and 0x01 read back as 0x011A.
    uart.write(EusciA::BRW, 1, 0x1A);
    uart.write(EusciA::BRW + 1, 1, 0x01);
    EXPECT_EQ(uart.read(EusciA::BRW, 2), 0x011Au);
    EXPECT_EQ(uart.read(EusciA::BRW + 1, 1), 0x01u);
    uart.write(EusciA::CTLW0, 1, 0x80); // releases reset, SMCLK
    EXPECT_EQ(uart.read(EusciA::CTLW0, 2), 0x0080u);
    // A four-byte access is reported, as are a two-byte access at an odd offset and a read at
    // offset 0x04.
    uart.write(EusciA::CTLW0, 4, 0);
    expect_one_error("EUSCI_A0", EusciA::CTLW0);
    uart.write(EusciA::CTLW0 + 1, 2, 0);
    expect_one_error("EUSCI_A0", EusciA::CTLW0 + 1);
    uart.read(0x04, 2);
    expect_one_error("EUSCI_A0", 0x04);
}

TEST_F(Uart, InterruptVectorNamesTheTransmitFlagAndClearsIt)
{
    bring_up_uart();
    EXPECT_EQ(uart.read(EusciA::IV, 2), 0u); // not enabled
    uart.write(EusciA::IE, 2, 0x2);
    // Reading IV has a side effect: it returns 4 for the enabled transmit flag and clears that
    // flag, though nothing was written to TXBUF.
    EXPECT_EQ(uart.read(EusciA::IV, 2), 4u);
    EXPECT_FALSE(tx_flag());
    uart.write(EusciA::IV, 2, 0);
    expect_one_error("EUSCI_A0", EusciA::IV);
    uart.write(EusciA::RXBUF, 2, 0);
    expect_one_error("EUSCI_A0", EusciA::RXBUF);
    uart.write(EusciA::STATW, 2, 0x0001); // UCBUSY is the transmitter's
    expect_one_error("EUSCI_A0", EusciA::STATW);
}

} // namespace
} // namespace trellow::sim::test
