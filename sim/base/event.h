// What blocks, the board and its users tell each other: an Event is a
// notification with any number of listeners, called in the order they
// listened; a Signal is a wire between blocks (an interrupt line, a reset
// request, a module's output into a pin) that holds a level and tells its
// listeners when the level changes, as QEMU's named GPIO lines do.
// Neither knows who listens: a block drives its outputs and the chip table
// decides where they go.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace trellow::sim {

template <class... Args>
class Event {
public:
    using Listener = std::function<void(Args...)>;
    using Id = std::size_t;

    // Returns the id that unlisten() takes.
    Id listen(Listener listener)
    {
        listeners_.push_back({next_, std::move(listener)});
        return next_++;
    }
    // A listener may leave from inside a call: it is skipped from then on.
    void unlisten(Id id)
    {
        for (Entry& e : listeners_)
            if (e.id == id) e.listener = nullptr;
    }
    // Listeners added from inside a call hear the next one, not this one.
    void operator()(Args... args) const
    {
        const std::size_t n = listeners_.size();
        for (std::size_t i = 0; i < n; ++i)
            if (listeners_[i].listener) listeners_[i].listener(args...);
    }
    bool heard() const
    {
        for (const Entry& e : listeners_)
            if (e.listener) return true;
        return false;
    }

private:
    struct Entry {
        Id id;
        Listener listener;
    };
    std::vector<Entry> listeners_;
    Id next_ = 0;
};

class Signal {
public:
    explicit Signal(std::string_view name = {}, bool level = false) : name_(name), level_(level) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Listeners hear every drive, a level driven again included: a
    // level-sensitive input samples the line whenever its driver acts (the
    // NVIC pends an interrupt again for a line still asserted). Those that
    // want edges compare with what they last heard.
    void set(bool level)
    {
        level_ = level;
        driven(level);
    }
    // A pulse: high, then low.
    void pulse()
    {
        set(true);
        set(false);
    }
    // Back to `level` without telling anyone: a reset of the driver that
    // its listeners reset with.
    void reset_to(bool level) { level_ = level; }
    bool level() const { return level_; }
    std::string_view name() const { return name_; }

    Event<bool> driven;

private:
    std::string_view name_;
    bool level_;
};

} // namespace trellow::sim
