// Reads of the project table that the local API and the manifest need: whether a project exists,
// which project an MCP token belongs to, whether two projects are linked, and every project's
// token with its agent adapter for the manifest; the project row with its plan lists, and the
// update of those lists.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

Result<bool> project_exists(Connection& connection, const std::string& project_id);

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

}  // namespace kestrune::db::queries
