// The writes and counts of the related-project links (a directional link from one project to
// another). The lists of links are read with `related_projects_of` (project_digest.hpp) and a
// single pair with `projects_linked` (projects.hpp).
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

Result<std::uint64_t> count_related_projects(Connection& main, const std::string& project_id);

// One link, stamped by the database clock; a key or CHECK violation is the database's error.
Result<void> insert_related_project(Connection& main, const std::string& project_id, const std::string& related_id);

// Removes the link from `project_id` to `related_id` (never the reverse one); false when there
// was none.
Result<bool> delete_related_project(Connection& main, const std::string& project_id, const std::string& related_id);

}  // namespace kestrune::db::queries
