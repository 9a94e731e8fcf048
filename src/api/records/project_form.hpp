// The JSON form of a project, as the single-project answers (get, create, update; internal and
// MCP) write it: fourteen members in field order, none left out, absent options as null.
//
// An agent must never learn a project's MCP token through the API, not even a linked project's:
// answers of the MCP set write `mcp_token` as null, and internal answers write it as stored
// (empty when the project has none) only to the developer's page, which proves itself with the
// UI capability; to the local token alone, which agents hold too, they write it as "".
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Where the form goes: an internal answer to the page (token as stored), an internal answer to
// the local token alone (token ""), or an MCP answer (token null).
enum class ProjectAudience { Page, LocalTokenOnly, Mcp };

// Appends the project object.
void serialize_project(util::json::Writer& writer, const Project& project, ProjectAudience audience);

// One element of the project list: the internal form's members for `audience`, then `reach`
// ("registered", "unreachable", "orphan"), then `root` only when given (left out, not null,
// otherwise), then `shared` (whether the project syncs with an organisation, so that the page
// asks for the sync status of shared projects only).
void serialize_project_list_item(util::json::Writer& writer, const Project& project, ProjectAudience audience,
                                 std::string_view reach, const std::optional<std::string>& root, bool shared);

}  // namespace kestrune::api::records
