// uart_println called on the board with the texts that matter: what goes on
// the wire byte for byte, how the firmware feeds the transmitter, and when
// the call returns.
#include "tests/firmware/firmware_support.h"

namespace trellow::firmware_tests {
namespace {

constexpr std::uint32_t kTxIfg = 0x0002;
// 8N1 is ten bits, each 26 SMCLK periods; SMCLK runs at the MCLK rate.
constexpr sim::Cycles kFrameCycles = 10 * 26;

// A text of `n` characters with no conversion in it.
std::string plain_text(std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

std::string high_bytes()
{
    std::string text;
    for (unsigned b = 0x80; b <= 0xFF; ++b) text += static_cast<char>(b);
    return text;
}

struct LineCase {
    const char* name;
    std::string format;
    std::uint32_t first = 0, second = 0;
    std::string wire; // every byte sent, CR LF included
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const LineCase kCases[] = {
    {"EmptyFormat", "", 0, 0, "\r\n"},
    {"CounterSeven", "counter = %u", 7, 0, "counter = 7\r\n"},
    {"TwoConversions", "%u|%u", 4'294'967'295u, 0, "4294967295|0\r\n"},
    {"PercentSign", "100%%", 0, 0, "100%\r\n"},
    {"Text255SentWhole", plain_text(255), 0, 0, plain_text(255) + "\r\n"},
    {"Text256CutTo255", plain_text(256), 0, 0, plain_text(255) + "\r\n"},
    {"FormattedPastTheLimitCut", plain_text(250) + "%u%u", 4'294'967'295u, 4'294'967'295u,
     plain_text(250) + "42949\r\n"},
    {"BareLineFeedInside", "a\nb", 0, 0, "a\nb\r\n"},
    {"HighBytesUnchanged", high_bytes(), 0, 0, high_bytes() + "\r\n"},
    {"NulFromACharacterConversionEndsTheText", "ab%ccd", 0, 0, "ab\r\n"},
};

class SerialLine : public ProbeSuite<LineCase> {
protected:

    // Calls uart_println with `format` and two unsigned arguments; the
    // result is checked, and the frames the call left behind are counted.
    static RunResult println(const std::string& format, std::uint32_t first, std::uint32_t second)
    {
        std::vector<std::uint8_t> bytes(format.begin(), format.end());
        bytes.push_back(0);
        board_->write_bytes(board_->address_of("probe_format"), bytes);
        return board_->call("probe_println", {board_->address_of("probe_format"), first, second});
    }

    // Lets the transmitter finish: the probe idles in main meanwhile.
    static void drain()
    {
        StopWhen stop;
        stop.seconds = 1.0;
        const RunResult r = board_->run(stop);
        ASSERT_EQ(r.reason, StopReason::Parked) << r.describe();
    }

    static std::string sent_since(std::size_t first_frame)
    {
        std::string text;
        const auto& frames = board_->uart_frames();
        for (std::size_t i = first_frame; i < frames.size(); ++i) text += static_cast<char>(frames[i].value);
        return text;
    }
};

TEST_P(SerialLine, SendsTheTextThenCrLf)
{
    const LineCase& c = GetParam();
    const std::size_t before = board_->uart_frames().size();
    AccessLog log(*board_);
    const RunResult r = println(c.format, c.first, c.second);
    ASSERT_EQ(r.reason, StopReason::Returned) << r.describe();
    const std::vector<PeripheralAccess> accesses = log.accesses();
    const sim::Cycles returned_at = board_->cycles();
    // The LF is in TXBUF and the CR in the shift register: all but those two
    // have left the wire.
    EXPECT_EQ(board_->uart_frames().size() - before, c.wire.size() - 2) << "frames finished when the call returned";
    drain();

    EXPECT_EQ(sent_since(before), c.wire);

    // Each byte goes to TXBUF with one halfword write, after a poll of IFG
    // that found the transmit flag set; nothing else is touched.
    std::string written;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const PeripheralAccess& a = accesses[i];
        if (a.address == kUartIfg && !a.write && a.width == 16) continue;
        ASSERT_TRUE(a.address == kUartTxbuf && a.write && a.width == 16)
            << "access " << i + 1 << ": only IFG reads and TXBUF writes are expected, got " << describe(a);
        ASSERT_GT(i, 0u);
        const PeripheralAccess& poll = accesses[i - 1];
        EXPECT_TRUE(poll.address == kUartIfg && (poll.value & kTxIfg) != 0)
            << "access " << i + 1 << " (" << describe(a) << ") does not follow a poll that found TXBUF empty; before it: "
            << describe(poll);
        written += static_cast<char>(a.value);
    }
    EXPECT_EQ(written, c.wire);

    // Back to back on the wire: each frame starts as the one before ends.
    const auto& frames = board_->uart_frames();
    ASSERT_EQ(frames.size() - before, c.wire.size());
    // The line was idle: the first byte starts on the wire in the cycle its
    // TXBUF store is made.
    const auto first_write = std::find_if(accesses.begin(), accesses.end(),
                                          [](const PeripheralAccess& a) { return a.address == kUartTxbuf; });
    ASSERT_NE(first_write, accesses.end());
    EXPECT_EQ(frames[before].start, first_write->cycle) << "the first byte did not start as it was written";
    for (std::size_t i = before; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].end - frames[i].start, kFrameCycles) << "frame " << i - before + 1;
        if (i > before) {
            EXPECT_EQ(frames[i].start, frames[i - 1].end) << "idle time before frame " << i - before + 1;
        }
    }
    EXPECT_LT(returned_at, frames[frames.size() - 2].end) << "the call waited for CR to leave";
}

INSTANTIATE_TEST_SUITE_P(Texts, SerialLine, testing::ValuesIn(kCases), CaseName());

TEST_F(SerialLine, CallsBackToBackLoseNothing)
{
    const std::size_t before = board_->uart_frames().size();
    for (const char* format : {"counter = %u", "", "x%uy"})
        ASSERT_EQ(println(format, 1, 0).reason, StopReason::Returned);
    drain();
    EXPECT_EQ(sent_since(before), "counter = 1\r\n\r\nx1y\r\n");
}

} // namespace
} // namespace trellow::firmware_tests
