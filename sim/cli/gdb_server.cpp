#include "sim/cli/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/memory_map.h"

namespace trellow::sim {
namespace {

constexpr char kInterrupt = 0x03;
constexpr std::size_t kPacketSize = 0x4000;

// Signals as gdb numbers them.
constexpr unsigned kSigint = 2;
constexpr unsigned kSigtrap = 5;
constexpr unsigned kSigsegv = 11;

// The registers in gdb's order, which numbers them from 0 as the target
// description lists them.
struct RegInfo {
    CoreReg reg;
    const char* name;
    const char* type; // gdb's type where not a plain integer
};
constexpr RegInfo kRegs[] = {
    {CoreReg::R0, "r0", nullptr},   {CoreReg::R1, "r1", nullptr},   {CoreReg::R2, "r2", nullptr},     {CoreReg::R3, "r3", nullptr},
    {CoreReg::R4, "r4", nullptr},   {CoreReg::R5, "r5", nullptr},   {CoreReg::R6, "r6", nullptr},     {CoreReg::R7, "r7", nullptr},
    {CoreReg::R8, "r8", nullptr},   {CoreReg::R9, "r9", nullptr},   {CoreReg::R10, "r10", nullptr},   {CoreReg::R11, "r11", nullptr},
    {CoreReg::R12, "r12", nullptr}, {CoreReg::SP, "sp", "data_ptr"}, {CoreReg::LR, "lr", nullptr},     {CoreReg::PC, "pc", "code_ptr"},
    {CoreReg::XPSR, "xpsr", nullptr},
};
constexpr unsigned kRegCount = sizeof kRegs / sizeof kRegs[0];

std::string target_xml()
{
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
                      "  <architecture>arm</architecture>\n  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (const RegInfo& r : kRegs) {
        xml.append("    <reg name=\"").append(r.name).append("\" bitsize=\"32\"");
        if (r.type) xml.append(" type=\"").append(r.type).append("\"");
        xml.append("/>\n");
    }
    return xml.append("  </feature>\n</target>\n");
}

std::string hex_byte(unsigned b)
{
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[(b >> 4) & 0xF], digits[b & 0xF]};
}

// Registers and memory travel as target-order (little-endian) bytes.
std::string hex_le32(std::uint32_t v)
{
    std::string s;
    for (unsigned i = 0; i < 4; ++i) s += hex_byte((v >> (8 * i)) & 0xFF);
    return s;
}

std::string hex_text(std::string_view text)
{
    std::string s;
    for (char c : text) s += hex_byte(static_cast<unsigned char>(c));
    return s;
}

int digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hex number at the front of `s`, consumed; nullopt if there is none or
// it overflows 32 bits.
std::optional<std::uint32_t> take_hex(std::string_view& s)
{
    std::uint64_t v = 0;
    std::size_t n = 0;
    while (n < s.size() && digit(s[n]) >= 0 && n < 9) v = v << 4 | static_cast<unsigned>(digit(s[n++]));
    if (n == 0 || v > 0xFFFF'FFFFu) return std::nullopt;
    s.remove_prefix(n);
    return static_cast<std::uint32_t>(v);
}

bool take(std::string_view& s, char c)
{
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view s)
{
    if (s.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<std::uint32_t> le32(std::string_view s)
{
    const auto bytes = hex_bytes(s);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    return (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | static_cast<std::uint32_t>((*bytes)[3]) << 24;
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

// While the core runs, a second thread waits on the connection: the
// interrupt byte raises `interrupt`, anything else is kept for the reader,
// and a connection gone raises it too. Stopped and joined when it goes.
class Watcher {
public:
    std::atomic<bool> interrupt{false};

    Watcher(int fd, std::string& inbox)
    {
        if (pipe(wake_) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        thread_ = std::thread([this, fd, &inbox] {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
                if (fds[1].revents) return;
                if (!fds[0].revents) continue;
                char buf[256];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == kInterrupt) interrupt = true;
                    else inbox += buf[i];
                }
                if (interrupt) return;
            }
            interrupt = true;
        });
    }

    ~Watcher()
    {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }

    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    int wake_[2];
    std::thread thread_;
};

class Session {
public:
    Session(Board& board, int fd) : board_(board), fd_(fd) {}

    void serve()
    {
        board_.reset();
        std::string packet;
        while (read_packet(packet)) {
            if (!handle(packet)) return;
        }
    }

private:
    // ------------------------------------------------------------ transport

    // Next byte from gdb; false when the connection is gone.
    bool next_byte(char& c)
    {
        if (inbox_.empty()) {
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            inbox_.assign(buf, static_cast<std::size_t>(n));
        }
        c = inbox_.front();
        inbox_.erase(0, 1);
        return true;
    }

    void send_raw(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return; // the reader finds the connection gone
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // A packet's payload; a bad checksum is refused with '-' and gdb sends
    // it again. Acks and stray interrupt bytes between packets are dropped.
    bool read_packet(std::string& payload)
    {
        for (;;) {
            char c;
            do {
                if (!next_byte(c)) return false;
            } while (c != '$');
            payload.clear();
            while (next_byte(c) && c != '#') payload += c;
            char sum[2];
            if (!next_byte(sum[0]) || !next_byte(sum[1])) return false;
            unsigned computed = 0;
            for (char p : payload) computed += static_cast<unsigned char>(p);
            const int hi = digit(sum[0]), lo = digit(sum[1]);
            const bool good = hi >= 0 && lo >= 0 && static_cast<unsigned>(hi << 4 | lo) == (computed & 0xFF);
            if (!no_ack_) send_raw(good ? "+" : "-");
            if (good) return true;
        }
    }

    void reply(std::string_view payload)
    {
        unsigned sum = 0;
        for (char c : payload) sum += static_cast<unsigned char>(c);
        std::string framed(1, '$');
        framed.append(payload).append(1, '#').append(hex_byte(sum & 0xFF));
        for (;;) {
            send_raw(framed);
            if (no_ack_) return;
            char c;
            do {
                if (!next_byte(c)) return;
            } while (c != '+' && c != '-');
            if (c == '+') return;
        }
    }

    // Text for gdb's console.
    void console(std::string_view text) { reply(std::string(1, 'O').append(hex_text(text))); }

    // ------------------------------------------------------------ running

    std::string stop_reply(unsigned signal) const
    {
        std::string s(1, 'T');
        s.append(hex_byte(signal)).append("0f:").append(hex_le32(board_.reg(CoreReg::PC)));
        s.append(";0d:").append(hex_le32(board_.reg(CoreReg::SP))).append(";thread:1;");
        return s;
    }

    // A continue: runs until a stop of its own or gdb's interrupt byte.
    RunResult run_watched()
    {
        Watcher watcher(fd_, inbox_);
        StopWhen stop;
        stop.fault = true;
        stop.interrupt = &watcher.interrupt;
        return board_.run(stop);
    }

    // Tells gdb why the core stopped. A watchdog reset restarts the chip
    // and stops at the reset vector; a lockup stays a SIGSEGV stop, since
    // the core will not run again until reset.
    void report(const RunResult& r)
    {
        std::fflush(stdout); // the serial text so far, before gdb's prompt
        switch (r.reason) {
        case StopReason::Interrupted: return reply(stop_reply(kSigint));
        case StopReason::Fault:
        case StopReason::Lockup:
            console("trellow-sim: " + (r.fault ? r.fault->describe() : r.describe()) + "\n");
            return reply(stop_reply(kSigsegv));
        case StopReason::WatchdogReset:
            board_.reset();
            console("trellow-sim: watchdog reset; the chip restarts from its reset vector\n");
            return reply(stop_reply(kSigtrap));
        case StopReason::SoftwareReset:
            board_.reset();
            console("trellow-sim: software reset; the chip restarts from its reset vector\n");
            return reply(stop_reply(kSigtrap));
        case StopReason::Parked:
            console("trellow-sim: parked in " + r.where +
                    (r.asleep ? ": asleep with no wake-up source\n" : ": a loop with nothing left to happen\n"));
            return reply(stop_reply(kSigtrap));
        default: return reply(stop_reply(kSigtrap));
        }
    }

    // ------------------------------------------------------------ packets

    std::string read_memory(std::uint32_t address, std::size_t length)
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

    std::string write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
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

    // "ADDR,LENGTH" with what follows it (the data of M and X).
    static bool address_length(std::string_view& s, std::uint32_t& address, std::uint32_t& length)
    {
        const auto a = take_hex(s);
        if (!a || !take(s, ',')) return false;
        const auto n = take_hex(s);
        if (!n) return false;
        address = *a, length = *n;
        return true;
    }

    std::string breakpoint(std::string_view s, bool insert)
    {
        if (s.empty() || (s[0] != '0' && s[0] != '1')) return ""; // watchpoints: not supported
        s.remove_prefix(1);
        std::optional<std::uint32_t> address;
        if (take(s, ',')) address = take_hex(s);
        if (!address) return "E01";
        if (insert) board_.add_breakpoint(*address);
        else board_.remove_breakpoint(*address);
        return "OK";
    }

    std::string features(std::string_view s)
    {
        constexpr std::string_view prefix = "features:read:target.xml:";
        if (!s.starts_with(prefix)) return "";
        s.remove_prefix(prefix.size());
        std::uint32_t offset = 0, length = 0;
        if (!address_length(s, offset, length)) return "E01";
        static const std::string xml = target_xml();
        if (offset > xml.size()) return "E01";
        const std::string_view part = std::string_view(xml).substr(offset, length);
        return std::string(1, offset + part.size() < xml.size() ? 'm' : 'l').append(part);
    }

    static std::string supported()
    {
        char text[80];
        std::snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+", kPacketSize);
        return text;
    }

    // "monitor press s1": the button held for a tenth of a second of
    // virtual time from now, as a quick press at the board. The answer is
    // text for gdb to print, hex-encoded.
    std::string monitor(std::string_view hex)
    {
        const auto bytes = hex_bytes(hex).value_or(std::vector<std::uint8_t>{});
        std::string command(bytes.begin(), bytes.end());
        for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string answer;
        if (command == "press s1" || command == "press s2") {
            const Button b = command == "press s1" ? Button::S1 : Button::S2;
            board_.press(b, board_.cycles());
            board_.at_seconds(board_.seconds() + 0.1, [this, b] { board_.release(b, board_.cycles()); });
            answer = std::string(to_string(b)) + " pressed for 0.1 s of virtual time from the next continue\n";
        } else {
            answer = "unknown monitor command; try: monitor press s1, monitor press s2\n";
        }
        return hex_text(answer);
    }

    std::string registers() const
    {
        std::string out;
        for (const RegInfo& r : kRegs) out += hex_le32(board_.reg(r.reg));
        return out;
    }

    std::string set_registers(std::string_view s)
    {
        if (s.size() != 8 * kRegCount) return "E01";
        for (unsigned i = 0; i < kRegCount; ++i) {
            const auto v = le32(s.substr(8 * i, 8));
            if (!v) return "E01";
            board_.set_reg(kRegs[i].reg, *v);
        }
        return "OK";
    }

    // Resumes: c and s at an optional address, C and S with a signal first
    // (the board has no signals to deliver: it is dropped). Answers with
    // the stop.
    void resume(char how, std::string_view s)
    {
        if ((how == 'C' || how == 'S') && (!take_hex(s) || !(s.empty() || take(s, ';')))) return reply("E01");
        if (!s.empty()) {
            const auto a = take_hex(s);
            if (!a) return reply("E01");
            board_.set_reg(CoreReg::PC, *a);
        }
        report(how == 's' || how == 'S' ? board_.step() : run_watched());
    }

    // False when the session is over.
    bool handle(std::string_view p)
    {
        const char kind = p.empty() ? '\0' : p[0];
        std::string_view args = p.substr(p.empty() ? 0 : 1);
        std::uint32_t address = 0, length = 0;
        switch (kind) {
        case '?': reply(stop_reply(kSigtrap)); break;
        case 'g': reply(registers()); break;
        case 'G': reply(set_registers(args)); break;
        case 'p': {
            const auto n = take_hex(args);
            reply(n && *n < kRegCount ? hex_le32(board_.reg(kRegs[*n].reg)) : "E01");
            break;
        }
        case 'P': {
            const auto n = take_hex(args);
            const auto v = take(args, '=') ? le32(args) : std::nullopt;
            if (!n || *n >= kRegCount || !v) {
                reply("E01");
                break;
            }
            board_.set_reg(kRegs[*n].reg, *v);
            reply("OK");
            break;
        }
        case 'm':
            reply(address_length(args, address, length) && length <= kPacketSize / 2 ? read_memory(address, length)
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
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 0; i < args.size(); ++i)
                bytes.push_back(static_cast<std::uint8_t>(args[i] == '}' && i + 1 < args.size() ? args[++i] ^ 0x20 : args[i]));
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
        case 'T': reply("OK"); break; // the one thread is alive
        case 'D':
            reply("OK");
            std::fputs("trellow-sim: gdb detached\n", stderr);
            return false;
        case 'k': std::fputs("trellow-sim: killed by gdb\n", stderr); return false;
        case 'q':
            if (p.starts_with("qSupported"))
                reply(supported());
            else if (p.starts_with("qXfer:")) reply(features(p.substr(6)));
            else if (p == "qC") reply("QC1");
            else if (p.starts_with("qAttached")) reply("1");
            else if (p == "qfThreadInfo") reply("m1");
            else if (p == "qsThreadInfo") reply("l");
            else if (p.starts_with("qSymbol")) reply("OK");
            else if (p.starts_with("qRcmd,")) reply(monitor(p.substr(6)));
            else reply("");
            break;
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
        return true;
    }

    Board& board_;
    int fd_;
    std::string inbox_; // bytes received and not yet read
    bool no_ack_ = false;
};

} // namespace

int serve_gdb(Board& board, std::uint16_t port)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const int yes = 1;
    socklen_t len = sizeof addr;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "trellow-sim: --gdb %u: cannot listen: %s\n", port, std::strerror(errno));
        if (listener >= 0) close(listener);
        return 2;
    }
    std::fprintf(stderr, "trellow-sim: waiting for gdb on 127.0.0.1:%u\n", ntohs(addr.sin_port));
    int fd;
    do {
        fd = accept(listener, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    close(listener);
    if (fd < 0) throw std::runtime_error("accept: " + std::string(std::strerror(errno)));
    const int nodelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    Session(board, fd).serve();
    close(fd);
    std::fflush(stdout);
    return 0;
}

} // namespace trellow::sim
