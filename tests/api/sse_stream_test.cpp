// The server-sent events writer: frames, keep-alive comments on a quiet stream, the end of the
// source, and a client that leaves letting the source go.
#include "api/sse_stream.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::api {
namespace sse_stream_test {

using namespace std::chrono_literals;
using kestrune::testing::eventually;

// Checks the text of single frames and comments, then runs sse_response over a source whose polls
// the tests queue by hand. ScriptedSource hands its script out one poll at a time and reports idle
// when it is empty. The tests gather what the stream has written through drained and wait, with
// eventually, for the text or the closed flag they need. Polls can be added while the stream is
// already running, so the script is shared under a mutex.
TEST(SseFrame, NamesTheEventAndSplitsMultiLineData) {
    EXPECT_EQ(sse_frame("theme-changed", R"({"theme":"dark"})"), "event: theme-changed\ndata: {\"theme\":\"dark\"}\n\n");
    // The payload's own indentation survives: in the middle line, the first space after the colon
    // is the separator and the other two belong to the JSON.
    EXPECT_EQ(sse_frame("e", "{\n  \"a\": 1\n}"), "event: e\ndata: {\ndata:   \"a\": 1\ndata: }\n\n");
    // Empty data still writes a data line, because an event-stream client drops an event that has
    // none.
    EXPECT_EQ(sse_frame("e", ""), "event: e\ndata: \n\n");
    EXPECT_EQ(sse_comment(""), ":\n\n");
    EXPECT_EQ(sse_comment("connected"), ": connected\n\n");
}

// A source fed by the test; counts itself out when the pump lets it go.
struct ScriptedSource {
    std::mutex mutex;
    std::deque<SsePoll> script;
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

    void add(SsePoll poll) {
        std::lock_guard lock(mutex);
        script.push_back(std::move(poll));
    }
    SseSource source() {
        struct Release {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { flag->store(true); }
        };
        auto guard = std::make_shared<Release>(Release{released});
        return [this, guard](std::chrono::milliseconds wait) {
            {
                std::lock_guard lock(mutex);
                // The lock covers just the look at the script and ends before the sleep below, so
                // add never waits for a quiet poll.
                if (!script.empty()) {
                    auto next = std::move(script.front());
                    script.pop_front();
                    return next;
                }
            }
            // The cap keeps a long wait short: with a wait of one hour the poll still returns
            // after about 5 ms, and a poll added meanwhile is found on the next call.
            std::this_thread::sleep_for(std::min(wait, 5ms));  // a stream with nothing to say waits a little before saying so
            return SsePoll::idle();
        };
    }
};

// Chunks are appended to so_far, which the caller keeps between calls, so text that arrives in
// pieces can be matched as a whole.
std::string drained(net::ResponseStream& stream, std::string& so_far, bool& closed) {
    for (auto& chunk : stream.drain(closed)) so_far += chunk;
    return so_far;
}

SseOptions quick_options(std::chrono::milliseconds keep_alive) {
    SseOptions options;
    options.thread_name = "kestrune-sse-test";
    options.keep_alive = keep_alive;
    return options;
}

TEST(SseStream, WritesEventsThenEndsWithTheSource) {
    ScriptedSource source;
    source.add(SsePoll::of({"delta", R"({"a":1})"}));
    source.add(SsePoll::of({"delta", R"({"a":2})"}));
    source.add(SsePoll::end());
    // An hour is far beyond the 30 s limit, so no keep-alive comment can land inside the exact
    // text compared below.
    auto options = quick_options(1h);
    options.opening_comment = "connected";
    auto response = sse_response(source.source(), std::move(options));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(*response.headers.find("Content-Type"), "text/event-stream");
    EXPECT_EQ(*response.headers.find("Cache-Control"), "no-cache");
    ASSERT_TRUE(response.stream);

    std::string text;
    bool closed = false;
    // The comma expression drains for its effect on text and closed, then yields closed as the
    // condition.
    ASSERT_TRUE(eventually([&] { return drained(*response.stream, text, closed), closed; }, 30s));
    EXPECT_EQ(text, ": connected\n\nevent: delta\ndata: {\"a\":1}\n\nevent: delta\ndata: {\"a\":2}\n\n");
    EXPECT_TRUE(eventually([&] { return source.released->load(); }, 30s));
}

TEST(SseStream, QuietStreamGetsKeepAliveComments) {
    ScriptedSource source;
    auto response = sse_response(source.source(), quick_options(10ms));
    std::string text;
    bool closed = false;
    // Position 0 shows that without an opening comment the stream starts with the keep-alives
    // themselves.
    ASSERT_TRUE(eventually([&] { return drained(*response.stream, text, closed).find(":\n\n:\n\n") == 0; }, 30s))
        << text;
    source.add(SsePoll::of({"delta", "{}"}));
    // Searches the whole text, since the number of keep-alives before the event depends on timing.
    ASSERT_TRUE(eventually([&] { return drained(*response.stream, text, closed).find("event: delta\ndata: {}\n\n") !=
                                        std::string::npos; },
                           30s));
    EXPECT_FALSE(closed);
    response.stream->abandon();
}

TEST(SseStream, ClientThatLeavesLetsTheSourceGo) {
    ScriptedSource source;
    auto response = sse_response(source.source(), quick_options(1h));
    response.stream->abandon();
    EXPECT_TRUE(eventually([&] { return source.released->load(); }, 30s));
}

TEST(SseStream, KeepAlivePeriodComesFromTheSetting) {
    // Read when a stream opens; an unusable value keeps the default.
    const struct {
        const char* value;
        std::chrono::milliseconds period;
    } cases[] = {{"25", 25ms}, {" +40 ", 40ms}, {"0", kDefaultSseKeepAlive}, {"soon", kDefaultSseKeepAlive}};
    kestrune::testing::ScopedEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        env.set(std::string(kSseKeepAliveVariable), std::string(c.value));
        // The value counts milliseconds. Blanks around it and a plus sign are accepted, so " +40 "
        // gives 40 ms, while zero and text fall back to the default.
        EXPECT_EQ(sse_keep_alive_period(), c.period);
    }
    env.set(std::string(kSseKeepAliveVariable), std::nullopt);
    EXPECT_EQ(sse_keep_alive_period(), kDefaultSseKeepAlive);
}

}  // namespace sse_stream_test
}  // namespace kestrune::api
