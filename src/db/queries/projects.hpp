// Reads and writes of the project table: whether a project exists, which project an MCP token
// belongs to, whether two projects are linked, and every project's token with its agent adapter
// for the manifest; the project row with its plan lists, and the update of those lists; the whole
// project record, its pages, every project's owner, its deletion and its MCP token.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

Result<bool> project_exists(Connection& connection, const std::string& project_id);
// Succeeds when the project exists; NotFound "project not found: <id>" otherwise, so that a write
// naming an unknown project is the caller's error rather than a foreign-key failure.
Result<void> require_project(Connection& connection, const std::string& project_id);

// The project whose MCP token is `token`; none for no match. `token` must not be empty (empty
// tokens mean "no token" and never match).
Result<std::optional<std::string>> project_for_token(Connection& connection, const std::string& token);

// True when `origin` lists `target` among its related projects.
Result<bool> projects_linked(Connection& connection, const std::string& origin, const std::string& target);

struct ProjectTokenRow {
    std::string id;
    std::string mcp_token;                        // empty when the project has none
    std::optional<std::string> agent_adapter_id;  // as stored; the caller decides what it means
};

// Every project, ordered by id.
Result<std::vector<ProjectTokenRow>> list_project_tokens(Connection& connection);

// A project row with the columns read so far.
struct Project {
    std::string id;
    std::string constraints;  // stored JSON text: an array of strings and objects
    std::string non_goals;    // stored JSON text: an array of strings and objects
};

// Fails with NotFound "project not found: <id>" when there is no such row.
Result<Project> get_project_row(Connection& connection, const std::string& project_id);

// The columns to change; a field left empty keeps its stored value.
struct ProjectUpdate {
    std::optional<std::string> constraints;
    std::optional<std::string> non_goals;
};

// Writes the given columns with `updated_at` set to now and returns the row read back; fails as
// `get_project_row` does for an unknown id.
Result<Project> update_project_row(Connection& connection, const std::string& project_id, const ProjectUpdate& update);

// The whole project record, the columns a project answer carries, in their order.
struct ProjectRecord {
    std::string id;
    std::string name;
    std::string description;
    std::string goal_statement;
    std::string tech_stack;
    std::string constraints;
    std::string non_goals;
    std::string agent_adapter_id;
    std::optional<std::string> active_task_id;
    bool report_hook_enabled = false;  // any non-zero value is true
    std::string created_at;
    std::string updated_at;
    std::string mcp_token;  // empty: no token yet
    std::optional<std::string> owner_id;
};

// Fails with NotFound "project not found: <id>" when there is no such row.
Result<ProjectRecord> read_project(Connection& connection, const std::string& project_id);

// Where a page of projects resumes: strictly after this project in the order newest first, ties
// on `created_at` broken by `id` (larger first). Without an id, every project created at that
// instant counts as seen (the older cursor form, a bare creation time).
struct ProjectPageKey {
    std::string created_at;
    std::optional<std::string> id;
};

// Up to `limit` + 1 projects, newest first, after `after`; the extra one tells the caller that
// more follow. With an owner: that owner's projects and those without one; without: only those
// without one.
Result<std::vector<ProjectRecord>> list_project_page(Connection& connection, std::uint32_t limit,
                                                     const std::optional<ProjectPageKey>& after,
                                                     const std::optional<std::string>& owner);

// Exact, case-sensitive comparison.
Result<bool> project_name_exists(Connection& connection, const std::string& name);

// The project's owner column; none for NULL. NotFound for an unknown id.
Result<std::optional<std::string>> project_owner(Connection& connection, const std::string& project_id);

struct ProjectOwnerRow {
    std::string id;
    std::optional<std::string> owner_id;  // none for NULL
};

// Every project with its owner column, ordered by id.
Result<std::vector<ProjectOwnerRow>> list_project_owners(Connection& connection);

// Deletes the row (dependent rows go with it by the schema's cascades). NotFound for an unknown id.
Result<void> delete_project_row(Connection& connection, const std::string& project_id);

// Stores `token` as the project's MCP token with `updated_at` set to now. NotFound for an unknown id.
Result<void> replace_project_mcp_token(Connection& connection, const std::string& project_id, const std::string& token);

// Sets the agent adapter with `updated_at` set to now, even when the value is unchanged.
Result<void> set_project_agent_adapter(Connection& connection, const std::string& project_id,
                                       const std::string& adapter_id);

}  // namespace kestrune::db::queries
