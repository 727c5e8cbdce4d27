// gdb's side of a session, scripted: the packets it sends go into a fake
// byte stream, the stub serves them on the test's own thread until the
// script runs out (the peer "hangs up"), and what came back is taken apart
// into acknowledgements and reply payloads. The fake acknowledges each
// reply as gdb does, so a script needs no '+' of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "sim/debug/gdb_stub.h"
#include "tests/debug/gdb_wire.h"

namespace trellow::debug_tests {

using sim::gdb::ByteStream;
using sim::gdb::SessionEnd;

class FakeStream : public ByteStream {
public:
    bool ack_replies = true;

    void send_raw(const std::string& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    void send(const std::string& payload) { send_raw(framed(payload)); }

    std::optional<char> read() override
    {
        if (input_.empty()) return std::nullopt;
        const char c = input_.front();
        input_.pop_front();
        return c;
    }

    void write(std::string_view bytes) override
    {
        wire_.append(bytes);
        for (char c : bytes) take_apart(c);
    }

    // A scripted interrupt byte next in line stops the run at once.
    void watch(std::atomic<bool>& stop) override
    {
        ++runs;
        if (!input_.empty() && input_.front() == sim::gdb::kInterrupt) {
            input_.pop_front();
            stop = true;
        }
    }
    void unwatch() override {}

    // Reply payloads in order, unescaped, each checked against its checksum.
    std::vector<std::string> replies;
    std::string acks; // the stub's '+' and '-' for what it received
    std::string wire_;
    int runs = 0;

private:
    void take_apart(char c)
    {
        if (state_ == 0) {
            if (c == '$') state_ = 1, body_.clear();
            else acks += c;
        } else if (state_ == 1) {
            if (c == '#') state_ = 2, sum_.clear();
            else body_ += c;
        } else {
            sum_ += c;
            if (sum_.size() < 2) return;
            state_ = 0;
            EXPECT_EQ(framed(body_).substr(body_.size() + 1), "#" + sum_) << "checksum of " << body_;
            std::string payload;
            for (std::size_t i = 0; i < body_.size(); ++i)
                payload += body_[i] == '}' && i + 1 < body_.size() ? static_cast<char>(body_[++i] ^ 0x20) : body_[i];
            replies.push_back(payload);
            if (ack_replies) input_.push_front('+');
        }
    }

    std::deque<char> input_;
    int state_ = 0;
    std::string body_, sum_;
};

// An O packet: console text, 'O' and two hex digits per byte. ("OK" is not one.)
inline bool is_console(const std::string& reply) { return reply.size() >= 3 && reply[0] == 'O' && reply.size() % 2 == 1; }

// The text of the O packets among `replies`, in order.
inline std::string console_text(const std::vector<std::string>& replies)
{
    std::string text;
    for (const std::string& r : replies) {
        if (!is_console(r)) continue;
        for (std::size_t i = 1; i + 1 < r.size(); i += 2) text += static_cast<char>(std::stoi(r.substr(i, 2), nullptr, 16));
    }
    return text;
}

// The replies that are not console text.
inline std::vector<std::string> answers(const std::vector<std::string>& replies)
{
    std::vector<std::string> out;
    for (const std::string& r : replies)
        if (!is_console(r)) out.push_back(r);
    return out;
}

} // namespace trellow::debug_tests
