// End-to-end test support: the page's event stream of a running program (server-sent events on
// GET /ipc/events), opened and read as the page reads it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/blocking_http_client.hpp"
#include "support/running_program.hpp"

namespace kestrune::testing {

// The stream, answered 200 and past its opening comment; a read waits `timeout_seconds` at most.
inline std::unique_ptr<BlockingHttpClient> open_page_events(const RunningProgram& app, int timeout_seconds = 1) {
    auto client = app.request_events(timeout_seconds);
    EXPECT_EQ(client->read_status_head(), 200);
    EXPECT_NE(client->read_chunk().value_or("").find(": connected"), std::string::npos);
    return client;
}

// Everything that arrives until the stream stays quiet for its read timeout.
inline std::string read_until_quiet(BlockingHttpClient& events) {
    std::string seen;
    while (auto chunk = events.read_chunk()) seen += *chunk;
    return seen;
}

// Everything that arrives until an `event` named so has arrived (waited for up to `first`, so a
// slow machine's late event is not taken for none), then until the stream stays quiet for `quiet`.
// The stream's reads wait `quiet` afterwards.
inline std::string read_event_then_quiet(BlockingHttpClient& events, const std::string& event,
                                         std::chrono::milliseconds quiet,
                                         std::chrono::milliseconds first = std::chrono::seconds(30)) {
    const std::string marker = "event: " + event + "\n";
    std::string seen;
    events.set_read_timeout(first);
    while (seen.find(marker) == std::string::npos) {
        auto chunk = events.read_chunk();
        if (!chunk) break;
        seen += *chunk;
    }
    events.set_read_timeout(quiet);
    while (auto chunk = events.read_chunk()) seen += *chunk;
    return seen;
}

// The data of every `event` named so in what the stream delivered, in order.
inline std::vector<std::string> event_payloads(const std::string& seen, const std::string& event) {
    std::vector<std::string> payloads;
    const std::string marker = "event: " + event + "\ndata: ";
    for (auto at = seen.find(marker); at != std::string::npos; at = seen.find(marker, at + 1)) {
        const auto start = at + marker.size();
        payloads.push_back(seen.substr(start, seen.find('\n', start) - start));
    }
    return payloads;
}

}  // namespace kestrune::testing
