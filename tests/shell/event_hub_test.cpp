#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;

TEST(SseFrameTest, NamesTheEventAndSplitsMultiLinePayloads) {
    EXPECT_EQ(sse_frame({"theme-changed", R"({"theme":"dark"})"}), "event: theme-changed\ndata: {\"theme\":\"dark\"}\n\n");
    EXPECT_EQ(sse_frame({"e", "{\n  \"a\": 1\n}"}), "event: e\ndata: {\ndata:   \"a\": 1\ndata: }\n\n");
}

TEST(EventHubTest, EverySubscriberGetsEveryEventAndAStalledOneDropsTheOldest) {
    EventHub hub;
    auto a = hub.subscribe();
    auto b = hub.subscribe();
    hub.publish({"one", "1"});
    EXPECT_EQ(a->next(0ms)->name, "one");
    EXPECT_EQ(b->next(0ms)->name, "one");
    EXPECT_FALSE(a->next(0ms).has_value());

    for (std::size_t i = 0; i < EventHub::kMaxQueued + 5; ++i) hub.publish({"n", std::to_string(i)});
    EXPECT_EQ(a->next(0ms)->payload_json, "5");
}

TEST(EventHubTest, CloseEndsOpenAndLaterSubscriptions) {
    EventHub hub;
    auto open = hub.subscribe();
    hub.close();
    EXPECT_TRUE(open->closed());
    EXPECT_FALSE(open->next(10ms).has_value());
    EXPECT_TRUE(hub.subscribe()->closed());
}

}  // namespace
}  // namespace kestrune::shell
