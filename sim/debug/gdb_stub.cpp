#include "sim/debug/gdb_stub.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <vector>

#include "sim/chip/memory_map.h"

namespace trellow::sim::gdb {
namespace {

// Signals as gdb numbers them.
constexpr unsigned kSigint = 2;
constexpr unsigned kSigtrap = 5;
constexpr unsigned kSigsegv = 11;

// The target description: features in order, each a table of registers.
// gdb numbers the registers from 0 in the order listed, and the g packet
// carries them in that order. The FPU is given as gdb's own VFP feature,
// d0-d15 (each a pair of single registers, the lower one in the low word),
// from which gdb derives s0-s31; the M-profile system registers follow
// under the feature name gdb reads msp and psp from.
struct RegInfo {
    CoreReg reg; // a 64-bit register: this one and the next
    const char* name;
    const char* type = nullptr; // gdb's type where not a plain integer
    unsigned bits = 32;
};
struct Feature {
    const char* name;
    std::span<const RegInfo> regs;
};

constexpr RegInfo kCoreRegs[] = {
    {CoreReg::R0, "r0"},   {CoreReg::R1, "r1"},   {CoreReg::R2, "r2"},   {CoreReg::R3, "r3"},
    {CoreReg::R4, "r4"},   {CoreReg::R5, "r5"},   {CoreReg::R6, "r6"},   {CoreReg::R7, "r7"},
    {CoreReg::R8, "r8"},   {CoreReg::R9, "r9"},   {CoreReg::R10, "r10"}, {CoreReg::R11, "r11"},
    {CoreReg::R12, "r12"}, {CoreReg::SP, "sp", "data_ptr"},          {CoreReg::LR, "lr"},
    {CoreReg::PC, "pc", "code_ptr"},          {CoreReg::XPSR, "xpsr"},
};
constexpr auto kFpRegs = [] {
    constexpr const char* names[] = {"d0", "d1", "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
                                     "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};
    std::array<RegInfo, 17> r{};
    for (unsigned i = 0; i < 16; ++i) r[i] = {fp_reg(2 * i), names[i], "ieee_double", 64};
    r[16] = {CoreReg::FPSCR, "fpscr", "int"};
    return r;
}();
constexpr RegInfo kSystemRegs[] = {
    {CoreReg::MSP, "msp", "data_ptr"}, {CoreReg::PSP, "psp", "data_ptr"}, {CoreReg::PRIMASK, "primask"},
    {CoreReg::BASEPRI, "basepri"},     {CoreReg::FAULTMASK, "faultmask"}, {CoreReg::CONTROL, "control"},
};
constexpr Feature kFeatures[] = {
    {"org.gnu.gdb.arm.m-profile", kCoreRegs},
    {"org.gnu.gdb.arm.vfp", kFpRegs},
    {"org.gnu.gdb.arm.m-system", kSystemRegs},
};

// Every register, numbered as gdb numbers them.
const std::vector<RegInfo>& registers_in_order()
{
    static const std::vector<RegInfo> all = [] {
        std::vector<RegInfo> v;
        for (const Feature& f : kFeatures)
            for (const RegInfo& r : f.regs) v.push_back(r);
        return v;
    }();
    return all;
}

const RegInfo* register_number(std::optional<std::uint32_t> n)
{
    const auto& all = registers_in_order();
    return n && *n < all.size() ? &all[*n] : nullptr;
}

CoreReg next(CoreReg r) { return static_cast<CoreReg>(static_cast<unsigned>(r) + 1); }

// A register as gdb's packets carry it: target byte order, two hex digits a byte.
std::string register_hex(const Board& board, const RegInfo& r)
{
    std::string out = hex_le32(board.reg(r.reg));
    if (r.bits == 64) out += hex_le32(board.reg(next(r.reg)));
    return out;
}

// Consumes one register's digits from `s`; false if they are not there.
bool parse_register(std::string_view& s, const RegInfo& r, std::uint32_t (&words)[2])
{
    for (unsigned w = 0; w < r.bits / 32; ++w) {
        const auto v = s.size() >= 8 ? le32(s.substr(0, 8)) : std::nullopt;
        if (!v) return false;
        words[w] = *v;
        s.remove_prefix(8);
    }
    return true;
}

void set_register(Board& board, const RegInfo& r, const std::uint32_t (&words)[2])
{
    board.set_reg(r.reg, words[0]);
    if (r.bits == 64) board.set_reg(next(r.reg), words[1]);
}

// The widest access at `address` a debugger access of `left` bytes may
// make: peripheral registers at no more than their own width.
unsigned access_width(std::uint32_t address, std::size_t left)
{
    const Region* r = region_at(address);
    const unsigned cap = r && r->kind == RegionKind::Peripheral ? r->register_width : 4;
    for (unsigned w : {4u, 2u})
        if (w <= cap && w <= left && address % w == 0) return w;
    return 1;
}

// "ADDR,LENGTH", consumed, leaving what follows (the data of M and X).
bool address_length(std::string_view& s, std::uint32_t& address, std::uint32_t& length)
{
    const auto a = take_hex(s);
    if (!a || !take(s, ',')) return false;
    const auto n = take_hex(s);
    if (!n) return false;
    address = *a, length = *n;
    return true;
}

struct MonitorCommand {
    std::string_view name;
    std::string_view help;
};
constexpr MonitorCommand kMonitorCommands[] = {
    {"help", "list these commands"},
    {"reset", "reset the chip; it starts from its reset vector when resumed"},
    {"reset halt", "reset the chip and halt at its reset vector"},
    {"press s1", "hold S1 for 0.1 s of virtual time from the next continue"},
    {"press s2", "hold S2 for 0.1 s of virtual time from the next continue"},
};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Raises the board's debugger flag for as long as it lives.
struct Attached {
    Board& board;
    explicit Attached(Board& b) : board(b) { board.set_debugger_attached(true); }
    ~Attached() { board.set_debugger_attached(false); }
};

// The stream watches for an interrupt for as long as it lives.
struct Watching {
    ByteStream& stream;
    Watching(ByteStream& s, std::atomic<bool>& stop) : stream(s) { stream.watch(stop); }
    ~Watching() { stream.unwatch(); }
};

} // namespace

Stub::Stub(Board& board, ByteStream& stream, Inputs* inputs) : board_(board), stream_(stream), inputs_(inputs) {}
Stub::~Stub() = default;

const std::string& Stub::target_xml()
{
    static const std::string xml = [] {
        std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                        "<target version=\"1.0\">\n  <architecture>arm</architecture>\n";
        for (const Feature& f : kFeatures) {
            x.append("  <feature name=\"").append(f.name).append("\">\n");
            for (const RegInfo& r : f.regs) {
                x.append("    <reg name=\"").append(r.name).append("\" bitsize=\"").append(std::to_string(r.bits));
                if (r.type) x.append("\" type=\"").append(r.type);
                x.append("\"/>\n");
            }
            x.append("  </feature>\n");
        }
        return x.append("</target>\n");
    }();
    return xml;
}

SessionEnd Stub::serve()
{
    const Attached attached(board_);
    std::string packet;
    std::optional<SessionEnd> end;
    while (!end && read_packet(packet)) end = handle(packet);
    let_go();
    return end ? *end : alive_ ? SessionEnd::Disconnected : SessionEnd::Killed;
}

void Stub::let_go()
{
    for (std::uint32_t address : breakpoints_) board_.remove_breakpoint(address);
    for (const Watchpoint& w : watchpoints_) board_.remove_watchpoint(w);
    breakpoints_.clear();
    watchpoints_.clear();
}

// ------------------------------------------------------------ transport

// A packet's payload; a bad checksum or an overlong packet is refused with
// '-' (gdb sends it again). Acks and interrupt bytes between packets are
// dropped.
bool Stub::read_packet(std::string& payload)
{
    while (const std::optional<char> c = stream_.read()) {
        switch (reader_.feed(*c)) {
        case PacketReader::Event::Packet:
            if (!no_ack_) stream_.write("+");
            payload = reader_.payload();
            return true;
        case PacketReader::Event::BadChecksum:
        case PacketReader::Event::Overflow:
            if (!no_ack_) stream_.write("-");
            break;
        default: break;
        }
    }
    return false;
}

void Stub::reply(std::string_view payload)
{
    const std::string framed = frame(payload);
    for (;;) {
        stream_.write(framed);
        if (no_ack_) return;
        std::optional<char> c;
        do c = stream_.read();
        while (c && *c != '+' && *c != '-');
        if (!c || *c == '+') return;
    }
}

// Text for gdb's console, in O packets that stay within the packet size.
void Stub::console(std::string_view text)
{
    constexpr std::size_t kChunk = (kPacketSize - 1) / 2;
    for (std::size_t at = 0; at < text.size(); at += kChunk)
        reply(std::string(1, 'O').append(hex_text(text.substr(at, kChunk))));
}

// ------------------------------------------------------------ running

std::string Stub::stop_reply(unsigned signal) const
{
    std::string s(1, 'T');
    s.append(hex_byte(signal));
    // A watchpoint's stop names the watched address the access touched.
    if (const std::optional<WatchHit> hit = board_.watch_hit(); hit && signal == kSigtrap) {
        constexpr const char* names[] = {"watch", "rwatch", "awatch"};
        char text[24];
        std::snprintf(text, sizeof text, ":%x;", static_cast<unsigned>(hit->address));
        s.append(names[static_cast<unsigned>(hit->watchpoint.kind)]).append(text);
    }
    s.append("0f:").append(hex_le32(board_.reg(CoreReg::PC)));
    s.append(";0d:").append(hex_le32(board_.reg(CoreReg::SP))).append(";thread:1;");
    return s;
}

// A continue: runs until a stop of its own or gdb's interrupt byte. With a
// live input it runs a virtual second at a time, taking what arrived
// between slices; a core with nothing left to happen waits for the input,
// about as long as the slice it skipped, in steps short enough that gdb's
// interrupt is not kept waiting.
RunResult Stub::run_watched()
{
    std::atomic<bool> stop{false};
    const Watching watching(stream_, stop);
    StopWhen when;
    when.fault = true;
    when.interrupt = &stop;
    if (!inputs_ || !inputs_->live()) return board_.run(when);
    constexpr double kSlice = 1.0;
    constexpr int kWaitStepMs = 50, kWaitSteps = 20;
    when.seconds = kSlice;
    when.wait_when_parked = true;
    for (;;) {
        inputs_->feed(board_);
        RunResult r = board_.run(when);
        if (r.reason != StopReason::Elapsed) return r;
        if (r.waiting)
            for (int i = 0; i < kWaitSteps && !stop; ++i)
                if (inputs_->wait(kWaitStepMs)) break;
        if (stop) {
            r.reason = StopReason::Interrupted;
            return r;
        }
    }
}

void Stub::powered_up()
{
    if (inputs_) inputs_->powered_up(board_);
}

// Tells gdb why the core stopped. A watchdog reset restarts the chip and
// stops at the reset vector; a lockup stays a SIGSEGV stop, since the core
// will not run again until reset. A BKPT halts as a breakpoint does.
void Stub::report(const RunResult& r)
{
    switch (r.reason) {
    case StopReason::Interrupted: return reply(stop_reply(kSigint));
    case StopReason::Fault:
    case StopReason::Lockup:
        console("trellow-sim: " + (r.fault ? r.fault->describe() : r.describe()) + "\n");
        return reply(stop_reply(kSigsegv));
    case StopReason::WatchdogReset:
    case StopReason::SoftwareReset:
    case StopReason::PinReset:
    case StopReason::WakeReset:
        board_.reset();
        powered_up();
        console("trellow-sim: " + std::string(to_string(r.reason)) + "; the chip restarts from its reset vector\n");
        return reply(stop_reply(kSigtrap));
    case StopReason::Parked:
        console("trellow-sim: parked in " + r.where +
                (r.asleep ? ": asleep with no wake-up source\n" : ": a loop with nothing left to happen\n"));
        return reply(stop_reply(kSigtrap));
    default: return reply(stop_reply(kSigtrap));
    }
}

// Resumes: c and s at an optional address, C and S with a signal first
// (the board has no signals to deliver: it is dropped). Answers with the
// stop.
void Stub::resume(char how, std::string_view s)
{
    if (!alive_) return reply("E01");
    if ((how == 'C' || how == 'S') && (!take_hex(s) || !(s.empty() || take(s, ';')))) return reply("E01");
    if (!s.empty()) {
        const auto a = take_hex(s);
        if (!a) return reply("E01");
        board_.set_reg(CoreReg::PC, *a);
    }
    const RunResult r = how == 's' || how == 'S' ? board_.step() : run_watched();
    if (inputs_) inputs_->halted(board_);
    report(r);
}

// A program (re)started from power-on reset, as vRun, R and `monitor reset` ask.
void Stub::restart()
{
    board_.reset();
    powered_up();
    alive_ = true;
}

// qRcmd: `monitor ...` from gdb, hex-encoded; the answer's text goes to the
// console, then OK.
std::string Stub::monitor(std::string_view hex_command)
{
    const auto bytes = hex_bytes(hex_command);
    if (!bytes) return "E01";
    const std::string text(bytes->begin(), bytes->end());
    const std::string_view command = trim(text);
    if (command == "help") {
        std::string help = "trellow-sim monitor commands:\n";
        for (const MonitorCommand& m : kMonitorCommands)
            help.append("  ").append(m.name).append(std::string(12 - m.name.size(), ' ')).append(m.help).append("\n");
        console(help);
    } else if (command == "press s1" || command == "press s2") {
        // A quick press at the board: held for a tenth of a second of virtual time.
        const Button b = command == "press s1" ? Button::S1 : Button::S2;
        board_.press(b, board_.cycles());
        // The release names the board, not this stub: it may fall due after
        // gdb has detached and the stub is gone.
        board_.at_seconds(board_.seconds() + 0.1, [&board = board_, b] { board.release(b, board.cycles()); });
        console(std::string(to_string(b)) + " pressed for 0.1 s of virtual time from the next continue\n");
    } else if (command == "reset" || command == "reset halt") {
        restart();
        // gdb keeps the registers it read before; nothing in the protocol
        // makes it drop them short of a stop.
        console("trellow-sim: reset; the core is halted at its reset vector (" + hex(board_.reg(CoreReg::PC)) +
                "); \"maintenance flush register-cache\" shows gdb the registers as reset\n");
    } else {
        console("trellow-sim: no monitor command \"" + std::string(command) + "\"; \"monitor help\" lists them\n");
    }
    return "OK";
}

// ------------------------------------------------------------ packets

std::string Stub::read_memory(std::uint32_t address, std::size_t length)
{
    std::string out;
    try {
        while (out.size() < 2 * length) {
            const std::size_t left = length - out.size() / 2;
            const unsigned w = access_width(address, left);
            const std::uint32_t v = board_.read(address, w);
            for (unsigned i = 0; i < w; ++i) out += hex_byte((v >> (8 * i)) & 0xFF);
            address += w;
        }
    } catch (const std::out_of_range&) {
        if (out.empty()) return "E01"; // what was read before the gap is a valid reply
    }
    return out;
}

std::string Stub::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    try {
        for (std::size_t at = 0; at < bytes.size();) {
            const unsigned w = access_width(address, bytes.size() - at);
            std::uint32_t v = 0;
            for (unsigned i = 0; i < w; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
            board_.write(address, w, v);
            address += w, at += w;
        }
    } catch (const std::out_of_range&) {
        return "E01";
    }
    return "OK";
}

// Z0/Z1 (software and hardware breakpoints alike: the board's cost
// nothing, up to kMaxBreakpoints) and Z2/Z3/Z4 (write, read and access
// watchpoints, in the four comparators; a fifth is refused).
// "type,address,kind".
std::string Stub::breakpoint(std::string_view s, bool insert)
{
    const auto type = take_hex(s);
    std::optional<std::uint32_t> address, kind;
    if (take(s, ',')) address = take_hex(s);
    if (take(s, ',')) kind = take_hex(s);
    if (!type || *type > 4) return ""; // not a kind this stub knows
    if (!address || !kind) return "E01";
    if (*type <= 1) {
        if (insert) {
            if (breakpoints_.size() >= kMaxBreakpoints && !breakpoints_.contains(*address)) return "E01";
            board_.add_breakpoint(*address);
            breakpoints_.insert(*address);
        } else {
            board_.remove_breakpoint(*address);
            breakpoints_.erase(*address);
        }
        return "OK";
    }
    constexpr WatchKind kinds[] = {WatchKind::Write, WatchKind::Read, WatchKind::Access};
    const Watchpoint w{*address, *kind, kinds[*type - 2]};
    if (!(insert ? board_.add_watchpoint(w) : board_.remove_watchpoint(w))) return "E01";
    if (insert) watchpoints_.push_back(w);
    else if (const auto it = std::find(watchpoints_.begin(), watchpoints_.end(), w); it != watchpoints_.end())
        watchpoints_.erase(it);
    return "OK";
}

std::string Stub::registers() const
{
    std::string out;
    for (const RegInfo& r : registers_in_order()) out += register_hex(board_, r);
    return out;
}

// All registers or none: a short or malformed packet changes nothing.
std::string Stub::set_registers(std::string_view s)
{
    const auto& all = registers_in_order();
    std::vector<std::array<std::uint32_t, 2>> values(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::uint32_t words[2] = {};
        if (!parse_register(s, all[i], words)) return "E01";
        values[i] = {words[0], words[1]};
    }
    if (!s.empty()) return "E01";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::uint32_t words[2] = {values[i][0], values[i][1]};
        set_register(board_, all[i], words);
    }
    return "OK";
}

std::string Stub::query(std::string_view p)
{
    if (p.starts_with("qSupported")) {
        char text[80];
        std::snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+", kPacketSize);
        return text;
    }
    if (p.starts_with("qXfer:features:read:")) {
        p.remove_prefix(20);
        if (!p.starts_with("target.xml:")) return "";
        p.remove_prefix(11);
        std::uint32_t offset = 0, length = 0;
        if (!address_length(p, offset, length)) return "E01";
        const std::string& xml = target_xml();
        if (offset > xml.size()) return "E01";
        const std::string_view part = std::string_view(xml).substr(offset, length);
        return std::string(1, offset + part.size() < xml.size() ? 'm' : 'l').append(part);
    }
    if (p.starts_with("qRcmd,")) return monitor(p.substr(6));
    if (p == "qC") return "QC1";
    // A program gdb started is killed when gdb quits; one found running is let go.
    if (p.starts_with("qAttached")) return started_ ? "0" : "1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (p.starts_with("qSymbol")) return "OK";
    return "";
}

std::optional<SessionEnd> Stub::handle(std::string_view p)
{
    const char kind = p.empty() ? '\0' : p[0];
    std::string_view args = p.substr(p.empty() ? 0 : 1);
    std::uint32_t address = 0, length = 0;
    switch (kind) {
    case '!':
        extended_ = true;
        reply("OK");
        break;
    case '?': reply(alive_ ? stop_reply(kSigtrap) : "W00"); break;
    case 'g': reply(registers()); break;
    case 'G': reply(set_registers(args)); break;
    case 'p': {
        const RegInfo* r = register_number(take_hex(args));
        reply(r ? register_hex(board_, *r) : "E01");
        break;
    }
    case 'P': {
        const RegInfo* r = register_number(take_hex(args));
        std::uint32_t words[2] = {};
        const bool ok = r && take(args, '=') && parse_register(args, *r, words) && args.empty();
        if (ok) set_register(board_, *r, words);
        reply(ok ? "OK" : "E01");
        break;
    }
    case 'm':
        reply(address_length(args, address, length) && length <= kMaxPayload / 2 ? read_memory(address, length)
                                                                                   : "E01");
        break;
    case 'M': {
        const auto bytes = address_length(args, address, length) && take(args, ':') ? hex_bytes(args) : std::nullopt;
        reply(bytes && bytes->size() == length ? write_memory(address, *bytes) : "E01");
        break;
    }
    case 'X': {
        if (!address_length(args, address, length) || !take(args, ':')) {
            reply("E01");
            break;
        }
        const std::vector<std::uint8_t> bytes = unescape(args);
        reply(bytes.size() == length ? write_memory(address, bytes) : "E01");
        break;
    }
    case 'c':
    case 'C':
    case 's':
    case 'S': resume(kind, args); break;
    case 'Z':
    case 'z': reply(breakpoint(args, kind == 'Z')); break;
    case 'H': reply("OK"); break;
    case 'T': reply(alive_ ? "OK" : "E01"); break; // the one thread
    case 'D':
        reply("OK");
        return alive_ ? SessionEnd::Detached : SessionEnd::Killed;
    case 'k': // no reply; in extended mode the session goes on without a program
        if (!extended_) return SessionEnd::Killed;
        alive_ = false;
        break;
    case 'R': restart(); break; // no reply either
    case 'v':
        if (p.starts_with("vRun;")) {
            restart();
            started_ = true;
            reply(stop_reply(kSigtrap));
        } else if (p.starts_with("vKill;")) {
            reply("OK");
            if (!extended_) return SessionEnd::Killed;
            alive_ = false;
        } else {
            reply("");
        }
        break;
    case 'q': reply(query(p)); break;
    case 'Q':
        if (p == "QStartNoAckMode") {
            reply("OK");
            no_ack_ = true;
        } else {
            reply("");
        }
        break;
    default: reply(""); break;
    }
    return std::nullopt;
}

} // namespace trellow::sim::gdb
