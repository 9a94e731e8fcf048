/*
 * Joins two sources into one answer: the MCP activity service's entry for the project, and the
 * per-agent session times queried from the main database. The MCP half is filled first and is
 * optional, while a failure in the database half fails the whole call.
 */
#include "services/activity/agent_activity.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/sessions.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "util/time.hpp"

namespace kestrune::services::activity {

Result<AgentActivity> agent_activity(const mcp::McpActivityService& mcp_activity, db::DbMutex& db,
                                     const std::string& project_id) {
    AgentActivity activity;
    if (auto entry = mcp_activity.entry(project_id)) {
        activity.mcp = McpSeen{util::time::format_rfc3339_millis(entry->last_seen), std::move(entry->client_name)};
    }

    auto taken = db::db_lock_guard(db, "ipc_agent_activity::agent_activity");
    if (taken.poisoned) return fail(AppError::other(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
    auto seen = db::queries::agent_last_seen(*taken.guard, project_id);
    if (!seen) return fail(seen.error());
    activity.hooks.reserve(seen->size());
    // Keeps the query's order. The pairs are moved from, so `seen` must not be read after this
    // loop.
    for (auto& [agent, last_seen] : *seen) activity.hooks.push_back(HookSeen{std::move(agent), std::move(last_seen)});
    return activity;
}

}  // namespace kestrune::services::activity
