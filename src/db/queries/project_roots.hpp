// Where a project's folder is stored: its repository connection in the main database, or its
// row in the per-user registry database; and linking a new folder to a main-database project.
//
// Constant SQL with bound values only; the caller holds the lock of the connection it passes.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The `path` of the project's oldest repository connection; none when it has none.
Result<std::optional<std::string>> repo_connection_path(Connection& main, const std::string& project_id);

// The project's `project_registry` path in the registry database; none without a row.
Result<std::optional<std::string>> registry_project_path(Connection& registry, const std::string& project_id);

// True when the registry database lists the project.
Result<bool> registry_has_project(Connection& registry, const std::string& project_id);

// In one savepoint: sets the project's repository-connection path (creating the connection when
// it has none) and its sync state's local path. False (nothing written) when the project does not
// exist.
Result<bool> set_project_local_path(Connection& main, const std::string& project_id, const std::string& path);

}  // namespace kestrune::db::queries
