// The watcher's note of the writes it heard, as the change consumer asks it: a change gives up its
// claim on the file's content only when a later write's change is really on its way.
#include "services/monitor/content_heard.hpp"

#include <functional>
#include <future>

#include <gtest/gtest.h>

namespace kestrune::services::monitor {
namespace {

using namespace std::chrono_literals;

// The change asking was heard until 10 ms; steps before it run in order, the last one (if any)
// while the question waits for the open batch's fold.
TEST(ContentHeard, AChangeLeavesTheContentOnlyToALaterWritesChangeOnItsWay) {
    struct Case {
        const char* name;
        std::function<void(ContentHeard&)> before;
        std::function<void(ContentHeard&)> while_asking;
        bool later;
    };
    const Case cases[] = {
        {"its own write only", [](ContentHeard& h) { h.batch_sent({{"a", 10}}); }, {}, false},
        {"a later write sent", [](ContentHeard& h) { h.batch_sent({{"a", 10}}); h.batch_sent({{"a", 20}}); }, {}, true},
        {"another file's later write", [](ContentHeard& h) { h.batch_sent({{"a", 10}, {"b", 20}}); }, {}, false},
        {"a later write folded into a change",
         [](ContentHeard& h) { h.heard_in_batch("a", 20); }, [](ContentHeard& h) { h.batch_sent({{"a", 20}}); }, true},
        {"a later write whose batch folds to nothing of the file",
         [](ContentHeard& h) { h.heard_in_batch("a", 20); }, [](ContentHeard& h) { h.batch_sent({{"b", 20}}); }, false},
        {"a later write in the batch of a watcher that ends",
         [](ContentHeard& h) { h.heard_in_batch("a", 20); }, [](ContentHeard& h) { h.loop_ended(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHeard heard(10s);
        c.before(heard);
        auto asked = std::async(std::launch::async, [&] { return heard.take_and_ask_later("a", 10); });
        if (c.while_asking) c.while_asking(heard);
        EXPECT_EQ(asked.get(), c.later);
    }
}

// The entry a change set goes when that change is taken; a later one stays for its own change.
TEST(ContentHeard, EachEntryGoesWithTheChangeThatSetIt) {
    ContentHeard heard(10s);
    heard.batch_sent({{"a", 10}});
    heard.batch_sent({{"a", 20}});
    EXPECT_TRUE(heard.take_and_ask_later("a", 10));
    EXPECT_FALSE(heard.take_and_ask_later("a", 20));
    EXPECT_FALSE(heard.take_and_ask_later("a", 5));
}

}  // namespace
}  // namespace kestrune::services::monitor
