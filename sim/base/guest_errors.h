// What the models report when firmware misuses the chip, and the log that
// keeps it. Firmware can make one guest error per store for as long as it
// runs, so the log keeps the first ones in full and counts the rest by kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/clock.h"
#include "sim/base/event_log.h"

namespace trellow::sim {

// A guest error is firmware doing something the chip would not do what the
// firmware meant by: an offset no register owns, a write to read-only bits,
// a locked register, a byte sent while the UART is held in reset. They are
// recorded, never silently absorbed; the run goes on as the chip would.
struct GuestError {
    Cycles cycle = 0;
    std::string block;   // e.g. "CS"
    std::uint32_t offset = 0;
    std::string message; // one line, no trailing newline
};

class GuestErrorLog {
public:
    // 1,000 in full (a few hundred kB: messages are a line each) tell how
    // a run went wrong; 256 kinds are more than the models have messages
    // for any one register.
    static constexpr EventLog<GuestError>::Limits kLimits{.first = 1000, .kinds = 256};

    void report(Cycles cycle, std::string_view block, std::uint32_t offset, std::string message)
    {
        log_.push_back({cycle, std::string(block), offset, std::move(message)});
    }
    // The first ones, oldest first (see kLimits).
    const std::vector<GuestError>& entries() const { return log_.first(); }
    const EventLog<GuestError>& log() const { return log_; }
    void clear() { log_.clear(); }

private:
    static std::string kind_of(const GuestError& e)
    {
        return e.block + '\n' + std::to_string(e.offset) + '\n' + e.message;
    }
    EventLog<GuestError> log_{kLimits, &kind_of};
};

} // namespace trellow::sim
