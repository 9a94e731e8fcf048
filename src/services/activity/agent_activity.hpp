// When the agents of one project last showed signs of life: the MCP client the MCP server last
// reported, and each agent's latest hook-reported session. Times are answered as they are; no
// status or freshness is judged here.
//
// The MCP record is copied under its own lock, released before the main database's lock is
// taken: the two are never held together. Blocking (a database read); any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class DbMutex;
}
namespace kestrune::services::mcp {
class McpActivityService;
}

namespace kestrune::services::activity {

struct McpSeen {
    std::string last_seen;  // RFC 3339 UTC, three fraction digits, "Z"
    std::optional<std::string> client_name;
};

struct HookSeen {
    std::string agent;      // as stored
    std::string last_seen;  // the agent's latest session `last_seen`, as stored
};

struct AgentActivity {
    std::optional<McpSeen> mcp;
    std::vector<HookSeen> hooks;  // newest first, equal times by agent name
};

// A project nothing knows answers no MCP record and no hooks. Fails with "db lock poisoned: …" or
// the query's database error; no partial list is answered.
Result<AgentActivity> agent_activity(const mcp::McpActivityService& mcp_activity, db::DbMutex& db,
                                     const std::string& project_id);

}  // namespace kestrune::services::activity
