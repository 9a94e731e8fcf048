// The phase table: its row, the readers every feature uses (one phase, one phase of a project,
// a project's phases in plan order, one page of them) and the enforcement step's direct write of
// a phase's columns. Creating, changing and deleting a phase for a user goes through the
// local-write road (services/phases).
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// One row of `phase`, members in the order of its JSON form. The three JSON-array members stay
// the stored text: nothing here parses them.
struct Phase {
    std::string id;
    std::string project_id;
    std::string name;
    std::int64_t phase_order = 0;
    std::string status;  // "pending", "active", "complete" or "skipped"
    std::string description;
    std::string acceptance_criteria;
    std::string boundary;
    std::string deliverables;  // stored JSON text, "[]" by default
    std::string dependencies;  // stored JSON text, "[]" by default
    std::string created_at;
    std::string updated_at;
    std::string path_globs;  // stored JSON text, normally an array of glob strings
    bool operator==(const Phase&) const = default;
};

// The project's phases in plan order (ties: older first, then by id).
Result<std::vector<Phase>> list_phases_for_project(Connection& connection, const std::string& project_id);

// Fails with NotFound "phase not found: <id>" when there is no such row.
Result<Phase> get_phase_row(Connection& connection, const std::string& phase_id);

// None when the phase does not exist or belongs to another project.
Result<std::optional<Phase>> find_phase_in_project(Connection& connection, const std::string& project_id,
                                                   const std::string& phase_id);

// Where a page of phases resumes: strictly after this phase in the order (phase_order,
// created_at, id), so phases sharing an order are never skipped at a page boundary.
struct PhasePageKey {
    std::int64_t phase_order = 0;
    std::string created_at;
    std::string id;
};

// Where a page starts: after a full key, or (an older client's cursor) after every phase whose
// order is at most `phase_order`.
struct PhasePageStart {
    std::optional<PhasePageKey> key;
    std::optional<std::int64_t> above_order;
};

// Up to `limit` + 1 phases of the project in plan order from `start`; the extra one tells the
// caller that more follow.
Result<std::vector<Phase>> list_phases_page(Connection& connection, const std::string& project_id, std::uint32_t limit,
                                            const PhasePageStart& start);

// The columns to change; a field left empty keeps its stored value.
struct PhaseUpdate {
    std::optional<std::string> path_globs;  // stored as given, not inspected
};

// Writes the given columns with `updated_at` set to now and returns the row read back; fails as
// `get_phase_row` does for an unknown id. Records no operation: only the enforcement step uses it.
Result<Phase> update_phase_row(Connection& connection, const std::string& phase_id, const PhaseUpdate& update);

}  // namespace kestrune::db::queries
