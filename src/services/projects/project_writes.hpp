// Creating a project, changing its descriptive fields and replacing its MCP token.
//
// Creation and update go through the local-write road (operation log, version history, derived
// effects such as the markdown export, the page's `entities-changed`); the token, the agent
// adapter and the owner are columns this device keeps and never travel in an operation. Each
// call holds the main database lock under `holder` (static text naming the operation) for its
// whole work; the road takes the version-history lock after it. Fields arrive checked by the
// caller; an agent's texts (actor "agent"), the JSON ones string by string, then refuse control
// and bidi characters and are stored redacted (utterance_scan/agent_text.hpp), the page's as typed. Errors carry their kind: Conflict for a name already in use, NotFound "project not
// found: <id>", the road's refusals on a shared project, the database's own error otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/queries/projects.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::projects {

using db::queries::ProjectRecord;

inline constexpr std::string_view kDefaultAgentAdapter = "generic-mcp";

struct NewProject {
    std::string name;
    std::string goal_statement;
    std::string description;          // "" when not given
    std::string tech_stack = "{}";
    std::string constraints = "[]";   // already normalised
    std::string non_goals = "[]";
    std::string agent_adapter_id{kDefaultAgentAdapter};
    std::optional<std::string> owner_id;  // the signed-in account, none when nobody is
};

// The members an update asks for; an absent one keeps its stored value.
struct ProjectChanges {
    std::optional<std::string> name, description, goal_statement, tech_stack, constraints, non_goals;
    std::optional<std::string> agent_adapter_id;  // written even when unchanged (moves updated_at)
};

// A new MCP token: 32 bytes of the system's random source as 64 lower-case hex; Internal when the
// source fails.
Result<std::string> new_project_token();

// Conflict "project name already in use: <name>" for an exact name match.
Result<ProjectRecord> create_project(db::DbMutex& db, const sync::LocalWriteRoad& road, const char* holder,
                                     const NewProject& project, sync::WriteActor actor);

Result<ProjectRecord> update_project(db::DbMutex& db, const sync::LocalWriteRoad& road, const char* holder,
                                     const std::string& project_id, const ProjectChanges& changes,
                                     sync::WriteActor actor);

Result<ProjectRecord> read_project(db::DbMutex& db, const char* holder, const std::string& project_id);

// Stores a fresh token and returns it; the old one stops authorising at once.
Result<std::string> rotate_project_token(db::DbMutex& db, const char* holder, const std::string& project_id);

}  // namespace kestrune::services::projects
