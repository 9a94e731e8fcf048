// The local API's route tables as designed, for the tests that hold the real router against
// them: every method route of the internal and the MCP set in registration order, with the
// further check inside its set's guard and whether it takes a JSON body.
//
// A path listed twice is one route with two methods; the router lists a path's methods together,
// at the path's first registration (`router_order`).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/routes.hpp"

namespace kestrune::api::testing {

// Says which guards stand around an internal route besides the set's token. `Open` adds nothing,
// `UiCapability` adds the page's capability between the token check and the operation, and
// `HookEvent` swaps the foreign-host guard for the loopback one and adds a body limit.
// `expected_guards` in the route tables test turns each value into a guard list, so a new value
// needs a case there.
enum class Check { Open, UiCapability, HookEvent };
// Short names keep a table row on one line. `inline` lets several test sources include this header
// and share one object.
inline constexpr Check kOpen = Check::Open;
inline constexpr Check kUi = Check::UiCapability;
inline constexpr Check kHook = Check::HookEvent;
// Named so that a row doesn't end in a bare true or false. `Check` is a scoped enum and doesn't
// convert to or from bool, so a row with its last two columns swapped fails to compile.
inline constexpr bool kBody = true;
inline constexpr bool kNoBody = false;

// One row of a table, filled by position: the order of the fields is the order of the columns.
// Swapping `method` and `path` here would still compile, since both have the same type. The views
// point at string literals, which live as long as the program, so rows can be copied freely.
struct TableRoute {
    // Sent as the request's method and compared as exact text with the router's own listing, so it
    // is written in capitals.
    std::string_view method;
    // Starts with a slash, because `table_routes` joins it to the prefix with nothing in between.
    // Parameter names count too: `/phase/:id` and `/phase/:phase_id` would match the same
    // requests, but they are different text, so renaming a parameter in the router alone breaks
    // the comparison with the table.
    std::string_view path;  // relative to the set's prefix
    Check check;
    // The method doesn't settle this: `POST /receipts/export` and `PUT /receipts/:id/dismiss` are
    // both `kNoBody` rows.
    bool body;  // takes a JSON body
};

// Resource groups in the internal set's registration order.
inline constexpr TableRoute kInternalRoutes[] = {
    // Agents
    {"GET", "/agents", kOpen, kNoBody},
    // Projects and related projects
    {"GET", "/projects", kOpen, kNoBody},
    {"POST", "/project", kOpen, kBody},
    {"GET", "/project/:id", kOpen, kNoBody},
    {"PUT", "/project/:id", kOpen, kBody},
    {"DELETE", "/project/:id", kUi, kNoBody},
    {"POST", "/project/:id/rotate-mcp-token", kUi, kNoBody},
    {"POST", "/projects/:project_id/related-projects", kUi, kBody},
    {"DELETE", "/projects/:project_id/related-projects/:related_id", kUi, kNoBody},
    {"GET", "/projects/:project_id/related-projects", kOpen, kNoBody},
    // Phases
    {"POST", "/phase", kOpen, kBody},
    {"GET", "/phase/:id", kOpen, kNoBody},
    {"PUT", "/phase/:id", kOpen, kBody},
    {"DELETE", "/phase/:id", kUi, kNoBody},
    {"GET", "/project/:project_id/phases", kOpen, kNoBody},
    // Tasks
    {"POST", "/task", kOpen, kBody},
    {"GET", "/task/:id", kOpen, kNoBody},
    {"PUT", "/task/:id", kOpen, kBody},
    {"DELETE", "/task/:id", kUi, kNoBody},
    {"GET", "/phase/:phase_id/tasks", kOpen, kNoBody},
    {"PUT", "/phase/:phase_id/tasks/reorder", kOpen, kBody},
    {"GET", "/task/:id/comments", kOpen, kNoBody},
    {"POST", "/task/:id/comments", kOpen, kBody},
    // Active ticket and work intents
    {"GET", "/projects/:project_id/active-ticket", kOpen, kNoBody},
    {"PUT", "/projects/:project_id/active-ticket", kOpen, kBody},
    {"GET", "/work-intents", kOpen, kNoBody},
    // Task reports
    {"GET", "/tasks/:task_id/reports", kOpen, kNoBody},
    {"POST", "/tasks/:task_id/reports", kOpen, kBody},
    // Receipts and the human-verdict group
    {"POST", "/tasks/:task_id/receipt", kOpen, kNoBody},
    {"GET", "/tasks/:task_id/receipts", kOpen, kNoBody},
    {"GET", "/receipts", kOpen, kNoBody},
    {"GET", "/receipts/metrics", kOpen, kNoBody},
    {"GET", "/receipts/board-state", kOpen, kNoBody},
    {"GET", "/projects/:project_id/policy-health", kOpen, kNoBody},
    {"GET", "/projects/:project_id/digest", kOpen, kNoBody},
    {"POST", "/receipts/export", kOpen, kNoBody},
    {"GET", "/projects/:project_id/pending-moves", kOpen, kNoBody},
    {"GET", "/projects/:project_id/claims/pending", kOpen, kNoBody},
    {"GET", "/tasks/:task_id/belongs-candidates", kOpen, kNoBody},
    {"POST", "/receipts/:id/shadow-judge", kOpen, kNoBody},
    {"POST", "/receipts/zerk-eval", kOpen, kBody},
    {"PUT", "/receipts/:id/verdict", kUi, kBody},
    {"POST", "/claims/:hash/label", kUi, kBody},
    {"PUT", "/receipts/:id/dismiss", kUi, kNoBody},
    {"POST", "/projects/:project_id/policy-calibration/reset", kUi, kNoBody},
    {"GET", "/tasks/:task_id/claims", kUi, kNoBody},
    {"PUT", "/projects/:project_id/settings", kUi, kBody},
    {"POST", "/hooks/uninstall", kUi, kBody},
    {"POST", "/agents/:id/uninstall", kUi, kBody},
    {"POST", "/hook", kUi, kBody},
    {"PUT", "/hook/:id", kUi, kBody},
    {"DELETE", "/hook/:id", kUi, kNoBody},
    {"POST", "/hooks/install", kUi, kBody},
    {"POST", "/agents/:id/install", kUi, kBody},
    {"POST", "/agents/:id/reinstall", kUi, kBody},
    {"PUT", "/pending-moves/:id/confirm", kUi, kNoBody},
    {"PUT", "/pending-moves/:id/dismiss", kUi, kNoBody},
    {"GET", "/tasks/:task_id/flags", kUi, kNoBody},
    {"POST", "/receipts/:id/flag-actions", kUi, kBody},
    {"GET", "/projects/:project_id/settings", kOpen, kNoBody},
    // Decisions
    {"POST", "/decision", kOpen, kBody},
    {"GET", "/decision/:id", kOpen, kNoBody},
    {"PUT", "/decision/:id", kOpen, kBody},
    {"DELETE", "/decision/:id", kUi, kNoBody},
    {"GET", "/project/:project_id/decisions", kOpen, kNoBody},
    // Architecture
    {"GET", "/project/:id/architecture", kOpen, kNoBody},
    {"PUT", "/project/:id/architecture", kOpen, kBody},
    // Context nodes
    {"POST", "/context-nodes", kOpen, kBody},
    {"GET", "/context-nodes/:id", kOpen, kNoBody},
    {"PUT", "/context-nodes/:id", kOpen, kBody},
    {"DELETE", "/context-nodes/:id", kUi, kNoBody},
    {"GET", "/project/:project_id/context-nodes", kOpen, kNoBody},
    {"GET", "/project/:project_id/agent-map", kOpen, kNoBody},
    {"GET", "/context-resolve", kOpen, kNoBody},
    // Context edges
    {"POST", "/context-edges", kOpen, kBody},
    {"DELETE", "/context-edges/:id", kUi, kNoBody},
    {"GET", "/context-nodes/:node_id/edges", kOpen, kNoBody},
    // Edge changes
    {"GET", "/projects/:project_id/edge-changes", kOpen, kNoBody},
    {"POST", "/projects/:project_id/edges/rederive", kOpen, kNoBody},
    {"POST", "/edge-changes/:id/accept", kUi, kNoBody},
    {"POST", "/edge-changes/:id/reject", kUi, kNoBody},
    // File mappings
    {"POST", "/file-mappings", kOpen, kBody},
    {"DELETE", "/file-mappings/:id", kUi, kNoBody},
    {"GET", "/project/:project_id/file-mappings", kOpen, kNoBody},
    // Hook definitions
    {"GET", "/hooks", kOpen, kNoBody},
    {"GET", "/project/:project_id/hooks", kOpen, kNoBody},
    // The hooks Kestrune installed in the agents, for the page's Hooks panel
    {"GET", "/project/:project_id/recorder-hooks", kOpen, kNoBody},
    // Hook events
    {"POST", "/hook/tool-start", kHook, kBody},
    {"POST", "/hook/tool-use", kHook, kBody},
    {"POST", "/hook/stop", kHook, kBody},
    {"POST", "/hook/prompt", kHook, kBody},
    {"POST", "/hook/session", kHook, kBody},
    {"POST", "/hook/session-agent", kHook, kBody},
    // Search
    {"GET", "/search", kOpen, kNoBody},
    // Version history
    {"GET", "/version/events", kOpen, kNoBody},
    {"GET", "/project/:project_id/history", kOpen, kNoBody},
    {"POST", "/version/snapshot", kUi, kBody},
    {"GET", "/version/plan", kUi, kNoBody},
    {"GET", "/version/snapshots", kUi, kNoBody},
    {"POST", "/version/rollback", kUi, kBody},
    // Adapters
    {"GET", "/adapters", kOpen, kNoBody},
    {"GET", "/adapters/:id", kOpen, kNoBody},
    {"GET", "/project/:id/adapter-config", kOpen, kNoBody},
    {"PUT", "/project/:id/adapter-config", kOpen, kBody},
    // Assistant
    {"POST", "/llm/quorb-coder", kUi, kBody},
    {"POST", "/llm/quorb-coder-stream", kUi, kBody},
    {"POST", "/llm/spec-decompose", kUi, kBody},
    // Account
    {"GET", "/account", kOpen, kNoBody},
    {"POST", "/account/logout", kUi, kNoBody},
    {"GET", "/account/me", kOpen, kNoBody},
    {"GET", "/account/usage", kOpen, kNoBody},
    // Changes
    {"GET", "/changes", kOpen, kNoBody},
    {"GET", "/changes/summary", kOpen, kNoBody},
    {"POST", "/changes/sync", kOpen, kBody},
    {"POST", "/changes/purge-ignored", kUi, kBody},
    {"GET", "/changes/purge-ignored/count", kOpen, kNoBody},
    {"GET", "/changes/:id", kOpen, kNoBody},
    // A change's diff, for the page's change detail
    {"GET", "/changes/:id/diff", kOpen, kNoBody},
    {"PUT", "/changes/:id/action", kUi, kBody},
    {"POST", "/changes/:id/ingest", kUi, kBody},
    // Taxonomy
    {"GET", "/taxonomy", kOpen, kNoBody},
    {"POST", "/taxonomy", kOpen, kBody},
    {"PUT", "/taxonomy/:id", kOpen, kBody},
    {"DELETE", "/taxonomy/:id", kUi, kNoBody},
    {"POST", "/taxonomy/reset-defaults", kUi, kNoBody},
    // Import
    {"POST", "/import/connect", kUi, kBody},
    {"POST", "/import/scan", kOpen, kBody},
    {"GET", "/import/items", kOpen, kNoBody},
    {"PUT", "/import/items/:id/status", kUi, kBody},
    {"PUT", "/import/items/:id/scope", kUi, kBody},
    {"GET", "/import/gaps", kOpen, kNoBody},
    {"POST", "/import/gaps/select", kUi, kBody},
    {"POST", "/import/apply", kUi, kBody},
    {"POST", "/import/pass2", kUi, kBody},
    {"GET", "/import/estimate", kOpen, kNoBody},
    {"GET", "/project/:project_id/repo-connection", kOpen, kNoBody},
    // Drift and rescan settings
    {"POST", "/drift/check", kOpen, kBody},
    {"POST", "/drift/baseline", kOpen, kBody},
    {"GET", "/drift/reports", kOpen, kNoBody},
    {"POST", "/drift/reports/acknowledge", kOpen, kBody},
    {"PUT", "/project/:project_id/rescan-settings", kUi, kBody},
    {"GET", "/project/:project_id/rescan-settings", kOpen, kNoBody},
    // Enforcement
    {"GET", "/enforcement/coverage", kOpen, kNoBody},
    // Additions to the designed tables: the page lists the proposals and settles them.
    {"GET", "/enforcement/proposals", kOpen, kNoBody},
    {"POST", "/enforcement/proposals/:id/accept", kUi, kNoBody},
    {"POST", "/enforcement/proposals/:id/reject", kUi, kNoBody},
    // Topology
    {"GET", "/project/:project_id/topology", kOpen, kNoBody},
    {"GET", "/project/:project_id/topology/node/:node_id", kOpen, kNoBody},
    {"GET", "/project/:project_id/topology/summary", kOpen, kNoBody},
    {"GET", "/project/:project_id/topology/runs", kOpen, kNoBody},
    {"POST", "/project/:project_id/topology/rebuild", kOpen, kNoBody},
    {"GET", "/project/:project_id/topology/events", kOpen, kNoBody},
    // Active project: reading it is open, switching it the developer's act
    {"GET", "/active-project", kOpen, kNoBody},
    {"POST", "/active-project/:project_id", kUi, kNoBody},
    // Sharing and sync: the reads, then the developer's acts
    {"GET", "/orgs/projects", kOpen, kNoBody},
    {"GET", "/org-context", kOpen, kNoBody},
    {"GET", "/orgs/members", kOpen, kNoBody},
    {"GET", "/orgs/teams", kOpen, kNoBody},
    {"GET", "/orgs/grants/:cloud_pid", kOpen, kNoBody},
    {"GET", "/orgs/access-requests", kOpen, kNoBody},
    {"GET", "/sync/status/:project_id", kOpen, kNoBody},
    {"GET", "/sync/conflicts/:id", kOpen, kNoBody},
    {"POST", "/project/:id/share", kUi, kBody},
    {"DELETE", "/project/:id/share", kUi, kNoBody},
    {"PUT", "/project/:id/local-path", kUi, kBody},
    {"POST", "/projects/join", kUi, kBody},
    {"DELETE", "/orgs/projects/:cloud_pid", kUi, kNoBody},
    {"POST", "/orgs/teams", kUi, kBody},
    {"DELETE", "/orgs/teams/:tid", kUi, kNoBody},
    {"PATCH", "/orgs/teams/:tid", kUi, kBody},
    {"POST", "/orgs/teams/:tid/members", kUi, kBody},
    {"DELETE", "/orgs/teams/:tid/members/:uid", kUi, kNoBody},
    {"PUT", "/orgs/grants/:cloud_pid", kUi, kBody},
    {"DELETE", "/orgs/grants/:cloud_pid/:kind/:gid", kUi, kNoBody},
    {"POST", "/projects/:pid/access-requests", kUi, kBody},
    {"POST", "/projects/:pid/access-requests/:user_id/decision", kUi, kBody},
    {"POST", "/sync/reconnect/:project_id", kUi, kNoBody},
    {"POST", "/sync/conflicts/:id/resolve", kUi, kBody},
    // Agent-session activity
    {"GET", "/agent-sessions", kOpen, kNoBody},
    {"GET", "/agent-sessions/:id/activity", kOpen, kNoBody},
    {"GET", "/risk-notes", kOpen, kNoBody},
};

// These paths carry no project id: where the internal set has `/project/:project_id/phases`, this
// one has `/project/phases`, and the request brings a project token instead. Every row is `kOpen`,
// and `expected_guards` gives this set one guard list without reading the check. Some relative
// paths, such as `/task/:id`, stand in both tables; only the prefix tells them apart. Rows that
// share a path are neighbours here, so `router_order` leaves this set's order as it is.
inline constexpr TableRoute kMcpRoutes[] = {
    {"GET", "/project", kOpen, kNoBody},
    {"GET", "/project/phases", kOpen, kNoBody},
    {"GET", "/phase/:id", kOpen, kNoBody},
    {"GET", "/phase/:phase_id/tasks", kOpen, kNoBody},
    {"POST", "/task", kOpen, kBody},
    {"GET", "/task/:id", kOpen, kNoBody},
    {"PUT", "/task/:id", kOpen, kBody},
    {"GET", "/task/:id/comments", kOpen, kNoBody},
    {"POST", "/task/:id/comments", kOpen, kBody},
    {"POST", "/decision", kOpen, kBody},
    {"GET", "/project/decisions", kOpen, kNoBody},
    {"GET", "/project/hooks", kOpen, kNoBody},
    {"GET", "/hooks", kOpen, kNoBody},
    {"GET", "/project/context-nodes", kOpen, kNoBody},
    {"GET", "/project/staleness", kOpen, kNoBody},
    {"GET", "/spec/node/:id", kOpen, kNoBody},
    {"GET", "/spec/node/:id/neighbors", kOpen, kNoBody},
    {"GET", "/context-pointers", kOpen, kNoBody},
    {"GET", "/context-resolve", kOpen, kNoBody},
    {"GET", "/search", kOpen, kNoBody},
    {"GET", "/version/events", kOpen, kNoBody},
    {"GET", "/project/topology", kOpen, kNoBody},
    {"GET", "/project/topology/node/:node_id", kOpen, kNoBody},
    {"GET", "/project/topology/summary", kOpen, kNoBody},
    {"GET", "/project/topology/runs", kOpen, kNoBody},
    {"POST", "/project/topology/rebuild", kOpen, kNoBody},
    {"GET", "/project/topology/events", kOpen, kNoBody},
    {"GET", "/project/active-ticket", kOpen, kNoBody},
    {"PUT", "/project/active-ticket", kOpen, kBody},
    {"POST", "/work-intent", kOpen, kBody},
    {"POST", "/receipts/:id/justify", kOpen, kBody},
    {"GET", "/tasks/:task_id/reports", kOpen, kNoBody},
    {"POST", "/tasks/:task_id/reports", kOpen, kBody},
    {"GET", "/project/settings", kOpen, kNoBody},
    {"PUT", "/project/settings", kOpen, kBody},
    {"POST", "/drift/check", kOpen, kBody},
    {"GET", "/drift/reports", kOpen, kNoBody},
    {"GET", "/enforcement/coverage", kOpen, kNoBody},
    {"GET", "/architecture", kOpen, kNoBody},
    {"GET", "/project/related-projects", kOpen, kNoBody},
    {"POST", "/activity", kOpen, kBody},
};

// A table row made ready for the tests. It owns its strings because the joined path exists in no
// literal: a view of the temporary that joins prefix and path would dangle as soon as the row was
// built.
struct FullRoute {
    std::string method;
    // With the prefix included, equal relative paths of the two sets stay different here, so
    // `router_order` never groups an internal route with an MCP one.
    std::string path;  // with the set's prefix
    Check check;
    bool body;
    // Which set the row came from. The tests choose the token to send, the guards to expect and
    // the text of the 401 by this flag, not by looking at the prefix.
    bool mcp;
    // Label for test traces, using the template and not a concrete target. The method has to be
    // part of it, since `GET` and `PUT` on `/project/:id` would otherwise read the same.
    std::string name() const { return method + " " + path; }
};

// Both sets in table order, internal first.
inline std::vector<FullRoute> table_routes() {
    std::vector<FullRoute> out;
    // Takes what a row doesn't know, the prefix and the set, as arguments, so both tables go
    // through the same conversion.
    auto add = [&out](const TableRoute& r, std::string_view prefix, bool mcp) {
        // Filled by position in the order of the fields of `FullRoute`. The prefix and the path
        // are turned into strings first because C++17 and C++20 have no `+` for string views.
        out.push_back({std::string(r.method), std::string(prefix) + std::string(r.path), r.check, r.body, mcp});
    };
    // The order of these two loops matters: the order test compares position by position, so the
    // internal set has to come first here just as the router registers it first.
    for (const auto& r : kInternalRoutes) add(r, kInternalPrefix, false);
    for (const auto& r : kMcpRoutes) add(r, kMcpPrefix, true);
    return out;
}

// The order in which the router lists `routes`: each path's methods together, at the position of
// the path's first row.
inline std::vector<FullRoute> router_order(const std::vector<FullRoute>& routes) {
    // Every input row comes out exactly once, and an empty input gives an empty list. In the
    // internal table the related-projects rows stand as POST, DELETE on the longer `:related_id`
    // path, GET; they come out as POST, GET, DELETE, since POST and GET share a path.
    std::vector<FullRoute> out;
    // Paths whose rows are already in `out`.
    std::set<std::string> placed;
    for (const auto& first : routes) {
        // `insert` reports false in `second` when the path was there before. Without this skip a
        // path with two methods would be written out once for each of its rows, giving four
        // entries in place of two.
        if (!placed.insert(first.path).second) continue;
        // Scans from the start and so picks up `first` itself as well. No earlier row can have
        // this path, because `first` is where it was seen for the first time, so the methods keep
        // their table order.
        for (const auto& r : routes) {
            // Compares the whole template as text: `/project/:id` and `/project/:id/architecture`
            // are separate paths, each with its own place.
            if (r.path == first.path) out.push_back(r);
        }
    }
    return out;
}

// A request target for a route template: every ":param" segment becomes `value` (given
// percent-encoded), "x" unless told.
inline std::string concrete_target(std::string_view pattern, std::string_view value = "x") {
    // Built piece by piece. For `/task/:id/comments` the first pass finds the parameter at 5,
    // writes `/task` and `/x`, and moves on to the slash at 9; the second finds no parameter and
    // adds `/comments`, which gives `/task/x/comments`.
    std::string out;
    // Start of the part not yet copied. After the first pass it stands on a slash or at the end of
    // the pattern, which the search below relies on.
    std::size_t at = 0;
    while (at < pattern.size()) {
        // Looks for the slash and the colon together, so only a segment that begins with a colon
        // counts as a parameter. `colon` is the position of the slash, one before the colon
        // itself.
        const auto colon = pattern.find("/:", at);
        // No parameter is left, so the rest is copied as it stands. A pattern without parameters
        // comes back unchanged in this way.
        if (colon == std::string_view::npos) {
            out += pattern.substr(at);
            break;
        }
        // The piece before the parameter ends without its slash, so the slash is written again
        // here. `value` goes in untouched: a raw slash in it would add a segment and the target
        // would no longer fit the template.
        out += std::string(pattern.substr(at, colon - at)) + "/" + std::string(value);
        // Starts one past the slash that opens the parameter. A search from `colon` itself would
        // find that same slash again, and the loop would add `/x` without end.
        const auto next = pattern.find('/', colon + 1);
        // Stops on the next slash, not after it, so that a parameter right behind this one is
        // still found: `/orgs/grants/:cloud_pid/:kind/:gid` becomes `/orgs/grants/x/x/x`. If the
        // parameter was the last segment, the end of the pattern ends the loop.
        at = next == std::string_view::npos ? pattern.size() : next;
    }
    return out;
}

}  // namespace kestrune::api::testing
