// A record of events that firmware can make without end (a guest error per
// store, a fault per pass of a loop, a frame per byte) and that must not
// grow with them: the first entries in full up to a bound, the latest one,
// and a count of all. Where entries can be told apart by kind (all but the
// cycle stamp the same), each kind is tallied too, with its first entry, how
// often it came and when last, up to a bound on kinds; entries of kinds
// beyond that bound are only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/base/clock.h"

namespace trellow::sim {

template <class T>
class EventLog {
public:
    struct Limits {
        std::size_t first = 0; // entries kept in full
        std::size_t kinds = 0; // kinds tallied (needs a key and a `cycle` stamp)
    };
    struct Kind {
        T first;                 // its first entry, in full
        std::uint64_t count = 0; // every entry of the kind
        Cycles last = 0;         // the cycle of its latest entry
    };
    // What tells kinds apart: equal for entries that differ in their cycle only.
    using KeyOf = std::string (*)(const T&);

    explicit EventLog(Limits limits, KeyOf key = nullptr) : limits_(limits), key_(key) {}

    void push_back(T entry)
    {
        ++count_;
        if constexpr (requires { entry.cycle; })
            if (key_) tally(entry);
        if (first_.size() < limits_.first)
            first_.push_back(std::move(entry));
        else
            latest_ = std::move(entry);
    }

    void clear()
    {
        first_.clear();
        latest_.reset();
        kinds_.clear();
        index_.clear();
        count_ = 0;
        untallied_ = 0;
    }

    // Every entry ever pushed (since clear()).
    std::uint64_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The first entries, oldest first, up to Limits::first of them.
    const std::vector<T>& first() const { return first_; }
    // The latest entry; the log must not be empty.
    const T& back() const { return latest_ ? *latest_ : first_.back(); }
    // The kinds in the order they first came.
    const std::vector<Kind>& kinds() const { return kinds_; }
    // Entries of kinds that came after Limits::kinds others: counted, not told apart.
    std::uint64_t untallied() const { return untallied_; }
    // Where `entry`'s kind is in kinds(), if it is tallied.
    std::optional<std::size_t> kind_of(const T& entry) const
    {
        if (!key_) return std::nullopt;
        const auto it = index_.find(key_(entry));
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }

private:
    void tally(const T& entry)
    {
        std::string key = key_(entry);
        const auto it = index_.find(key);
        if (it != index_.end()) {
            Kind& k = kinds_[it->second];
            ++k.count;
            k.last = entry.cycle;
        } else if (kinds_.size() < limits_.kinds) {
            index_.emplace(std::move(key), kinds_.size());
            kinds_.push_back({entry, 1, entry.cycle});
        } else {
            ++untallied_;
        }
    }

    Limits limits_;
    KeyOf key_;
    std::vector<T> first_;
    std::optional<T> latest_; // once first_ is full
    std::vector<Kind> kinds_;
    std::unordered_map<std::string, std::size_t> index_;
    std::uint64_t count_ = 0;
    std::uint64_t untallied_ = 0;
};

} // namespace trellow::sim
