// The git mark on a project's repository connections: the last commit whose change was stored,
// from which the next poll and the next reconciliation continue.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// `last_observed_head` of the project's oldest repository connection; none without a connection or
// before a mark was written.
Result<std::optional<std::string>> observed_head(Connection& connection, const std::string& project_id);

// Moves the mark of every repository connection of the project (none of them is no error).
Result<void> save_observed_head(Connection& connection, const std::string& project_id, const std::string& commit);

}  // namespace kestrune::db::queries
