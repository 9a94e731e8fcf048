// Reads of the phase table and the update of a phase's columns.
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

// A phase row with the columns read so far.
struct Phase {
    std::string id;
    std::string project_id;
    std::string name;
    std::string path_globs;  // stored JSON text, normally an array of glob strings
};

// The project's phases ordered by `phase_order`.
Result<std::vector<Phase>> list_phases_for_project(Connection& connection, const std::string& project_id);

// Fails with NotFound "phase not found: <id>" when there is no such row.
Result<Phase> get_phase_row(Connection& connection, const std::string& phase_id);

// The columns to change; a field left empty keeps its stored value.
struct PhaseUpdate {
    std::optional<std::string> path_globs;  // stored as given, not inspected
};

// Writes the given columns with `updated_at` set to now and returns the row read back; fails as
// `get_phase_row` does for an unknown id.
Result<Phase> update_phase_row(Connection& connection, const std::string& phase_id, const PhaseUpdate& update);

}  // namespace kestrune::db::queries
