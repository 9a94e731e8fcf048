// The project's configured agent-artifact paths, and the pending change events that purging
// newly declared artifacts removes.
//
// Constant SQL with bound values only (a delete's placeholder list depends on the count alone);
// the caller holds the main database lock.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The project's stored list: empty for NULL and for a text that is not a JSON array of texts.
// NotFound "project not found: <id>" when there is no such project.
Result<std::vector<std::string>> project_agent_artifact_paths(Connection& main, const std::string& project_id);

struct PendingChangePath {
    std::string id;
    std::string file_path;
};

// The project's change events still waiting for review, in row order.
Result<std::vector<PendingChangePath>> pending_change_paths(Connection& main, const std::string& project_id);

// Deletes the change events with these ids (one statement); the number deleted.
Result<std::int64_t> delete_change_events(Connection& main, std::span<const std::string> ids);

}  // namespace kestrune::db::queries
