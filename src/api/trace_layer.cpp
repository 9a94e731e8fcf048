/*
 * Wraps each request in a log span and records its end once, in one of two places. An answer that
 * next returns ready is logged at once; otherwise a callback given to on_response logs it when the
 * response exists. Both go through log_finished, which asks one shared RequestLineBudget whether
 * the request gets its own line.
 */
#include "api/trace_layer.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "api/request_log.hpp"
#include "logging/log.hpp"

namespace kestrune::api {

namespace {
// Owns its strings, so the later phase can log without reading the request again.
struct SpanFacts {
    std::string method;
    std::string uri;
    std::string version;
    std::chrono::steady_clock::time_point start;
};

// The two phases of a request may run on different threads, so each phase enters its own span.
logging::Span enter(const SpanFacts& facts) {
    return logging::Span("request", logging::Fields{{"method", facts.method}, {"uri", facts.uri}, {"version", facts.version}});
}

// One budget for the whole process, so the line limit holds across all threads together.
RequestLineBudget& request_lines() {
    static RequestLineBudget budget;
    return budget;
}

// Inside the request's span.
void log_finished(const SpanFacts& facts, const Response& response) {
    const auto now = std::chrono::steady_clock::now();
    const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - facts.start).count();
    const int status = response.status();
    // Called exactly once per finished request, since take both counts the request and hands over
    // the backlog.
    const RequestLineBudget::Pass pass = request_lines().take(now, latency_ms);
    if (pass.untold > 0) {
        logging::info(kTraceTarget, fmt::format("{} more requests finished processing", pass.untold),
                      {{"requests", pass.untold}, {"slowest_ms", pass.untold_slowest_ms}});
    }
    if (pass.own_line) {
        logging::info(kTraceTarget, "finished processing request", {{"latency_ms", latency_ms}, {"status", status}});
    }
    // Does not look at pass, so a failed request past the limit still gets its warning.
    if (status >= 500 && status <= 599) {
        logging::warn(kTraceTarget, "response failed",
                      {{"classification", fmt::format("Status code: {}", status)}, {"latency_ms", latency_ms}});
    }
}
}  // namespace

RequestLineBudget::Pass RequestLineBudget::take(std::chrono::steady_clock::time_point now, std::int64_t latency_ms) {
    std::lock_guard lock(mutex_);
    Pass pass;
    // A window opens with the first request at least a second after the last one opened, not on a
    // fixed tick. With 25 requests in one window, 10 get lines and 15 are counted; the next
    // window's first request carries untold = 15. A backlog therefore waits until another request
    // finishes.
    if (now - window_start_ >= std::chrono::seconds(1)) {
        window_start_ = now;
        lines_in_window_ = 0;
        // Handed over and zeroed under the same lock, so just one request reports a given backlog.
        pass.untold = untold_;
        pass.untold_slowest_ms = untold_slowest_ms_;
        untold_ = 0;
        untold_slowest_ms_ = 0;
    }
    if (lines_in_window_ < kRequestLinesPerSecond) {
        ++lines_in_window_;
        pass.own_line = true;
        return pass;
    }
    ++untold_;
    untold_slowest_ms_ = std::max(untold_slowest_ms_, latency_ms);
    return pass;
}

Outcome trace_layer(Request& request, const Next& next) {
    SpanFacts facts{truncate_for_log(request.http.method), target_for_log(request.http.target),
                    request.http.version == 10 ? "HTTP/1.0" : "HTTP/1.1",
                    std::chrono::steady_clock::now()};
    Outcome outcome;
    {
        const auto span = enter(facts);
        logging::debug(kTraceTarget, "started processing request");
        outcome = next(request);
        // Answered from the head: still in this phase's span.
        if (const auto* response = std::get_if<Response>(&outcome)) {
            log_finished(facts, *response);
            // Returning here keeps a ready answer from reaching on_response as well, which would
            // log it a second time.
            return outcome;
        }
    }
    // The callback owns the facts, because this function has returned by the time a later response
    // runs it.
    return on_response(std::move(outcome), [facts = std::move(facts)](Response& response) {
        const auto span = enter(facts);
        log_finished(facts, response);
    });
}

}  // namespace kestrune::api
