// The log of events firmware can make without end: what it keeps stays
// within its bounds however many come, and its counts stay whole.
#include <gtest/gtest.h>

#include <string>

#include "sim/base/event_log.h"

using namespace trellow::sim;

namespace {

struct Event {
    Cycles cycle = 0;
    int what = 0;
};

std::string what_of(const Event& e) { return std::to_string(e.what); }

TEST(EventLog, KeepsTheFirstAndTheLatestAndCountsEveryKindWithinItsBounds)
{
    EventLog<Event> log({.first = 3, .kinds = 2}, &what_of);
    EXPECT_TRUE(log.empty());
    // Kinds 0, 1, 2 in turn: 2 comes after the bound on kinds is taken.
    for (Cycles c = 0; c < 30; ++c) log.push_back({c, static_cast<int>(c % 3)});

    EXPECT_EQ(log.count(), 30u);
    ASSERT_EQ(log.first().size(), 3u);
    EXPECT_EQ(log.first()[2].cycle, 2u);
    EXPECT_EQ(log.back().cycle, 29u);
    ASSERT_EQ(log.kinds().size(), 2u);
    EXPECT_EQ(log.kinds()[0].count, 10u);
    EXPECT_EQ(log.kinds()[0].first.cycle, 0u);
    EXPECT_EQ(log.kinds()[1].last, 28u);
    EXPECT_EQ(log.untallied(), 10u);
    EXPECT_EQ(log.kind_of({99, 1}), std::optional<std::size_t>(1));
    EXPECT_EQ(log.kind_of({99, 2}), std::nullopt);

    log.clear();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(log.first().empty() && log.kinds().empty());
    EXPECT_EQ(log.untallied(), 0u);
    log.push_back({5, 2});
    EXPECT_EQ(log.back().cycle, 5u);
    EXPECT_EQ(log.kinds()[0].first.what, 2);
}

} // namespace
