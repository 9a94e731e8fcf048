/*
 * Checks fan-out, the two limits and the shutdown of `EventHub` by publishing and then reading the
 * subscriptions back on the same thread, with zero or short waits.
 */
#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;

TEST(EventHubTest, EverySubscriberGetsEveryEventAndAStalledOneDropsTheOldest) {
    EventHub hub;
    auto a = hub.subscribe();
    auto b = hub.subscribe();
    hub.publish({"one", "1"});
    EXPECT_EQ(a->next(0ms)->name, "one");
    EXPECT_EQ(b->next(0ms)->name, "one");
    EXPECT_FALSE(a->next(0ms).has_value());

    // The queue of `a` is empty here. Numbers 0 to kMaxQueued + 4 are published and the newest
    // kMaxQueued are kept, so 0 to 4 are dropped and 5 is read first.
    for (std::size_t i = 0; i < EventHub::kMaxQueued + 5; ++i) hub.publish({"n", std::to_string(i)});
    EXPECT_EQ(a->next(0ms)->payload_json, "5");
}

TEST(EventHubTest, SubscriptionsAreCappedUntilOneEnds) {
    EventHub hub;
    std::vector<std::shared_ptr<EventHub::Subscription>> open;
    for (std::size_t i = 0; i < EventHub::kMaxSubscribers; ++i) open.push_back(hub.subscribe());
    EXPECT_EQ(hub.subscribe(), nullptr);
    open.pop_back();
    auto again = hub.subscribe();
    ASSERT_NE(again, nullptr);
    hub.publish({"after", "1"});
    EXPECT_EQ(again->next(0ms)->name, "after");
    EXPECT_EQ(hub.subscribe(), nullptr);
}

TEST(EventHubTest, CloseEndsOpenAndLaterSubscriptions) {
    EventHub hub;
    auto open = hub.subscribe();
    hub.close();
    EXPECT_TRUE(open->closed());
    EXPECT_FALSE(open->next(10ms).has_value());
    // A closed hub hands out a closed subscription, not the null that means the cap is reached.
    EXPECT_TRUE(hub.subscribe()->closed());
}

}  // namespace
}  // namespace kestrune::shell
