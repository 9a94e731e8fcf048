// The JSON form of a project, as the single-project answers (get, create, update; internal and
// MCP) write it: fourteen members in field order, none left out, absent options as null.
//
// An agent must never learn a project's MCP token through the MCP set, not even a linked
// project's, so answers of that set write `mcp_token` as null; internal answers write the
// token as stored (empty when the project has none).
#pragma once

#include <optional>
#include <string>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct Project {
    std::string id;
    std::string name;
    std::string description;
    std::string goal_statement;
    std::string tech_stack;   // stored JSON text, written as a string
    std::string constraints;  // stored JSON text, written as a string
    std::string non_goals;    // stored JSON text, written as a string
    std::string agent_adapter_id;
    std::optional<std::string> active_task_id;
    bool report_hook_enabled = false;
    std::string created_at;  // as stored, never reformatted
    std::string updated_at;
    std::string mcp_token;
    std::optional<std::string> owner_id;
};

// Which set of routes the answer goes out on.
enum class ProjectAudience { Internal, Mcp };

// Appends the project object.
void serialize_project(util::json::Writer& writer, const Project& project, ProjectAudience audience);

}  // namespace kestrune::api::records
