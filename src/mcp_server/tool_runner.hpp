// Runs tools for the protocol: checks a call's arguments against the tool's parameters, finds the
// project and the local API from the manifest, runs the tool, writes the stderr record of a failed
// call, and turns the outcome into a tools/call result.
//
// A failure is a result with `isError` true whose text is the failure's message (the route's own
// for a refusal), never a protocol error: the agent reads it and can act on it. Every failure is
// logged as {"level":"error","message":"tool error","tool_name","error_code","error",
// "duration_ms"}, which the supervisor's log bridge turns into a warning for the ordinary refusal
// codes. Thread-safe; calls run concurrently.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp_server/sessions.hpp"
#include "mcp_server/tool_table.hpp"

namespace kestrune::mcp_server {

class ActivityReporter;
class TokenBook;

inline constexpr std::string_view kToolsLogTarget = "kestrune_mcp::tools";

// Who is calling: the session's bearer and client, and a related project named by the agent's
// request headers (a tool's `project` argument overrides it).
struct CallScope {
    std::string bearer;
    ClientInfo client;
    std::optional<std::string> related_project;
    // Set when the agent went away: the call's routes are abandoned and nothing is logged as failed.
    std::stop_token stop = {};
};

class ToolRunner {
public:
    // `reporter` may be null (no activity reports).
    ToolRunner(const ToolTable& tools, TokenBook& book, ActivityReporter* reporter, std::chrono::milliseconds route_timeout);

    // The tools/list result, made once.
    const std::string& list_result() const { return list_result_; }
    const ToolSpec* find(std::string_view name) const;
    // The tools/call result of a known tool: {"content":[{"type":"text","text":…}],"isError":…}.
    std::string call(const ToolSpec& tool, const nlohmann::json& arguments, const CallScope& scope);
    // The same for a tool with `start_later`, without holding the calling thread while it waits:
    // `done` gets the result, on this thread for a call refused at once, else later on another.
    void call_later(const ToolSpec& tool, const nlohmann::json& arguments, const CallScope& scope,
                    std::function<void(std::string result)> done);

private:
    struct Prepared;
    // The checks every call passes before its tool runs: the arguments, the bearer, the local API.
    std::expected<Prepared, ToolFailure> prepare(const ToolSpec& tool, const nlohmann::json& arguments,
                                                 const CallScope& scope);
    // Logs a failure (a call whose agent went away is not one) and reports the client's activity.
    // A failure's words quote at most a little of the call's `arguments`.
    std::string finish(const ToolSpec& tool, ToolOutcome outcome, const nlohmann::json& arguments, const CallScope& scope,
                       std::chrono::steady_clock::time_point started);

    const ToolTable& tools_;
    TokenBook& book_;
    ActivityReporter* reporter_;
    std::chrono::milliseconds route_timeout_;
    std::string list_result_;
};

// {"tools":[{"name","description","inputSchema"},…]}.
std::string tools_list_result(const ToolTable& tools);

}  // namespace kestrune::mcp_server
