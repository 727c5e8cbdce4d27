// The stub in process, over a scripted stream, on the shipped image and on
// tiny programs: what gdb is told, and what becomes of the board, for the
// monitor commands, restarts, the ends of a session, BKPT, interrupts and
// hostile framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/debug/gdb_stub.h"
#include "tests/debug/fake_gdb.h"
#include "tests/model/tiny_board.h"

using namespace trellow::debug_tests;
using trellow::sim::Board;
using trellow::sim::FaultKind;
using trellow::sim::CoreReg;
using trellow::sim::StopReason;

namespace {

// Exercise 5's own image, whichever exercise trellow.elf was built to run.
const std::filesystem::path kFirmware = std::filesystem::path(TRELLOW_FIRMWARE_DIR) / "trellow-exercise5.elf";

struct Session {
    SessionEnd end;
    std::vector<std::string> answers; // replies other than console text
    std::string console;
};

class StubSession : public ::testing::Test {
protected:
    void SetUp() override { load(kFirmware); }

    void load(const std::filesystem::path& image)
    {
        board_ = std::make_unique<Board>(image);
        board_->reset();
    }

    // Serves the packets given, in order, until they run out (gdb hangs up)
    // or one ends the session.
    Session serve(const std::vector<std::string>& packets)
    {
        for (const std::string& p : packets) stream_.send(p);
        return finish();
    }

    Session finish()
    {
        Session s;
        s.end = trellow::sim::gdb::Stub(*board_, stream_).serve();
        s.answers = answers(stream_.replies);
        s.console = console_text(stream_.replies);
        return s;
    }

    std::string break_at(const char* symbol) { return "Z0," + hex(board_->address_of(symbol)) + ",2"; }

    std::unique_ptr<Board> board_;
    FakeStream stream_;
};

// The registers the description lists, by name and size, in its order.
std::vector<std::pair<std::string, unsigned>> described_registers()
{
    const std::string& xml = trellow::sim::gdb::Stub::target_xml();
    std::vector<std::pair<std::string, unsigned>> regs;
    for (std::size_t at = xml.find("<reg name=\""); at != std::string::npos; at = xml.find("<reg name=\"", at + 1)) {
        const std::size_t from = at + 11;
        const std::size_t bits = xml.find("bitsize=\"", from) + 9;
        regs.emplace_back(xml.substr(from, xml.find('"', from) - from), std::stoul(xml.substr(bits)));
    }
    return regs;
}

// The g packet carries every register the description lists, in its order,
// and p answers each by number as g does.
TEST_F(StubSession, TheRegisterPacketFollowsTheTargetDescription)
{
    const auto regs = described_registers();
    ASSERT_GE(regs.size(), 17u);
    EXPECT_EQ(regs.front().first, "r0");
    std::vector<std::string> packets = {"g"};
    for (std::size_t n = 0; n <= regs.size(); ++n) packets.push_back("p" + hex(static_cast<std::uint32_t>(n)));
    const Session s = serve(packets);
    ASSERT_EQ(s.answers.size(), packets.size());
    std::size_t at = 0;
    for (std::size_t n = 0; n < regs.size(); ++n) {
        const std::size_t digits = regs[n].second / 4;
        EXPECT_EQ(s.answers[1 + n], s.answers[0].substr(at, digits)) << regs[n].first;
        at += digits;
    }
    EXPECT_EQ(s.answers[0].size(), at);
    EXPECT_EQ(s.answers.back(), "E01") << "one past the last";
}

// Each register gdb writes by number lands in the core's own register, as
// the board (and with it MRS, VMRS and the FP instructions) sees it.
TEST_F(StubSession, RegistersWriteByNumberIntoTheCore)
{
    struct Row {
        const char* name;
        CoreReg reg;
        std::uint32_t value;
    };
    const Row rows[] = {
        {"r0", CoreReg::R0, 0x1234'5678},      {"r12", CoreReg::R12, 0xCAFE'0001},
        {"lr", CoreReg::LR, 0x0000'01B5},      {"msp", CoreReg::MSP, 0x2000'F000},
        {"psp", CoreReg::PSP, 0x2000'E000},    {"primask", CoreReg::PRIMASK, 1},
        {"basepri", CoreReg::BASEPRI, 0x40},   {"faultmask", CoreReg::FAULTMASK, 1},
        {"fpscr", CoreReg::FPSCR, 0x03C0'0000}, {"d0", trellow::sim::fp_reg(0), 0x4020'0000},
        {"d15", trellow::sim::fp_reg(30), 0x3F80'0000},
    };
    const auto regs = described_registers();
    for (const Row& row : rows) {
        const auto it = std::find_if(regs.begin(), regs.end(), [&](const auto& r) { return r.first == row.name; });
        ASSERT_NE(it, regs.end()) << row.name << " is described";
        const std::string n = hex(static_cast<std::uint32_t>(it - regs.begin()));
        std::string value = trellow::sim::gdb::hex_le32(row.value);
        // a double: the named single register in the low word, its pair above
        if (it->second == 64) value += trellow::sim::gdb::hex_le32(row.value + 1);
        const Session s = serve({"P" + n + "=" + value, "p" + n, "P" + n + "=12"});
        ASSERT_GE(s.answers.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(s.answers.end() - 3, s.answers.end()),
                  (std::vector<std::string>{"OK", value, "E01"}))
            << row.name;
        EXPECT_EQ(board_->reg(row.reg), row.value) << row.name;
        if (it->second == 64) {
            EXPECT_EQ(board_->reg(static_cast<CoreReg>(static_cast<unsigned>(row.reg) + 1)), row.value + 1) << row.name;
        }
    }
}

TEST_F(StubSession, MonitorHelpListsTheCommands)
{
    const Session s = serve({"qRcmd," + hex_text("help")});
    EXPECT_EQ(s.answers, std::vector<std::string>{"OK"});
    for (const char* command : {"help", "reset", "reset halt"})
        EXPECT_NE(s.console.find("\n  " + std::string(command) + " "), std::string::npos) << command << " in\n" << s.console;
}

TEST_F(StubSession, AnUnknownMonitorCommandIsNamedAndHelpPointedTo)
{
    const Session s = serve({"qRcmd," + hex_text("frobnicate 3")});
    EXPECT_EQ(s.answers, std::vector<std::string>{"OK"});
    EXPECT_NE(s.console.find("\"frobnicate 3\""), std::string::npos) << s.console;
    EXPECT_NE(s.console.find("monitor help"), std::string::npos) << s.console;
}

// Each way of starting over powers the chip up afresh from wherever the
// core was: the clock back at zero, the serial text gone, the core at the
// reset handler. gdb then reads the new registers.
struct Restart {
    const char* name;
    std::vector<std::string> packets; // after running to a stop in main's loop
    std::vector<std::string> answers; // to them
};

class Restarts : public StubSession, public ::testing::WithParamInterface<Restart> {};

TEST_P(Restarts, PowerTheChipUpAfresh)
{
    std::vector<std::string> script = {"!", break_at("uart_println"), "c", "c"};
    script.insert(script.end(), GetParam().packets.begin(), GetParam().packets.end());
    script.push_back("pf");
    const Session s = serve(script);
    ASSERT_EQ(s.answers.size(), 4 + GetParam().answers.size() + 1) << testing::PrintToString(s.answers);
    EXPECT_EQ(s.answers[2].substr(0, 3), "T05");
    std::vector<std::string> answered(s.answers.begin() + 4, s.answers.end() - 1);
    for (std::string& a : answered)
        if (a.starts_with("T")) a.resize(3); // the signal; the registers it carries are read below
    EXPECT_EQ(answered, GetParam().answers);
    EXPECT_EQ(le32(s.answers.back()), board_->address_of("Reset_Handler"));
    EXPECT_EQ(board_->cycles(), 0u);
    EXPECT_EQ(board_->uart_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Restarts,
    ::testing::Values(Restart{"MonitorResetHalt", {"qRcmd," + hex_text("reset halt")}, {"OK"}},
                      Restart{"MonitorReset", {"qRcmd," + hex_text("  reset\n")}, {"OK"}},
                      Restart{"Run", {"vRun;", "qAttached"}, {"T05", "0"}},
                      Restart{"RunAfterKill", {"vKill;1", "?", "c", "vRun;"}, {"OK", "W00", "E01", "T05"}},
                      Restart{"RestartPacket", {"R00"}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StubSession, MonitorResetSaysWhereTheCoreIs)
{
    const Session s = serve({"qRcmd," + hex_text("reset halt")});
    EXPECT_NE(s.console.find("halted at its reset vector"), std::string::npos) << s.console;
}

// What ends a session and how: the CLI lets a detached board run on and
// ends the run otherwise.
struct Ending {
    const char* name;
    std::vector<std::string> packets;
    SessionEnd end;
    std::vector<std::string> answers;
};

class Endings : public StubSession, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, EndTheSessionAsAsked)
{
    std::vector<std::string> script = GetParam().packets;
    script.push_back("qC"); // never served once the session is over
    const Session s = serve(script);
    EXPECT_EQ(s.end, GetParam().end);
    EXPECT_EQ(s.answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, Endings,
    ::testing::Values(Ending{"Detach", {"D"}, SessionEnd::Detached, {"OK"}},
                      Ending{"Kill", {"k"}, SessionEnd::Killed, {}},
                      Ending{"KillByPid", {"vKill;1"}, SessionEnd::Killed, {"OK"}},
                      Ending{"DetachWithNoProgram", {"!", "vKill;1", "D"}, SessionEnd::Killed, {"OK", "OK", "OK"}},
                      // In extended mode a kill leaves the session open for another run.
                      Ending{"KillInExtendedMode", {"!", "k"}, SessionEnd::Killed, {"OK", "QC1"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StubSession, AHangUpIsNeitherDetachNorKill) { EXPECT_EQ(serve({"?"}).end, SessionEnd::Disconnected); }

TEST_F(StubSession, TheInterruptByteStopsARunWithSigint)
{
    stream_.send("c");
    stream_.send_raw("\x03");
    stream_.send("?");
    const Session s = finish();
    ASSERT_EQ(s.answers.size(), 2u);
    EXPECT_EQ(s.answers[0].substr(0, 3), "T02");
    EXPECT_EQ(stream_.runs, 1);
}

TEST_F(StubSession, ABadChecksumIsRefusedAndTheNextPacketServed)
{
    stream_.send_raw("$qC#00");
    stream_.send("qC");
    const Session s = finish();
    EXPECT_EQ(stream_.acks, "-+");
    EXPECT_EQ(s.answers, std::vector<std::string>{"QC1"});
}

TEST_F(StubSession, ARefusedReplyIsSentAgain)
{
    stream_.ack_replies = false;
    stream_.send("qC");
    stream_.send_raw("-+");
    finish();
    EXPECT_EQ(stream_.replies, (std::vector<std::string>{"QC1", "QC1"}));
}

TEST_F(StubSession, NoAckModeDropsTheAcksBothWays)
{
    const Session s = serve({"QStartNoAckMode", "qC", "qC"});
    EXPECT_EQ(stream_.acks, "+") << "only the request for it";
    EXPECT_EQ(s.answers, (std::vector<std::string>{"OK", "QC1", "QC1"}));
}

// A megabyte with no '#' is dropped once it passes the bound, refused, and
// the stub goes on with the next packet.
TEST_F(StubSession, APacketThatNeverEndsIsDroppedAtTheBound)
{
    stream_.send_raw("$" + std::string(1 << 20, 'a'));
    stream_.send("qC");
    const Session s = finish();
    EXPECT_EQ(stream_.acks, "-+");
    EXPECT_EQ(s.answers, std::vector<std::string>{"QC1"});
}

// The stub's own replies stay within the packet size it advertises.
TEST_F(StubSession, ALargeMemoryReadIsRefusedAndTheLargestServed)
{
    const std::uint32_t largest = trellow::sim::gdb::kMaxPayload / 2;
    const Session s = serve({"m20000000," + hex(largest), "m20000000," + hex(largest + 1)});
    ASSERT_EQ(s.answers.size(), 2u);
    EXPECT_EQ(s.answers[0].size(), 2 * largest);
    EXPECT_EQ(s.answers[1], "E01");
}

// ------------------------------------------------------------------ BKPT

constexpr std::uint16_t kBkpt = 0xBE00;

const trellow::test::TinyProgram kBreakpointInstruction({trellow::test::thumb::movs_imm(0, 1), kBkpt,
                                                         trellow::test::thumb::movs_imm(0, 2),
                                                         trellow::test::thumb::kSpin});

// With a debugger a BKPT halts the core at it, as a probe's halting debug
// does; without one it is the HardFault a board on its own takes.
class Bkpt : public ::testing::TestWithParam<bool> {};

TEST_P(Bkpt, HaltsWithADebuggerAndFaultsWithout)
{
    auto board = trellow::test::boot(kBreakpointInstruction, GetParam() ? "bkpt_attached" : "bkpt_alone");
    board->set_debugger_attached(GetParam());
    const trellow::sim::RunResult r = board->run(trellow::test::until_fault());
    if (GetParam()) {
        EXPECT_EQ(r.reason, StopReason::Breakpoint) << r.describe();
        EXPECT_EQ(r.pc, kBreakpointInstruction.address(1));
        EXPECT_EQ(board->reg(CoreReg::R0), 1u) << "what comes before it has run";
        EXPECT_TRUE(board->faults().empty());
        EXPECT_EQ(board->step().reason, StopReason::Breakpoint) << "a step onto it halts too";
        EXPECT_EQ(board->reg(CoreReg::PC), kBreakpointInstruction.address(1));
    } else {
        EXPECT_EQ(r.reason, StopReason::Fault) << r.describe();
        ASSERT_EQ(board->faults().size(), 1u);
        EXPECT_EQ(board->faults()[0].kind, FaultKind::Hard);
        EXPECT_EQ(board->faults()[0].pc, kBreakpointInstruction.address(1));
        EXPECT_EQ(r.pc, kBreakpointInstruction.handler());
    }
}

INSTANTIATE_TEST_SUITE_P(Debugger, Bkpt, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Attached" : "Alone"; });

// gdb sees SIGTRAP at the BKPT each time it resumes there (the stub does
// not step over it: gdb's user moves the pc on), and once the session is
// over the board is on its own again.
TEST_F(StubSession, ABkptStopsGdbWithSigtrapAtItForAsLongAsItIsAttached)
{
    board_ = trellow::test::boot(kBreakpointInstruction, "bkpt_stub");
    const Session s = serve({"c", "pf", "c", "pf", "D"});
    ASSERT_EQ(s.answers.size(), 5u);
    const std::string at = trellow::sim::gdb::hex_le32(kBreakpointInstruction.address(1));
    EXPECT_EQ(s.answers[0].substr(0, 3), "T05") << s.answers[0];
    EXPECT_EQ(s.answers[1], at);
    EXPECT_EQ(s.answers[2].substr(0, 3), "T05") << s.answers[2];
    EXPECT_EQ(s.answers[3], at);
    EXPECT_EQ(s.console, "") << "a halt, not a fault";
    EXPECT_EQ(board_->run(trellow::test::until_fault()).reason, StopReason::Fault) << "detached";
}

} // namespace

// ------------------------------------------------------------ watchpoints

namespace thumb = trellow::test::thumb;

// r1 = 0x20000100; a word store there, then a load of it.
trellow::test::TinyProgram store_then_load()
{
    std::vector<std::uint16_t> code = {0, thumb::movs_imm(0, 7), thumb::str(0, 1), thumb::ldr(2, 1), thumb::kNop,
                                       thumb::kSpin};
    code[0] = trellow::test::TinyProgram(code, {0x2000'0100}).ldr_literal(1, 0, 0);
    return trellow::test::TinyProgram(code, {0x2000'0100});
}

// Z2/Z3/Z4 set write, read and access watchpoints; the stop names the kind
// and the watched address, which gdb needs to say which variable changed.
TEST_F(StubSession, WatchpointStopsNameTheirKindAndAddress)
{
    const trellow::test::TinyProgram program = store_then_load();
    board_ = trellow::test::boot(program, "watch_stub");
    const Session s = serve({"Z2,20000102,2", "c", "z2,20000102,2", "Z3,20000100,4", "c", "z3,20000100,4", "c"});
    ASSERT_EQ(s.answers.size(), 7u);
    EXPECT_EQ(s.answers[0], "OK");
    EXPECT_EQ(s.answers[1].substr(0, 18), "T05watch:20000102;") << s.answers[1];
    EXPECT_NE(s.answers[1].find("0f:" + trellow::sim::gdb::hex_le32(program.address(3))), std::string::npos)
        << "after the store: " << s.answers[1];
    EXPECT_EQ(s.answers[2], "OK");
    EXPECT_EQ(s.answers[4].substr(0, 19), "T05rwatch:20000100;") << s.answers[4];
    EXPECT_NE(s.answers[4].find("0f:" + trellow::sim::gdb::hex_le32(program.address(4))), std::string::npos)
        << "after the load: " << s.answers[4];
    EXPECT_EQ(s.answers[5], "OK");
    EXPECT_EQ(s.answers[6].substr(0, 3), "T05") << "parked: no watch in it: " << s.answers[6];
    EXPECT_EQ(s.answers[6].find("watch"), std::string::npos) << s.answers[6];
}

// Four comparators: a fifth watchpoint is refused with an error, which gdb
// reports as "Could not insert hardware watchpoint"; malformed ones too.
TEST_F(StubSession, WatchpointsBeyondTheComparatorsOrMalformedAreRefused)
{
    const Session s = serve({"Z4,20000100,4", "Z4,20000104,4", "Z2,20000108,1", "Z3,2000010c,2", "Z2,20000110,4",
                             "z2,20000110,4", "z4,20000104,4", "Z2,20000110,4", "Z2,20000120", "Z2,x,4",
                             "Z2,20000120,0", "Z5,20000120,4"});
    const std::vector<std::string> expected = {"OK",  "OK",  "OK", "OK",  "E01", "E01",
                                               "OK",  "OK",  "E01", "E01", "E01", ""};
    EXPECT_EQ(s.answers, expected);
}

// However a session ends, what it set is cleared: the board then runs
// through the breakpoint and past the watched store, as once a probe lets go.
TEST_F(StubSession, TheEndOfASessionClearsItsBreakpointsAndWatchpoints)
{
    const trellow::test::TinyProgram program = store_then_load();
    board_ = trellow::test::boot(program, "watch_let_go");
    const Session s = serve({"Z0," + hex(program.address(1)) + ",2", "Z2,20000100,4"});
    EXPECT_EQ(s.answers, (std::vector<std::string>{"OK", "OK"}));
    EXPECT_EQ(s.end, SessionEnd::Disconnected);
    EXPECT_EQ(board_->run({}).reason, StopReason::Parked);
}

// A client that sets ever more breakpoints is refused past the bound; one
// already set may be set again, and a freed place is taken again.
TEST_F(StubSession, BreakpointsAreBounded)
{
    std::vector<std::string> packets;
    for (std::size_t i = 0; i <= trellow::sim::gdb::Stub::kMaxBreakpoints; ++i)
        packets.push_back("Z0," + hex(0x1000 + 2 * static_cast<std::uint32_t>(i)) + ",2");
    packets.push_back("Z0,1000,2");
    packets.push_back("z0,1002,2");
    packets.push_back(packets[trellow::sim::gdb::Stub::kMaxBreakpoints]);
    const Session s = serve(packets);
    ASSERT_EQ(s.answers.size(), packets.size());
    EXPECT_EQ(s.answers[trellow::sim::gdb::Stub::kMaxBreakpoints - 1], "OK");
    EXPECT_EQ(s.answers[trellow::sim::gdb::Stub::kMaxBreakpoints], "E01");
    const std::vector<std::string> last(s.answers.end() - 3, s.answers.end());
    EXPECT_EQ(last, (std::vector<std::string>{"OK", "OK", "OK"}));
}
