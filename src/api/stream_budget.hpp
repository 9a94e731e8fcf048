// The bound on the local API's long-lived answers (event streams), so that no caller can fill the
// server's connections with them.
//
// Every long-lived answer is admitted under its caller (the credential it came with) and its
// project. At most `per_caller` streams of one caller, `per_project` of one project and `total` in
// all stay open: a new stream that would pass a bound closes the oldest stream that bound counts,
// so the newest call always gets its stream and the flood pushes out its own older ones. `total`
// counts every caller's streams but the page's (`kPageStreamCaller`), which only its own bounds
// hold, so that no flood of streams from agents' credentials ends the page's. `total` and the
// page's bound are kept well below the server's connection cap, so that hook intake, health and
// the page keep a reserve of connections no stream can take. A stream that ended by itself stops
// counting. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::net {
class ResponseStream;
}

namespace kestrune::api {

// The caller name of a stream the page opened with its capability.
inline constexpr std::string_view kPageStreamCaller = "page";

struct StreamBounds {
    // A project's streams come from three callers at most (the page, the local token, the project's
    // token): its bound leaves the page its streams beside two callers' floods.
    std::size_t per_caller = 16;
    std::size_t per_project = 40;
    std::size_t total = 96;
};

class StreamBudget {
public:
    explicit StreamBudget(StreamBounds bounds = {});
    ~StreamBudget();
    StreamBudget(const StreamBudget&) = delete;
    StreamBudget& operator=(const StreamBudget&) = delete;

    // Counts `stream` under `caller` and `project` (empty: none), after closing the oldest streams
    // the bounds push out. Holds the stream weakly.
    void admit(const std::shared_ptr<net::ResponseStream>& stream, std::string caller, std::string project);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The budget of the local API's event streams, one per process as the API server is.
StreamBudget& event_stream_budget();

}  // namespace kestrune::api
