// The watcher's note of the writes it heard, as the change consumer asks it: a change gives up its
// claim on the file's content only when a later write's change is really on its way.
#include "services/monitor/content_heard.hpp"

#include <functional>
#include <future>

#include <gtest/gtest.h>

namespace kestrune::services::monitor {
namespace {

using namespace std::chrono_literals;

// A question that waits when it must answer at once never ends.
constexpr auto kFoldWait = std::chrono::hours(1);

// The change asking is the one whose last event is numbered 10; steps before it run in order, the
// last one (if any) while the question may wait for the open batch's fold.
TEST(ContentHeard, AChangeLeavesTheContentOnlyToALaterWritesChangeOnItsWay) {
    struct Case {
        const char* name;
        std::function<void(ContentHeard&)> before;
        std::function<void(ContentHeard&)> while_asking;
        bool later;
    };
    const Case cases[] = {
        {"its own write only", [](ContentHeard& h) { h.batch_folded({{"a", 10}}, 10); }, {}, false},
        {"a later write sent",
         [](ContentHeard& h) {
             h.batch_folded({{"a", 10}}, 10);
             h.batch_folded({{"a", 20}}, 20);
         },
         {}, true},
        {"another file's later write", [](ContentHeard& h) { h.batch_folded({{"a", 10}, {"b", 20}}, 20); }, {}, false},
        {"a later write folded into a change", [](ContentHeard& h) { h.heard_write("a", 20); },
         [](ContentHeard& h) { h.batch_folded({{"a", 20}}, 20); }, true},
        {"a later write whose batch folds to nothing of the file", [](ContentHeard& h) { h.heard_write("a", 20); },
         [](ContentHeard& h) { h.batch_folded({{"b", 21}}, 21); }, false},
        {"a later write in the batch of a watcher that ends", [](ContentHeard& h) { h.heard_write("a", 20); },
         [](ContentHeard& h) { h.loop_ended(); }, false},
        // The loop cannot fold while it waits for room only the consumer makes.
        {"a later write heard while the loop waits for room",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_write("a", 20);
         },
         {}, true},
        {"a later write heard, then the loop waits for room", [](ContentHeard& h) { h.heard_write("a", 20); },
         [](ContentHeard& h) { h.loop_waits_for_room(true); }, true},
        {"a later write whose file was removed after it",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_write("a", 20);
             h.heard_departure("a");
         },
         {}, false},
        {"a removed file written again",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_departure("a");
             h.heard_write("a", 20);
         },
         {}, true},
        // A write by rename (`sed -i`, an editor's save): the file moved onto the path is its content.
        {"a file written under another name renamed onto it",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_write("a.new", 20);
             h.heard_rename("a.new", "a", 21);
         },
         {}, true},
        // A replace that exchanges the two names (the file displaced onto the temporary name and
        // removed from there): the file put in place is a write of it.
        {"a file put in place by exchanging names with it",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_write("a.tmp", 20);
             h.heard_rename("a.tmp", "a", 21);
             h.heard_rename("a", "a.tmp", 22);
             h.heard_departure("a.tmp");
         },
         {}, true},
        {"it renamed away later, not by the same exchange",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_write("a.tmp", 20);
             h.heard_rename("a.tmp", "a", 21);
             h.heard_write("b", 22);
             h.heard_rename("a", "a.tmp", 23);
         },
         {}, false},
        {"a later rename onto it folded into a change", [](ContentHeard& h) { h.heard_rename("b", "a", 20); },
         [](ContentHeard& h) { h.batch_folded({{"a", 20}}, 20); }, true},
        {"a file renamed onto it, then renamed on",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_rename("b", "a", 20);
             h.heard_rename("a", "c", 21);
         },
         {}, false},
        // A file spun between names and back folds to nothing: no change of it is coming.
        {"it renamed away and back",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_rename("a", "a~", 20);
             h.heard_rename("a~", "a", 21);
         },
         {}, false},
        {"it renamed along two names and back",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_rename("a", "x", 20);
             h.heard_rename("x", "y", 21);
             h.heard_rename("y", "a", 22);
         },
         {}, false},
        {"it renamed away, written there and back",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_rename("a", "x", 20);
             h.heard_write("x", 21);
             h.heard_rename("x", "a", 22);
         },
         {}, true},
        {"it renamed away and back, then another file renamed onto it",
         [](ContentHeard& h) {
             h.loop_waits_for_room(true);
             h.heard_rename("a", "x", 20);
             h.heard_rename("x", "a", 21);
             h.heard_rename("b", "a", 22);
         },
         {}, true},
        // A later batch's rename back is a change of its own.
        {"it renamed away in a batch folded, then back",
         [](ContentHeard& h) {
             h.heard_rename("a", "x", 20);
             h.batch_folded({{"x", 20}}, 20);
             h.loop_waits_for_room(true);
             h.heard_rename("x", "a", 21);
         },
         {}, true},
        {"it renamed away in a batch dropped for a rescan, then back",
         [](ContentHeard& h) {
             h.heard_rename("a", "x", 20);
             h.rescan_on_its_way(21);
             h.rescan_walks(21);
             h.loop_waits_for_room(true);
             h.heard_rename("x", "a", 22);
         },
         {}, true},
        {"a later write behind the batch folded", [](ContentHeard& h) { h.heard_write("a", 30); },
         [](ContentHeard& h) {
             h.batch_folded({{"b", 20}}, 20);
             h.batch_folded({{"a", 30}}, 30);
         },
         true},
        {"a later write the loop dropped for a rescan", [](ContentHeard& h) { h.heard_write("a", 20); },
         [](ContentHeard& h) { h.rescan_on_its_way(21); }, true},
        {"a later write dropped while a rescan is ahead", [](ContentHeard& h) { h.dropped_for_rescan("a", 20); }, {},
         true},
        {"a later write whose change was dropped with its batch, once the rescan's walk starts",
         [](ContentHeard& h) {
             h.batch_folded({{"a", 20}}, 20);
             h.rescan_walks(21);
         },
         {}, false},
        {"a later write the rescan's walk has read",
         [](ContentHeard& h) {
             h.dropped_for_rescan("a", 20);
             h.rescan_walks(21);
         },
         {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentHeard heard(kFoldWait);
        c.before(heard);
        auto asked = std::async(std::launch::async, [&] { return heard.take_and_ask_later("a", 10); });
        if (c.while_asking) c.while_asking(heard);
        EXPECT_EQ(asked.get(), c.later);
    }
}

// The entry a change set goes when that change is taken; a later one stays for its own change.
TEST(ContentHeard, EachEntryGoesWithTheChangeThatSetIt) {
    ContentHeard heard(kFoldWait);
    heard.batch_folded({{"a", 10}}, 10);
    heard.batch_folded({{"a", 20}}, 20);
    EXPECT_TRUE(heard.take_and_ask_later("a", 10));
    EXPECT_FALSE(heard.take_and_ask_later("a", 20));
    EXPECT_FALSE(heard.take_and_ask_later("a", 5));
}

}  // namespace
}  // namespace kestrune::services::monitor
