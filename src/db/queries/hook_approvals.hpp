// The `hook_command_approval` table: which hook command texts the developer approved on this device
// for a project, kept as SHA-256 hashes of the exact text. Constant SQL with bound values; the
// caller holds the database lock. Never synced.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Every approved hash of the project.
Result<std::set<std::string>> approved_command_hashes(Connection& connection, const std::string& project_id);

// Records the hashes; an approval already stored keeps its first date.
Result<void> approve_command_hashes(Connection& connection, const std::string& project_id,
                                    const std::vector<std::string>& hashes);

}  // namespace kestrune::db::queries
