// Which project a row belongs to, read from the live rows of the main database: the planning
// entities of the version history, and the other rows a local API route names by id (receipts,
// changes, edge proposals, pending moves, import items and scans, agent sessions, drift reports).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// "project" and "constraint" are their own project (no query). Rows of the other kinds give their
// project, through their parents where they have none of their own; a missing row, a NULL project
// or an unknown kind gives none.
Result<std::optional<std::string>> project_id_of_entity(Connection& main_db, const std::string& entity_type,
                                                        const std::string& entity_id);

// The projects of every row of any kind above whose id is `id`, the project itself included, in the
// table's order (ids are random, so at most one as a rule). For a value whose kind nothing says.
Result<std::vector<std::string>> projects_of_any_row(Connection& main_db, const std::string& id);

}  // namespace kestrune::db::queries
