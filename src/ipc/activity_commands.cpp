// When the agents of a project last showed signs of life, for the Agents panel.
#include "ipc/command_groups.hpp"

#include "app/app_state.hpp"
#include "services/activity/agent_activity.hpp"
#include "util/json/writer.hpp"

namespace kestrune::ipc {

namespace {

// {"mcp":{"last_seen":…,"client_name":…}|null,"hooks":[{"agent":…,"last_seen":…}]}, in this order.
std::string activity_json(const services::activity::AgentActivity& activity) {
    util::json::Writer out;
    out.begin_object().key("mcp");
    if (activity.mcp) {
        out.begin_object().member("last_seen", activity.mcp->last_seen).key("client_name");
        if (activity.mcp->client_name) out.value(*activity.mcp->client_name);
        else out.null();
        out.end_object();
    } else {
        out.null();
    }
    out.key("hooks").begin_array();
    for (const auto& hook : activity.hooks) {
        out.begin_object().member("agent", hook.agent).member("last_seen", hook.last_seen).end_object();
    }
    out.end_array().end_object();
    return out.take();
}

}  // namespace

// A task command: its thread does the database read, never a worker of the API server.
Outcome get_agent_activity(CommandCall& call) {
    auto state = call.app_state();
    if (!state) return fail(std::move(state.error()));
    auto project = call.text("projectId");
    if (!project) return fail(std::move(project.error()));
    if (!(*state)->db || !(*state)->mcp_activity) return fail(AppError::unavailable("the main database is not open"));
    auto activity = services::activity::agent_activity(*(*state)->mcp_activity, *(*state)->db, *project);
    if (!activity) return fail(std::move(activity.error()));
    return activity_json(*activity);
}

}  // namespace kestrune::ipc
