// Reads of the project's repository connections (`repo_connection`) that other features need.
// The caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The folder of the project's first repository connection (oldest `created_at`), or none.
Result<std::optional<std::string>> first_repo_connection_path(Connection& connection, std::string_view project_id);

}  // namespace kestrune::db::queries
