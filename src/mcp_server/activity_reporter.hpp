// Tells the program which MCP client serves a project: POST /api/v1/mcp/activity with the
// session's bearer, `initialize: true` with the client's name and version when a session begins,
// `initialize: false` with them again after each later tool call (the program keeps the name and
// when it last heard of the client).
//
// Reports go out on a worker of their own, in the order given, so that a tool call never waits for
// one. A later report for a bearer is dropped while one is waiting or within `kLaterReportGap` of
// the last (the program keeps when it last heard of the client; a second's precision is all the
// Agents panel shows, and a busy agent's calls do not each cost the program a request). Names are trimmed, stripped of control characters and cut to
// the lengths the route accepts. A failed report is logged and not retried.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/worker.hpp"
#include "mcp_server/sessions.hpp"

namespace kestrune::mcp_server {

class TokenBook;

inline constexpr std::size_t kClientNameMaxChars = 64;
inline constexpr std::size_t kClientVersionMaxChars = 32;
inline constexpr std::chrono::milliseconds kLaterReportGap{1000};

class ActivityReporter {
public:
    ActivityReporter(TokenBook& book, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds later_report_gap = kLaterReportGap);
    // Stops the worker and waits for it (at most one report's timeout).
    ~ActivityReporter();
    ActivityReporter(const ActivityReporter&) = delete;
    ActivityReporter& operator=(const ActivityReporter&) = delete;

    // Starts the worker in `workers`, whose stop ends it too.
    Result<void> start(core::WorkerSet& workers);
    void report(const std::string& bearer, const ClientInfo& client, bool initialize);

private:
    struct Report {
        std::string bearer;
        ClientInfo client;
        bool initialize = false;
    };
    void run(std::stop_token stop);
    void send(const Report& report);

    TokenBook& book_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds later_report_gap_;
    std::shared_ptr<core::Worker> worker_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Report> queue_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_queued_;  // by bearer
};

// The body of one report, names made acceptable to the route.
std::string activity_body(const ClientInfo& client, bool initialize);

}  // namespace kestrune::mcp_server
