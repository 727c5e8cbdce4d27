// The board's one notion of time: a cycle counter at the MCLK rate and a
// queue of peripheral deadlines on that counter.
//
// Peripherals clocked from something other than MCLK (the UART from SMCLK,
// the watchdog from its selected source) convert their own tick counts with
// cycles_for(); the frequencies come from the clock-system model, never from
// constants in the peripheral.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

namespace trellow::sim {

using Cycles = std::uint64_t;

class VirtualClock {
public:
    using EventId = std::uint64_t;
    using Action = std::function<void()>;

    static constexpr std::uint32_t kResetMclkHz = 3'000'000;

    Cycles now() const { return now_; }

    // Virtual seconds since reset, exact across MCLK frequency changes.
    double seconds() const
    {
        return seconds_at_change_ + static_cast<double>(now_ - cycle_at_change_) / mclk_hz_;
    }

    std::uint32_t mclk_hz() const { return mclk_hz_; }

    // Changes the rate at which cycles pass from now on. Deadlines already
    // queued keep their cycle number: a peripheral that must be re-timed by a
    // frequency change reschedules itself.
    void set_mclk_hz(std::uint32_t hz)
    {
        if (hz == 0 || hz == mclk_hz_) return;
        seconds_at_change_ = seconds();
        cycle_at_change_ = now_;
        mclk_hz_ = hz;
    }

    // MCLK cycles that `ticks` periods of a clock running at `source_hz` take,
    // rounded up so that a deadline never fires early.
    Cycles cycles_for(std::uint64_t ticks, std::uint32_t source_hz) const
    {
        if (source_hz == 0) return UINT64_MAX / 2;
        const unsigned __int128 num = static_cast<unsigned __int128>(ticks) * mclk_hz_;
        return static_cast<Cycles>((num + source_hz - 1) / source_hz);
    }

    EventId schedule_at(Cycles when, Action action)
    {
        const EventId id = next_id_++;
        queue_.insert({when, id});
        actions_.emplace(id, std::move(action));
        next_ = queue_.begin()->when;
        return id;
    }

    EventId schedule_in(Cycles delay, Action action) { return schedule_at(now_ + delay, std::move(action)); }

    // Cancelling an event that already fired or was cancelled is harmless.
    void cancel(EventId id)
    {
        auto it = actions_.find(id);
        if (it == actions_.end()) return;
        for (auto q = queue_.begin(); q != queue_.end(); ++q) {
            if (q->id == id) {
                queue_.erase(q);
                break;
            }
        }
        actions_.erase(it);
        next_ = earliest();
    }

    std::optional<Cycles> next_deadline() const
    {
        if (queue_.empty()) return std::nullopt;
        return queue_.begin()->when;
    }

    bool pending() const { return !queue_.empty(); }

    // Moves time forward to `t`, firing every event due at or before it in
    // deadline order (ties in scheduling order). During an action now() is
    // the event's own deadline, so a peripheral that reschedules from inside
    // its action keeps exact periods.
    void advance_to(Cycles t)
    {
        // Most advances, one per block, have nothing due.
        if (t < next_) [[likely]] {
            if (t > now_) now_ = t;
            return;
        }
        fire_until(t);
    }

    // advance_to(t) when that fires nothing, leaves now() before `limit`
    // and no deadline falls in the `span` cycles after it: then true.
    // Otherwise false, and nothing changed.
    bool advance_quietly(Cycles t, Cycles span, Cycles limit)
    {
        const Cycles after = t > now_ ? t : now_;
        if (after + span >= next_ || after >= limit) return false;
        now_ = after;
        return true;
    }

    void advance_by(Cycles dt) { advance_to(now_ + dt); }

    void reset()
    {
        now_ = 0;
        mclk_hz_ = kResetMclkHz;
        seconds_at_change_ = 0.0;
        cycle_at_change_ = 0;
        queue_.clear();
        actions_.clear();
        next_ = kNothingDue;
    }

private:
    static constexpr Cycles kNothingDue = UINT64_MAX;

    Cycles earliest() const { return queue_.empty() ? kNothingDue : queue_.begin()->when; }

    void fire_until(Cycles t)
    {
        while (!queue_.empty() && queue_.begin()->when <= t) {
            const Entry e = *queue_.begin();
            queue_.erase(queue_.begin());
            auto it = actions_.find(e.id);
            Action action = std::move(it->second);
            actions_.erase(it);
            if (e.when > now_) now_ = e.when;
            next_ = earliest();
            action();
        }
        next_ = earliest();
        if (t > now_) now_ = t;
    }

    struct Entry {
        Cycles when;
        EventId id;
        bool operator<(const Entry& o) const { return when != o.when ? when < o.when : id < o.id; }
    };

    Cycles now_ = 0;
    std::uint32_t mclk_hz_ = kResetMclkHz;
    double seconds_at_change_ = 0.0;
    Cycles cycle_at_change_ = 0;
    EventId next_id_ = 1;
    std::set<Entry> queue_;
    Cycles next_ = kNothingDue; // earliest deadline queued
    std::unordered_map<EventId, Action> actions_;
};

} // namespace trellow::sim
