/*
 * Lets one gdb connect over loopback TCP and drive the board through the stub until the session
 * ends. serve_gdb listens, accepts, resets the board and hands the stub a SocketStream, whose read
 * blocks for the next byte. Between watch and unwatch a thread reads the socket instead, and a
 * pipe wakes it when it has to end. Both readers use the same buffer without a lock, so read must
 * not be called in that time.
 */
#include "sim/cli/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace trellow::sim {
namespace {

// A TCP connection to gdb. While the core runs, a second thread waits on
// it: the interrupt byte raises the stop flag, other bytes are kept for the
// reader (at most kMaxPayload of them: gdb sends nothing but the interrupt
// while the core runs), and a connection gone raises the flag too.
class SocketStream : public gdb::ByteStream {
public:
    // The descriptor stays the caller's to close; the destructor closes only the pipe.
    explicit SocketStream(int fd) : fd_(fd)
    {
        if (pipe(wake_) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }

    ~SocketStream() override
    {
        // The thread uses the pipe and inbox_, and destroying a joinable std::thread would end the
        // program, so it is stopped first.
        unwatch();
        close(wake_[0]);
        close(wake_[1]);
    }

    std::optional<char> read() override
    {
        // Bytes the watcher kept come out first, in order; recv is called only once they are used
        // up.
        if (next_ == inbox_.size()) {
            inbox_.clear(), next_ = 0;
            char buf[4096];
            ssize_t n;
            do n = recv(fd_, buf, sizeof buf, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return std::nullopt;
            inbox_.assign(buf, static_cast<std::size_t>(n));
        }
        return inbox_[next_++];
    }

    void write(std::string_view bytes) override
    {
        std::fflush(stdout); // the serial text so far, before anything gdb shows
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a closed connection an error here; SIGPIPE would by default end
            // the process. send may take only part of the bytes, hence the loop.
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // the reader finds the connection gone
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void watch(std::atomic<bool>& stop) override
    {
        // `stop` is held by reference and must live until unwatch. A second watch without an
        // unwatch would assign over a joinable thread, which terminates the program.
        watcher_ = std::thread([this, &stop] {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
                // Looked at first, so that unwatch ends the thread without raising the flag.
                if (fds[1].revents) return;
                if (!fds[0].revents) continue;
                char buf[256];
                const ssize_t n = recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == gdb::kInterrupt) stop = true;
                    else if (inbox_.size() < gdb::kMaxPayload) inbox_ += buf[i];
                }
                if (stop) return;
            }
            stop = true;
        });
    }

    // The byte wakes a thread still in poll. It is read back after the join, also if the thread
    // had already left, because a leftover byte would end the next watch at once.
    void unwatch() override
    {
        if (!watcher_.joinable()) return;
        (void)!::write(wake_[1], "x", 1);
        watcher_.join();
        char drain;
        (void)!::read(wake_[0], &drain, 1);
    }

private:
    int fd_;
    int wake_[2];
    std::thread watcher_;
    std::string inbox_; // bytes received, read up to next_
    std::size_t next_ = 0;
};

// Returns the listening socket or -1. getsockname rewrites `addr`, so for port 0 the caller finds
// the port actually taken there.
int listen_on(std::uint16_t port, sockaddr_in& addr)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const int yes = 1;
    socklen_t len = sizeof addr;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Printed before close, which could change errno.
        std::fprintf(stderr, "trellow-sim: --gdb %u: cannot listen: %s\n", port, std::strerror(errno));
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

} // namespace

std::optional<gdb::SessionEnd> serve_gdb(Board& board, std::uint16_t port, gdb::Inputs& inputs)
{
    sockaddr_in addr{};
    const int listener = listen_on(port, addr);
    if (listener < 0) return std::nullopt;
    std::fprintf(stderr, "trellow-sim: waiting for gdb on 127.0.0.1:%u\n", ntohs(addr.sin_port));
    int fd;
    do fd = accept(listener, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    // Only one connection is served, so the listener goes as soon as accept returns.
    close(listener);
    if (fd < 0) throw std::runtime_error("accept: " + std::string(std::strerror(errno)));
    const int nodelay = 1;
    // Small packets go out at once instead of being held back by Nagle's algorithm.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    board.reset();
    inputs.powered_up(board);
    gdb::SessionEnd end;
    {
        // The scope ends the stream, and with it a watcher still running, before fd is closed; the
        // thread could otherwise poll a descriptor number already reused.
        SocketStream stream(fd);
        end = gdb::Stub(board, stream, &inputs).serve();
    }
    close(fd);
    std::fflush(stdout);
    switch (end) {
    case gdb::SessionEnd::Detached: std::fputs("trellow-sim: gdb detached; the board runs on\n", stderr); break;
    case gdb::SessionEnd::Killed: std::fputs("trellow-sim: killed by gdb\n", stderr); break;
    case gdb::SessionEnd::Disconnected: std::fputs("trellow-sim: gdb hung up\n", stderr); break;
    }
    return end;
}

} // namespace trellow::sim
