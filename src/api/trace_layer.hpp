// The per-request trace layer: a span per request (method, URI, HTTP version; never headers;
// the URI with secret-looking parameters hidden and, like the method, cut for the log),
// DEBUG "started processing request", INFO "finished processing request" with the status and
// the latency in milliseconds, and WARN "response failed" for answers from 500 to 599.
//
// Under sustained load a line per request would fill the day's log file, so at most
// `kRequestLinesPerSecond` requests a second get their own "finished processing request"; the
// others are counted, and the first request of a later second writes, before its own line, one
// INFO "<n> more requests finished processing" (fields `requests` and `slowest_ms`, the longest
// latency among them). Warnings and errors about a request are never held back by this.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

inline constexpr std::string_view kTraceTarget = "kestrune_lib::api::trace";
inline constexpr std::uint32_t kRequestLinesPerSecond = 10;

// The count of request lines per one-second window. Any thread.
class RequestLineBudget {
public:
    struct Pass {
        bool own_line = false;
        // The requests of earlier windows that got no line of their own, to be told now (0: none).
        std::uint64_t untold = 0;
        std::int64_t untold_slowest_ms = 0;
    };
    Pass take(std::chrono::steady_clock::time_point now, std::int64_t latency_ms);

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point window_start_{};
    std::uint32_t lines_in_window_ = 0;
    std::uint64_t untold_ = 0;
    std::int64_t untold_slowest_ms_ = 0;
};

Outcome trace_layer(Request& request, const Next& next);

}  // namespace kestrune::api
