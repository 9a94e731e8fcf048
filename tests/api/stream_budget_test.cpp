// The bound on long-lived answers: per caller, per project and in all, the oldest giving way.
#include "api/stream_budget.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_server.hpp"

namespace kestrune::api {
namespace {

// Admits streams into a StreamBudget one at a time and reads back which of them it has closed. An
// Opened row is one admission, oldest first, with the caller and project the bounds count by. The
// tests keep the streams in shared pointers while they count, because a stream that is let go
// drops out of the budget.
struct Opened {
    std::string caller;
    std::string project;
};

TEST(StreamBudgetTest, TheOldestStreamOfTheBoundPassedGivesWay) {
    // The bounds differ so that a row can pass one without the others: three streams of one caller
    // exceed 2 but stay within the project's 3 and the total of 4.
    const StreamBounds bounds{.per_caller = 2, .per_project = 3, .total = 4};
    struct Case {
        const char* what;
        std::vector<Opened> opened;
        std::vector<bool> still_open;  // after the last admission, by position
    };
    // In the flood row the third "a" passes that caller's bound of 2, so the oldest stream of "a",
    // at position 1, is closed, although the page's stream at position 0 is older. The four
    // streams without a project would exceed 3 if the empty name counted as a project; they stay
    // open.
    const Case cases[] = {
        {"one caller past its bound", {{"a", "P"}, {"a", "P"}, {"a", "P"}}, {false, true, true}},
        {"callers apart in one project past its bound",
         {{"a", "P"}, {"b", "P"}, {"c", "P"}, {"d", "P"}},
         {false, true, true, true}},
        {"an agent's flood leaves the page's stream", {{"page", "P"}, {"a", "Q"}, {"a", "Q"}, {"a", "Q"}},
         {true, false, true, true}},
        {"all streams past the total", {{"a", "P"}, {"b", "Q"}, {"c", "R"}, {"d", "S"}, {"e", "T"}},
         {false, true, true, true, true}},
        {"other projects' streams past the total leave the page's",
         {{"page", "P"}, {"a", "Q"}, {"a", "Q"}, {"b", "R"}, {"b", "R"}, {"c", "S"}},
         {true, false, true, true, true, true}},
        {"streams of no project count only for their caller and the total",
         {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}},
         {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamBudget budget(bounds);
        std::vector<std::shared_ptr<net::ResponseStream>> streams;
        for (const Opened& open : c.opened) {
            streams.push_back(std::make_shared<net::ResponseStream>());
            budget.admit(streams.back(), open.caller, open.project);
        }
        std::vector<bool> still_open;
        for (const auto& stream : streams) still_open.push_back(!stream->is_closed());
        EXPECT_EQ(still_open, c.still_open);
    }
}

// A stream that ended (the client left, the source ended) or was let go no longer counts.
TEST(StreamBudgetTest, EndedStreamsStopCounting) {
    // With 8 for project and total, the caller's bound of 2 is the one that could apply.
    StreamBudget budget({.per_caller = 2, .per_project = 8, .total = 8});
    auto ended = std::make_shared<net::ResponseStream>();
    auto dropped = std::make_shared<net::ResponseStream>();
    budget.admit(ended, "a", "P");
    budget.admit(dropped, "a", "P");
    ended->close();
    // Unlike the stream closed above, this one is never closed; the test just gives up its
    // reference.
    dropped.reset();
    auto first = std::make_shared<net::ResponseStream>();
    auto second = std::make_shared<net::ResponseStream>();
    budget.admit(first, "a", "P");
    budget.admit(second, "a", "P");
    EXPECT_FALSE(first->is_closed());
    EXPECT_FALSE(second->is_closed());
}

}  // namespace
}  // namespace kestrune::api
