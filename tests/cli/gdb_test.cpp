// trellow-sim --gdb as gdb sees it: a remote stub on the loopback interface,
// driven here by a small client speaking the same protocol. Every read has
// a deadline and the simulator is always killed at the end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sim/board/board.h"
#include "tests/cli/cli_support.h"
#include "tests/support/process.h"
#include "tests/debug/gdb_wire.h"

using namespace trellow::cli_tests;
using trellow::test::Process;
using namespace trellow::debug_tests;

namespace {

// Starts the simulator as a child process with its gdb stub on a port of the system's choosing,
// reads that port from its stderr and talks to it over a loopback TCP socket. Most tests go
// through ask(), which frames a payload, takes the acknowledgement and returns one reply packet.
// Packets that set the core running are answered only when it stops, so tests that interrupt it
// send and receive separately. Derived fixtures choose the image and options in their
// constructors, before SetUp builds the command line.
constexpr int kTimeoutMs = 10'000;

const std::string kFaultingImage = test_image("faulting-main");

// Loads the image into a board of its own just to look the name up, so image must be the one the
// simulator runs. The address has no Thumb bit and compares directly with pc.
std::uint32_t symbol(const char* name, const std::string& image = kFirmware)
{
    return trellow::sim::Board(image).address_of(name);
}

class GdbStub : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::string> args = {TRELLOW_SIM_PATH, image_, "--gdb", "0"};
        args.insert(args.end(), options_.begin(), options_.end());
        sim_.emplace(args, "gdb");
        ASSERT_TRUE(sim_->started()) << "cannot start " << args[0];
        const std::uint16_t port = sim_->gdb_port(kTimeoutMs);
        ASSERT_NE(port, 0) << "no listening line on stderr: " << sim_->err();
        connect_to(port);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no socket yet.
        if (fd_ >= 0) close(fd_);
    }

    void connect_to(std::uint16_t port)
    {
        ASSERT_NE(port, 0);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    }

    // One byte from the stub; -1 when none came in time or it hung up.
    int byte()
    {
        // The deadline is for one byte: a packet that keeps trickling in may take longer than
        // kTimeoutMs in all.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, kTimeoutMs) != 1) return -1;
        char c;
        // The cast keeps a received 0xff at 255, apart from the -1 that means no byte.
        return recv(fd_, &c, 1, 0) == 1 ? static_cast<unsigned char>(c) : -1;
    }

    // With MSG_NOSIGNAL, a stub that has hung up makes send fail and the assertion report it,
    // where SIGPIPE would end the whole test program.
    void send_raw(const std::string& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

    // Sends a packet and expects it acknowledged.
    void send_packet(const std::string& payload)
    {
        send_raw(framed(payload));
        EXPECT_EQ(byte(), '+') << "no ack for " << payload;
    }

    // The next packet's payload, acknowledged; "<timeout>" if none came.
    std::string receive()
    {
        int c;
        // Anything before the '$', such as a stray '+', is dropped.
        do c = byte();
        while (c != '$' && c != -1);
        std::string payload;
        while ((c = byte()) != '#' && c != -1) payload += static_cast<char>(c);
        // The two bytes read here are the checksum digits; they have to leave the stream before
        // the next packet.
        if (c == -1 || byte() == -1 || byte() == -1) return "<timeout>";
        send_raw("+");
        return payload;
    }

    // Returns the first packet only. Where console text (an O packet) comes before the real
    // answer, the caller must call receive() for the rest.
    std::string ask(const std::string& payload)
    {
        send_packet(payload);
        return receive();
    }

    // Register numbers are in hex: f is 15, the pc. The value arrives as bytes in target order, so
    // 78563412 stands for 0x12345678.
    std::uint32_t pc() { return le32(ask("pf")); }

    // Runs to a breakpoint at `address` and removes it.
    void run_to(std::uint32_t address)
    {
        ASSERT_EQ(ask("Z0," + hex(address) + ",2"), "OK");
        const std::string stop = ask("c");
        EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
        EXPECT_EQ(pc(), address);
        // Left in place, the breakpoint would stop later runs that come back to this address.
        ASSERT_EQ(ask("z0," + hex(address) + ",2"), "OK");
    }

    // The simulator's exit status, once it has ended; -1 if it does not.
    int exit_status() { return sim_->wait(kTimeoutMs).value_or(-1); }

    // GoogleTest calls SetUp after the constructors, so what a derived fixture assigns to image_
    // and options_ reaches the command line.
    std::string image_ = kFirmware;
    std::vector<std::string> options_; // after --gdb 0
    std::optional<Process> sim_;
    int fd_ = -1;
};

TEST_F(GdbStub, ServesAnMProfileTargetDescription)
{
    const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
    EXPECT_NE(supported.find("PacketSize="), std::string::npos) << supported;
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;
    const std::string xml = ask("qXfer:features:read:target.xml:0,3fff");
    ASSERT_EQ(xml.substr(0, 1), "l") << "all of it fits one reply";
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos) << xml;
    for (const char* reg : {"r0", "r12", "sp", "lr", "pc", "xpsr"})
        EXPECT_NE(xml.find("name=\"" + std::string(reg) + "\""), std::string::npos) << reg;
    const std::string head = ask("qXfer:features:read:target.xml:0,10");
    // xml still carries its leading 'l', so the first 16 bytes of the document start at index 1.
    EXPECT_EQ(head, std::string("m").append(xml, 1, 16)) << "a part of it, more to come";
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "");
    EXPECT_EQ(ask("vMustReplyEmpty"), "") << "unknown packets get the empty reply";
}

TEST_F(GdbStub, HaltsAtTheResetVector)
{
    EXPECT_EQ(ask("?").substr(0, 3), "T05");
    const std::string vectors = ask("m0,8");
    ASSERT_EQ(vectors.size(), 16u) << vectors;
    // The second word of the vector table is the reset handler's address with bit 0 set for Thumb;
    // the pc never shows that bit.
    const std::uint32_t reset = le32(vectors.substr(8)) & ~1u;
    EXPECT_EQ(reset, symbol("Reset_Handler"));
    const std::string regs = ask("g");
    // Eight hex digits a word, and two words for each d register: 17 + 32 + 1 + 6 = 56 words, 448
    // digits.
    ASSERT_EQ(regs.size(), (17u + 2 * 16 + 1 + 6) * 8)
        << "r0-r12, sp, lr, pc, xpsr; d0-d15, fpscr; msp, psp, primask, basepri, faultmask, control";
    EXPECT_EQ(le32(regs.substr(15 * 8, 8)), reset);
    EXPECT_EQ(le32(regs.substr(13 * 8, 8)), le32(vectors.substr(0, 8))) << "sp from the vector table";
    EXPECT_EQ(le32(regs.substr(16 * 8, 8)), 0x0100'0000u) << "xpsr: Thumb";
    EXPECT_EQ(ask("qC"), "QC1");
    EXPECT_EQ(ask("qfThreadInfo"), "m1");
    EXPECT_EQ(ask("qsThreadInfo"), "l");
    EXPECT_EQ(ask("qAttached"), "1");
    EXPECT_EQ(ask("Hg0"), "OK");
}

TEST_F(GdbStub, StopsAtMainWithTheClockSetAndSteps)
{
    const std::uint32_t main = symbol("main");
    run_to(main);
    // Bytes c0 c6 2d 00 are the little-endian word 0x002dc6c0, which is 3,000,000.
    EXPECT_EQ(ask(std::string("m").append(hex(symbol("SystemCoreClock"))).append(",4")), "c0c62d00") << "3 MHz";
    const std::string stop = ask("s");
    EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
    EXPECT_NE(pc(), main);
}

TEST_F(GdbStub, RegistersAndMemoryAreWritable)
{
    EXPECT_EQ(ask("P0=78563412"), "OK");
    EXPECT_EQ(ask("p0"), "78563412");
    // 0x28 is 40. There are 17 + 16 + 1 + 6 = 40 registers numbered from 0, so control is 39.
    EXPECT_EQ(ask("p28"), "E01") << "past control, the last";
    const std::string sram = hex(0x2000'0100);
    EXPECT_EQ(ask("M" + sram + ",4:01020304"), "OK");
    EXPECT_EQ(ask("m" + sram + ",4"), "01020304");
    // In binary data '}' escapes the next byte, which is sent XORed with 0x20: 0x5d stands for
    // 0x7d. Three bytes on the wire thus fill the two announced.
    EXPECT_EQ(ask("X" + sram + ",2:" + std::string("}\x5d") + "\x05"), "OK") << "an escaped '}' and a plain byte";
    // The third byte is still the 03 of the M packet above, so the write did not run past its
    // length.
    EXPECT_EQ(ask("m" + sram + ",3"), "7d0503");
    EXPECT_EQ(ask("m1fff0000,4"), "E01") << "nothing is mapped there";
}

TEST_F(GdbStub, PeripheralRegistersGoThroughTheModels)
{
    run_to(symbol("main"));
    EXPECT_EQ(ask("M40004c02,1:01"), "OK") << "P1OUT: LED1 on";
    EXPECT_EQ(ask("m40004c02,1"), "01");
    EXPECT_EQ(ask("M40004c02,1:00"), "OK");
    EXPECT_EQ(ask("m40004c02,1"), "00");
}

// A monitor command as qRcmd carries it: its text in hex.
std::string text_hex(std::string_view t)
{
    std::string h;
    char byte[3];
    for (const char c : t) {
        // Without the cast a negative char would be widened with its sign and print more than two
        // digits.
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
        h += byte;
    }
    return h;
}

TEST_F(GdbStub, MonitorPressGroundsTheButtonsPinFromTheNextInstruction)
{
    run_to(symbol("main"));
    EXPECT_NE(std::stoul(ask("m40004c00,1"), nullptr, 16) & 0x10u, 0u) << "P1IN: P1.4 high";
    // The answer is console text (an O packet), then OK.
    const std::string answer = ask("qRcmd," + text_hex("press s2"));
    EXPECT_EQ(answer.substr(0, 5), "O" + text_hex("S2"));
    EXPECT_EQ(receive(), "OK");
    // The pin is read only after one step, since the press takes effect when the board next
    // executes.
    EXPECT_EQ(ask("s").substr(0, 3), "T05");
    const std::string p1in = ask("m40004c00,1");
    EXPECT_EQ(std::stoul(p1in, nullptr, 16) & 0x10u, 0u) << p1in;
    const std::string unknown = "O" + text_hex("trellow-sim: no monitor command");
    EXPECT_EQ(ask("qRcmd," + text_hex("press s9")).substr(0, unknown.size()), unknown);
    EXPECT_EQ(receive(), "OK");
}

// --bounce applies to a press from the monitor too: on the port-interrupt
// image each falling edge of the chatter toggles LED1, where a clean press
// and release toggle it once.
class GdbStubBouncing : public GdbStub {
protected:
    GdbStubBouncing()
    {
        image_ = test_image("port-interrupt");
        options_ = {"--bounce", "5ms"};
    }
};

TEST_F(GdbStubBouncing, MonitorPressChatters)
{
    run_to(symbol("main", image_));
    ask("qRcmd," + text_hex("press s1"));
    EXPECT_EQ(receive(), "OK");
    // Not ask(): the core is to keep running, and no stop reply is due until the interrupt byte.
    send_packet("c");
    // Wall time for well past the press, its release 0.1 s of virtual time later, and their chatter.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send_raw("\x03");
    std::string stop = receive();
    while (stop.starts_with("O")) stop = receive(); // console text first
    EXPECT_EQ(stop.substr(0, 1), "T") << stop;
    const std::string err = sim_->err();
    std::size_t toggles = 0;
    for (auto at = err.find("] LED1 "); at != std::string::npos; at = err.find("] LED1 ", at + 1)) ++toggles;
    EXPECT_GE(toggles, 3u) << err;
}

TEST_F(GdbStub, ABreakpointInAFunctionStopsEachCallWhileTheSerialTextFlows)
{
    const std::uint32_t println = symbol("uart_println");
    ASSERT_EQ(ask("Z1," + hex(println) + ",2"), "OK") << "a hardware breakpoint, handled alike";
    for (int call = 0; call < 2; ++call) {
        const std::string stop = ask("c");
        EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
        EXPECT_EQ(pc(), println);
        // The breakpoint stays set, so the core is stepped past it before the next continue.
        EXPECT_EQ(ask("s").substr(0, 3), "T05") << "off the breakpoint, as gdb steps";
    }
    EXPECT_NE(sim_->out().find("counter = 0"), std::string::npos) << "the first line went to stdout";
}

TEST_F(GdbStub, InterruptByteStopsARunningCore)
{
    run_to(symbol("main"));
    send_packet("c");
    // Gives the core time to be running when the interrupt byte arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_raw("\x03");
    const std::string stop = receive();
    // Signal 2 is SIGINT, which tells this stop from the 05 of a breakpoint or step.
    EXPECT_EQ(stop.substr(0, 3), "T02") << stop;
    EXPECT_EQ(ask("?").substr(0, 1), "T") << "the stub serves again";
}

TEST_F(GdbStub, BadChecksumIsRefused)
{
    // The checksum of "g" is its one byte, 0x67, so 00 cannot match.
    send_raw("$g#00");
    EXPECT_EQ(byte(), '-');
    EXPECT_EQ(ask("qC"), "QC1") << "and the next packet is served";
}

TEST_F(GdbStub, NoAckModeDropsTheAcks)
{
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    // send_packet would wait for a '+' that no longer comes and swallow the '$' of the reply
    // instead.
    send_raw(framed("qC"));
    EXPECT_EQ(receive(), "QC1");
}

class GdbStubOnAFault : public GdbStub {
protected:
    GdbStubOnAFault() { image_ = kFaultingImage; }
};

TEST_F(GdbStubOnAFault, StopsWithSigsegvAtTheHandlerThenShowsItsLoop)
{
    std::string stop = ask("c");
    while (stop.starts_with("O")) stop = receive(); // what the fault was, for gdb's console
    // 0b is 11, SIGSEGV.
    EXPECT_EQ(stop.substr(0, 3), "T0b") << stop;
    const std::uint32_t handler = symbol("Default_Handler", kFaultingImage);
    EXPECT_EQ(pc(), handler);
    stop = ask("c");
    while (stop.starts_with("O")) stop = receive();
    EXPECT_EQ(stop.substr(0, 3), "T05") << "parked in the handler's loop: " << stop;
    // The pc has not moved between the two stops, because the handler loops on its first
    // instruction.
    EXPECT_EQ(pc(), handler);
}

// What becomes of the run when the session ends: a kill ends it there; a
// detach lets the board run on to the stop options given, with the output
// and the summary of a run without gdb.
struct Ending {
    const char* name;
    const char* packet;
    // Decides how the test sends the packet: with nullptr it takes only the acknowledgement, since
    // waiting for a reply would end in "<timeout>".
    const char* reply; // nullptr: none
    const char* serial; // stdout when the program has ended
    const char* said;   // on stderr
};

class GdbEnding : public GdbStub, public ::testing::WithParamInterface<Ending> {
protected:
    GdbEnding() { options_ = {"--lines", "2"}; }
};

TEST_P(GdbEnding, EndsTheProgramWithStatusZero)
{
    run_to(symbol("main"));
    if (GetParam().reply) EXPECT_EQ(ask(GetParam().packet), GetParam().reply);
    else send_packet(GetParam().packet);
    EXPECT_EQ(exit_status(), 0) << sim_->err();
    EXPECT_EQ(sim_->out(), GetParam().serial);
    EXPECT_NE(sim_->err().find(GetParam().said), std::string::npos) << sim_->err();
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbEnding,
                         ::testing::Values(Ending{"Kill", "k", nullptr, "", "killed by gdb"},
                                           Ending{"Detach", "D", "OK", "counter = 0\r\ncounter = 1\r\n",
                                                  "trellow-sim: stopped: lines"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
