/*
 * Logs through the free functions and checks what live Capture objects have received. A capture
 * takes records from whichever thread logs them, regardless of the filter, from its construction
 * to its destruction, so the tests create it before they log. Spans belong to the thread that
 * opened them: a record carries those open on its thread when it is logged, outermost first.
 */
#include "logging/log.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kestrune::logging {
namespace {

TEST(CaptureTest, SeesEveryRecordWithFieldsRegardlessOfFilter) {
    Capture capture;
    // The literals also test the conversions into FieldValue: int becomes std::int64_t, unsigned
    // becomes std::uint64_t and a C string becomes std::string, which is why the expected values
    // below spell out their types.
    trace("some::library", "deep detail", {{"n", 3}, {"u", 7u}, {"ok", false}, {"ratio", 0.25}, {"name", "x"}});
    error("kestrune_lib::db", "broken");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, Level::Trace);
    EXPECT_EQ(records[0].target, "some::library");
    EXPECT_EQ(records[0].message, "deep detail");
    EXPECT_EQ(*find_field(records[0], "n"), FieldValue(std::int64_t{3}));
    EXPECT_EQ(*find_field(records[0], "u"), FieldValue(std::uint64_t{7}));
    EXPECT_EQ(*find_field(records[0], "ok"), FieldValue(false));
    EXPECT_EQ(*find_field(records[0], "ratio"), FieldValue(0.25));
    EXPECT_EQ(*find_field(records[0], "name"), FieldValue(std::string("x")));
    EXPECT_EQ(find_field(records[0], "missing"), nullptr);
    EXPECT_EQ(records[1].level, Level::Error);
    EXPECT_TRUE(enabled(Level::Trace, "anything"));  // a live capture wants everything
}

TEST(CaptureTest, NestedCapturesEachSeeTheirOwnLifetime) {
    Capture outer;
    info("t", "before");
    {
        Capture inner;
        // Goes to both captures: a nested one does not take records away from the outer one, which
        // ends up with all three.
        info("t", "during");
        EXPECT_EQ(inner.records().size(), 1u);
        EXPECT_EQ(inner.find("during").size(), 1u);
        EXPECT_TRUE(inner.find("before").empty());
    }
    info("t", "after");
    EXPECT_EQ(outer.records().size(), 3u);
    EXPECT_EQ(outer.find("during").size(), 1u);
    EXPECT_TRUE(outer.find("durin").empty());  // exact match only
}

TEST(CaptureTest, ThreadsLoggingWhileCapturesComeAndGo) {
    // Lives until all threads are joined, so it must see every record in spite of the captures
    // that come and go beside it.
    Capture capture;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Opened and closed once per pass, so one span at most is open on this thread. If
                // the threads shared their spans, some ticks would show several.
                Span span("worker", {{"thread", t}});
                info("kestrune_lib::test", "tick", {{"i", i}});
                // True for i = 0, 50, ... 450, which is ten times per thread and 80 times in all:
                // the count of "inner" expected at the end.
                if (i % 50 == 0) {
                    Capture short_lived;  // creating and dropping captures must not disturb the others
                    debug("kestrune_lib::test", "inner");
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto ticks = capture.find("tick");
    ASSERT_EQ(ticks.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (const auto& r : ticks) {
        ASSERT_EQ(r.spans.size(), 1u);  // spans never leak between threads
        EXPECT_EQ(r.spans[0].name, "worker");
    }
    EXPECT_EQ(capture.find("inner").size(), static_cast<std::size_t>(kThreads * kPerThread / 50));
}

TEST(SpanTest, SpansNestOutermostFirstAndEndWithTheirGuard) {
    Capture capture;
    {
        Span request("request", {{"method", "GET"}});
        {
            Span query("query", {{"table", "tasks"}});
            query.record({"rows", 4});
            // Changes the value where it stands: "table" stays at index 0 with "phases", and
            // "rows", added before this call, stays at index 1.
            query.record({"table", "phases"});  // replaces
            info("t", "inside both");
        }
        // The outer span can still take fields after the inner one has ended; the new one goes
        // behind "method".
        request.record({"status", 200});
        info("t", "inside one");
    }
    info("t", "outside");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(records[0].spans.size(), 2u);
    EXPECT_EQ(records[0].spans[0].name, "request");
    EXPECT_EQ(records[0].spans[1].name, "query");
    ASSERT_EQ(records[0].spans[1].fields.size(), 2u);
    EXPECT_EQ(records[0].spans[1].fields[0].first, "table");
    EXPECT_EQ(records[0].spans[1].fields[0].second, FieldValue(std::string("phases")));
    EXPECT_EQ(records[0].spans[1].fields[1].first, "rows");
    ASSERT_EQ(records[1].spans.size(), 1u);
    EXPECT_EQ(records[1].spans[0].fields.back().first, "status");
    EXPECT_TRUE(records[2].spans.empty());
}

}  // namespace
}  // namespace kestrune::logging
